/*
 * Builds and posts the title/text message for an Office 365 connector webhook. connectorMessage
 * flattens a ReportSummary's counts and times into Teams' HTML, encode turns the message into
 * JSON, and postTeamsMessage sends it, logging a refusal through the shared webhook logger.
 */
#include "notifs/connector.hpp"

#include <string_view>

#include "notifs/webhook.hpp"
#include "platform/json_write.hpp"

namespace notifs {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

Result<std::string> encode(const TeamsMessage& message) {
  platform::json::JsonWriter writer;
  writer.beginObject();
  writer.key("title");
  writer.string(message.title);
  writer.key("text");
  writer.string(message.text);
  writer.endObject();
  // A writer failure becomes an Invalid error carrying the writer's own text, so nothing is
  // posted.
  if (!writer.ok())
    return Error(ErrorKind::Invalid, writer.error());
  return writer.take();
}

} // namespace

TeamsMessage connectorMessage(const ReportSummary& summary) {
  std::string text;
  text.reserve(320);
  for (const Fact& count : summary.counts)
    text += count.title + " : <b>" + count.value + "</b></br>";
  text += "__________</br>";
  // Empty for the first time, so the times are joined by "</br>" with none after the last, unlike
  // the counts, each of which ends its own line.
  std::string_view separator;
  for (const Fact& time : summary.times) {
    text += separator;
    text += time.title + " : <i>" + time.value + "</i>";
    separator = "</br>";
  }
  return {summary.title, std::move(text)};
}

Result<bool> postTeamsMessage(platform::Transport& transport, const TeamsMessage& message,
                              const std::string& url) {
  Result<std::string> body = encode(message);
  if (!body)
    return body.error();
  platform::Request request{"POST", url, {}, std::move(body).value()};
  request.secretPath = true;
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  // The transport's texts name only scheme and host.
  const Result<platform::Response> response = platform::sendChecked(transport, request);
  if (!response)
    return response.error();
  // A body that broke off is judged on the bytes read.
  if (!response->isSuccess())
    logRefusal(url, *response);
  return response->body == "1";
}

} // namespace notifs
