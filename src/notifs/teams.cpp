#include "notifs/teams.hpp"

#include "platform/http.hpp"
#include "platform/json_write.hpp"
#include "platform/url.hpp"
#include "run_log.hpp"

namespace notifs {

namespace {

using flb::Level;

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
    flb::fatal(*error); // the transport's texts name only scheme and host

  const platform::Response response = platform::transport().send(request);
  if (!response.answered())
    flb::fatal(response.error);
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
