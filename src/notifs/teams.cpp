#include "notifs/teams.hpp"

#include "platform/http.hpp"
#include "platform/json_write.hpp"
#include "platform/url.hpp"
#include "run_log.hpp"

namespace notifs {

namespace {

using flb::Level;

// The webhook's path and query carry its credential: only scheme and host may reach
// the log, also inside an error text that quotes the address.
std::string withoutCredential(std::string text, const std::string& url, const std::string& shown) {
  if (url.empty())
    return text;
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at + shown.size())) {
    text.replace(at, url.size(), shown);
  }
  return text;
}

[[noreturn]] void failPost(const std::string& url, const std::string& error) {
  const std::string shown = platform::schemeAndHost(url);
  flb::fatal("Post \"" + shown + "\": " + withoutCredential(error, url, shown));
}

std::string encode(const msftTeamsMessage& message) {
  platform::json::JsonWriter writer;
  writer.beginObject();
  writer.key("title");
  writer.string(message.Title);
  writer.key("text");
  writer.string(message.Text);
  writer.endObject();
  if (!writer.ok())
    flb::fatal(writer.error());
  return writer.take();
}

} // namespace

bool msftTeamsMessage::postTeamsMessage(const std::string& URL) const {
  platform::Request request{"POST", URL, {}, encode(*this)};
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  if (auto error = platform::requestError(request))
    failPost(URL, *error);

  const platform::Response response = platform::transport().send(request);
  if (!response.answered())
    failPost(URL, response.error);
  // A body that broke off is judged on the bytes read.
  if (response.status < 200 || response.status > 299) {
    flb::logFormatted(Level::Error,
                      "Erreur pour la requete POST vers '%v' code de retour HTTP : %v\n",
                      platform::schemeAndHost(URL), response.status);
    flb::logMessage(Level::Error, response.body);
  }
  return response.body == "1";
}

} // namespace notifs
