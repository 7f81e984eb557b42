/*
 * Builds the Adaptive Card envelope for a Workflows trigger and posts it. cardEnvelope writes the
 * message wrapper and hands the card to writeCard, which lays out the title, one FactSet joining
 * counts, alerts and times, the tenant lists as TextBlocks, and a last FactSet of the records;
 * postCard sends the finished text.
 */
#include "notifs/workflows.hpp"

#include "notifs/webhook.hpp"
#include "platform/json_write.hpp"

namespace notifs {

using platform::Error;
using platform::ErrorKind;
using platform::Result;
using platform::json::JsonWriter;

namespace {

// Teams does not render cards above 1.4 when a flow posts them.
constexpr std::string_view kCardVersion = "1.4";

void writeTitle(JsonWriter& writer, const std::string& title) {
  writer.beginObject();
  writer.key("type");
  writer.string("TextBlock");
  writer.key("text");
  writer.string(title);
  writer.key("weight");
  writer.string("Bolder");
  writer.key("size");
  writer.string("Medium");
  writer.key("wrap");
  writer.boolean(true);
  writer.endObject();
}

// Headings are bold; list lines get no spacing so they sit directly under their heading. Every
// block wraps.
void writeTextBlock(JsonWriter& writer, const std::string& text, bool heading) {
  writer.beginObject();
  writer.key("type");
  writer.string("TextBlock");
  writer.key("text");
  writer.string(text);
  if (heading) {
    writer.key("weight");
    writer.string("Bolder");
  } else {
    writer.key("spacing");
    writer.string("None");
  }
  writer.key("wrap");
  writer.boolean(true);
  writer.endObject();
}

void writeTextList(JsonWriter& writer, const TextList& list) {
  writeTextBlock(writer, list.heading, true);
  for (const std::string& line : list.lines)
    writeTextBlock(writer, line, false);
}

void writeFactList(JsonWriter& writer, const std::vector<Fact>& facts) {
  for (const Fact& fact : facts) {
    writer.beginObject();
    writer.key("title");
    writer.string(fact.title);
    writer.key("value");
    writer.string(fact.value);
    writer.endObject();
  }
}

// Several fact vectors become one FactSet in the given order; an empty vector, such as alerts when
// no tenant failed, adds nothing.
void writeFactSet(JsonWriter& writer, std::initializer_list<const std::vector<Fact>*> facts) {
  writer.beginObject();
  writer.key("type");
  writer.string("FactSet");
  writer.key("facts");
  writer.beginArray();
  for (const std::vector<Fact>* list : facts)
    writeFactList(writer, *list);
  writer.endArray();
  writer.endObject();
}

void writeCard(JsonWriter& writer, const ReportSummary& summary) {
  writer.beginObject();
  writer.key("$schema");
  writer.string("http://adaptivecards.io/schemas/adaptive-card.json");
  writer.key("type");
  writer.string("AdaptiveCard");
  writer.key("version");
  writer.string(kCardVersion);
  writer.key("body");
  writer.beginArray();
  writeTitle(writer, summary.title);
  // Counts, alerts and times share one FactSet, so the alerts appear right after the counts.
  writeFactSet(writer, {&summary.counts, &summary.alerts, &summary.times});
  for (const TextList& list : summary.lists)
    writeTextList(writer, list);
  writeFactSet(writer, {&summary.records});
  writer.endArray();
  writer.endObject();
}

} // namespace

Result<std::string> cardEnvelope(const ReportSummary& summary) {
  JsonWriter writer;
  writer.beginObject();
  writer.key("type");
  writer.string("message");
  writer.key("attachments");
  writer.beginArray();
  // One attachment, with contentUrl null and the card inline under "content".
  writer.beginObject();
  writer.key("contentType");
  writer.string("application/vnd.microsoft.card.adaptive");
  writer.key("contentUrl");
  writer.null();
  writer.key("content");
  writeCard(writer, summary);
  writer.endObject();
  writer.endArray();
  writer.endObject();
  // The writer's state is checked once at the end; any failure while writing the card gives an
  // Invalid error with the writer's text and no body.
  if (!writer.ok())
    return Error(ErrorKind::Invalid, writer.error());
  return writer.take();
}

Result<bool> postCard(platform::Transport& transport, const std::string& envelope,
                      const std::string& url) {
  platform::Request request{"POST", url, {}, envelope};
  request.secretPath = true;
  request.setHeader("Content-Type", "application/json");
  // The transport's texts name only scheme and host.
  const Result<platform::Response> response = platform::sendChecked(transport, request);
  if (!response)
    return response.error();
  // Any 2xx counts as accepted, whatever the body; another status is logged with the address
  // masked and gives false, not an error.
  if (response->isSuccess())
    return true;
  logRefusal(url, *response);
  return false;
}

} // namespace notifs
