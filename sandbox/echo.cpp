/*
 * Turns a received request back into an answer body, either as raw HTTP/1.1 text or as an
 * httpbin-style JSON object; echoOf only picks between the two builders.
 */
#include "sandbox/echo.hpp"

#include "sandbox/encoding.hpp"
#include "sandbox/json.hpp"

namespace sandbox {
namespace {

std::string asText(const ServiceRequest& request) {
  // Uses target, so the query appears as received; the headers follow in their received order,
  // then an empty line and the body.
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers)
    out += name + ": " + value + "\r\n";
  return out + "\r\n" + request.body;
}

std::string asJson(const ServiceRequest& request) {
  // A header name sent twice keeps only its last value in this object.
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers)
    headers[name] = value;
  Json form = Json::object();
  // The form stays empty unless the Content-Type starts with the urlencoded type; a parameter such
  // as a charset after it still matches.
  if (request.header("Content-Type").starts_with("application/x-www-form-urlencoded"))
    for (const auto& [name, value] : parseForm(request.body))
      form[name] = value;
  return toJson({{"method", request.method},
                 {"url", "https://" + request.host + request.target},
                 {"headers", std::move(headers)},
                 {"data", request.body},
                 {"form", std::move(form)}});
}

} // namespace

std::string echoOf(const ServiceRequest& request, EchoForm form) {
  return form == EchoForm::AsJson ? asJson(request) : asText(request);
}

} // namespace sandbox
