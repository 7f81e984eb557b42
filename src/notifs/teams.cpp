/*
 * Posts a title/text JSON message to a Teams incoming webhook: encode serialises the message, then
 * postTeamsMessage sends it and reports whether Teams answered "1".
 */
#include "notifs/teams.hpp"

#include "platform/json_write.hpp"
#include "platform/run_log.hpp"
#include "platform/url.hpp"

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
  // An encoding failure is returned as an Invalid error, before any request is built.
  if (!writer.ok())
    return Error(ErrorKind::Invalid, writer.error());
  return writer.take();
}

} // namespace

Result<bool> postTeamsMessage(platform::Transport& transport, const TeamsMessage& message,
                              const std::string& url) {
  Result<std::string> body = encode(message);
  if (!body)
    return body.error();
  platform::Request request{"POST", url, {}, std::move(body).value()};
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  // The transport's texts name only scheme and host.
  const Result<platform::Response> response = platform::sendChecked(transport, request);
  if (!response)
    return response.error();
  // A body that broke off is judged on the bytes read.
  if (response->status < 200 || response->status > 299) {
    platform::logMessage(
        platform::Level::Error,
        platform::refusedRequestLine("POST", platform::schemeAndHost(url), response->status));
    platform::logMessage(platform::Level::Error, response->body);
  }
  return response->body == "1";
}

} // namespace notifs
