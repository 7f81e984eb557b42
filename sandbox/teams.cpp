/*
 * Checks webhook requests the way the Teams connector and Workflows trigger endpoints answer them,
 * and turns message bodies into readable text. TeamsChannel dispatches on the request host: the
 * connector host goes to connector(), and every other host goes to workflow(). workflow() accepts
 * a valid trigger call with 202 and puts in Reply::problem why the card would fail, found by
 * cardProblem, which calls attachmentProblem, which in turn calls versionProblem and
 * cardBodyProblem. readableMessage renders a body as a card when it has an attachments array, and
 * otherwise as a connector message.
 */
#include "sandbox/teams.hpp"

#include <algorithm>

#include "platform/text.hpp"
#include "sandbox/encoding.hpp"
#include "sandbox/json.hpp"

namespace sandbox {
namespace {

// The "sp" query parameter of a trigger call must equal this exactly; any other value is answered
// 401 DirectApiInvalidAuthorizationSignature.
constexpr std::string_view kAdaptiveCardType = "application/vnd.microsoft.card.adaptive";
constexpr std::string_view kTriggerPermission = "/triggers/manual/run";
// Teams refuses messages above about 28 KB, whatever posts them.
constexpr std::size_t kMessageLimit = 28 * 1024;

/// The error body of the Logic Apps / Power Automate front end.
Reply flowError(int status, std::string_view code, std::string_view message) {
  // Gives the body shape {"error":{"code":…,"message":…}} used for every refusal from workflow().
  return Reply(status, toJson({{"error", {{"code", code}, {"message", message}}}}));
}

/// The array member `key` of an object; null when there is none.
const Json* arrayAt(const Json& node, std::string_view key) {
  auto member = node.find(key);
  // A member that exists but is not an array is treated as absent.
  return member != node.end() && member->is_array() ? &*member : nullptr;
}

/// Adaptive Cards that Teams renders when Workflows posts them: 1.0 to 1.4.
std::string versionProblem(const Json& card) {
  // Only the exact texts "1.0" to "1.4" pass: "1.5", "2.0" and "1.10" are refused, and a missing
  // version gets its own message.
  std::string version = textMember(card, "version");
  if (version.empty())
    return "the card has no version";
  bool known = version.size() == 3 && version[0] == '1' && version[1] == '.' && version[2] >= '0' &&
               version[2] <= '4';
  return known ? "" : "card version " + version + ": Teams renders Workflows cards up to 1.4";
}

std::string cardBodyProblem(const Json& card) {
  const Json* body = arrayAt(card, "body");
  if (body == nullptr || body->empty())
    return "the card body is empty";
  // Elements are numbered from 1 in the message, so the first element without a type is reported
  // as "card body element 1".
  for (std::size_t i = 0; i < body->size(); ++i)
    if (!(*body)[i].is_object() || textMember((*body)[i], "type").empty())
      return "card body element " + std::to_string(i + 1) + " has no type";
  return "";
}

std::string attachmentProblem(const Json& attachment) {
  // The checks run in order (contentType, content type AdaptiveCard, version, body), and only the
  // first problem found is returned.
  if (textMember(attachment, "contentType") != kAdaptiveCardType)
    return "contentType is not " + std::string(kAdaptiveCardType);
  auto card = attachment.find("content");
  if (card == attachment.end() || !card->is_object() || textMember(*card, "type") != "AdaptiveCard")
    return "content is not an AdaptiveCard";
  if (std::string problem = versionProblem(*card); !problem.empty())
    return problem;
  return cardBodyProblem(*card);
}

// TextBlock elements give their text as a line and facts give "title : value" lines, and both are
// checked on each element. Elements with "items" are walked recursively, so nested containers are
// flattened in document order.
void appendCardLines(const Json& elements, std::string& out) {
  for (const Json& element : elements) {
    std::string type = textMember(element, "type");
    if (type == "TextBlock")
      out += textMember(element, "text") + "\n";
    if (const Json* facts = arrayAt(element, "facts"))
      for (const Json& fact : *facts)
        out += textMember(fact, "title") + " : " + textMember(fact, "value") + "\n";
    if (const Json* items = arrayAt(element, "items"))
      appendCardLines(*items, out);
  }
}

std::string readableCard(const Json& envelope) {
  std::string out;
  // arrayAt is dereferenced without a null check, so callers must make sure "attachments" is an
  // array; readableMessage checks this before calling.
  for (const Json& attachment : *arrayAt(envelope, "attachments"))
    if (auto card = attachment.find("content"); card != attachment.end())
      if (const Json* body = arrayAt(*card, "body"))
        appendCardLines(*body, out);
  // The extra newline ends the message with a blank line, as readableConnectorMessage does.
  return out + "\n";
}

/// The title, then the text with its line breaks as lines and other markup removed.
std::string readableConnectorMessage(const Json& message) {
  std::string messageText = textMember(message, "text");
  std::string out = textMember(message, "title") + "\n";
  // "</br>" becomes a newline by skipping 4 chars plus the loop's increment. Any other '<' with a
  // later '>' drops everything up to that '>', while a '<' with none after it is kept. Example:
  // "a</br><b>b</b>" gives "a\nb".
  for (std::size_t i = 0; i < messageText.size(); ++i) {
    if (messageText.compare(i, 5, "</br>") == 0) {
      out += "\n";
      i += 4;
    } else if (messageText[i] == '<' && messageText.find('>', i) != std::string::npos) {
      i = messageText.find('>', i);
    } else {
      out += messageText[i];
    }
  }
  return out + "\n";
}

} // namespace

TeamsChannel::TeamsChannel(TeamsWebhook settings) : settings_(std::move(settings)) {}

// The connector host comes first, and a Workflows host shared by several triggers is listed once.
std::vector<std::string> TeamsChannel::hosts() const {
  std::vector<std::string> all{settings_.host};
  for (const WorkflowTrigger& trigger : settings_.workflows)
    if (std::find(all.begin(), all.end(), trigger.host) == all.end())
      all.push_back(trigger.host);
  return all;
}

// The host list is rebuilt on each call.
bool TeamsChannel::serves(std::string_view host) const {
  std::vector<std::string> all = hosts();
  return std::find(all.begin(), all.end(), host) != all.end();
}

// A host that is not the connector's always reaches workflow(), which answers 404 WorkflowNotFound
// unless a trigger matches both host and path.
Reply TeamsChannel::handle(const ServiceRequest& request) const {
  if (request.host == settings_.host)
    return connector(request);
  return workflow(request);
}

Reply TeamsChannel::connector(const ServiceRequest& request) const {
  // With an empty configured path, the connector answers 404 to every request.
  if (request.path != settings_.path || settings_.path.empty())
    return Reply(404, "", "text/plain");
  if (request.method != "POST")
    return Reply(405, "", "text/plain");
  std::optional<Json> message = parseJson(request.body);
  if (!message || textMember(*message, "text").empty())
    return Reply(400, "Summary or Text is required.", "text/plain; charset=utf-8");
  // A valid message gets the status and body from the scenario settings.
  return Reply(settings_.status, settings_.body, "text/plain; charset=utf-8");
}

Reply TeamsChannel::workflow(const ServiceRequest& request) const {
  auto trigger = std::find_if(
      settings_.workflows.begin(), settings_.workflows.end(),
      [&](const WorkflowTrigger& t) { return t.host == request.host && t.path == request.path; });
  if (trigger == settings_.workflows.end())
    return flowError(404, "WorkflowNotFound", "The workflow could not be found.");
  // Checks come in a fixed order: method, then api-version, then presence of sp, sv and sig, then
  // the values of sp and sig. The value of sv is only checked for presence.
  if (request.method != "POST")
    return flowError(400, "TriggerRequestMethodNotValid",
                     "The HTTP method for this request is not valid: expected 'Post' and actual '" +
                         request.method + "'.");
  if (request.parameter("api-version").empty())
    return flowError(400, "MissingApiVersionParameter",
                     "The api-version query parameter (?api-version=) is required for all "
                     "requests.");
  if (request.parameter("sp").empty() || request.parameter("sv").empty() ||
      request.parameter("sig").empty())
    return flowError(401, "DirectApiAuthorizationRequired",
                     "The request must be authenticated only by Shared Access scheme.");
  if (request.parameter("sp") != kTriggerPermission || request.parameter("sig") != trigger->sig)
    return flowError(401, "DirectApiInvalidAuthorizationSignature",
                     "The provided authorization signature is not valid.");
  // The trigger answers 202 even when the card is bad; the reason goes in `problem`.
  Reply accepted(202, "", "");
  accepted.headers.emplace_back("x-ms-workflow-run-id", "0858" + randomText(20, "0123456789"));
  // Without a JSON content type the trigger hands the flow the body as opaque
  // content, and the flow finds no attachments in it.
  if (!platform::lowerAscii(request.header("Content-Type")).starts_with("application/json"))
    accepted.problem = "Content-Type is not application/json: the flow sees no attachments";
  else
    accepted.problem = cardProblem(request.body);
  // The size limit is checked only when no other problem was found, against the raw body length in
  // bytes.
  if (accepted.problem.empty() && request.body.size() > kMessageLimit)
    accepted.problem =
        "message of " + std::to_string(request.body.size()) + " bytes: Teams takes at most 28 KB";
  return accepted;
}

// The order is: the body is a JSON object, attachments is a non-empty array, type is "message",
// then each attachment in turn; the first failure is returned.
std::string cardProblem(std::string_view envelope) {
  std::optional<Json> message = parseJson(envelope);
  if (!message || !message->is_object())
    return "the body is not a JSON object";
  const Json* attachments = arrayAt(*message, "attachments");
  if (attachments == nullptr || attachments->empty())
    return "no attachments";
  if (textMember(*message, "type") != "message")
    return "\"type\" is not \"message\"";
  for (std::size_t i = 0; i < attachments->size(); ++i)
    if (std::string problem = attachmentProblem((*attachments)[i]); !problem.empty())
      return "attachment " + std::to_string(i + 1) + ": " + problem;
  return "";
}

std::string readableMessage(std::string_view body) {
  std::optional<Json> message = parseJson(body);
  if (!message || !message->is_object())
    return "";
  // An attachments array selects card rendering even when the card is invalid; a body with neither
  // attachments nor text gives "".
  if (arrayAt(*message, "attachments") != nullptr)
    return readableCard(*message);
  if (textMember(*message, "text").empty())
    return "";
  return readableConnectorMessage(*message);
}

} // namespace sandbox
