/*
 * Sends HTTP requests through the shared platform transport and ends the program on a request that
 * cannot be built or that gets no answer. sendOrExit does the sending, sendGet builds a JSON GET
 * on top of it, and GetRestMethod wraps sendGet to hand back only the body.
 */
#include "lib/main.hpp"

#include "run_log.hpp"

namespace lib {

platform::Response sendOrExit(const platform::Request& request) {
  if (auto error = platform::requestError(request))
    flb::fatal(*error);
  platform::Response response = platform::transport().send(request);
  if (!response.answered())
    flb::fatal(response.error);
  return response;
}

platform::Response
sendGet(const std::string& URL,
        const std::vector<std::pair<std::string_view, std::string_view>>& headers) {
  platform::Request request{.method = "GET", .url = URL, .headers = {}, .body = {}};
  request.setHeader("Content-Type", "application/json; charset=utf-8");
  for (const auto& [name, value] : headers)
    request.setHeader(name, value);
  return sendOrExit(request);
}

std::string GetRestMethod(const std::string& URL, const std::string& HeaderKey,
                          const std::string& HeaderValue) {
  platform::Response response = sendGet(URL, {{HeaderKey, HeaderValue}});
  // A refused status is logged, with the body on its own line, but the body is still returned, so
  // callers cannot tell success from refusal by the return value alone.
  if (!response.isSuccess()) {
    flb::logFormatted(flb::Level::Error,
                      "Erreur pour la requete GET vers '%v' code de retour HTTP : %v\n", URL,
                      response.status);
    flb::logMessage(flb::Level::Error, response.body);
  }
  return std::move(response.body);
}

} // namespace lib
