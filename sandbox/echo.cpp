#include "sandbox/echo.hpp"

#include "sandbox/encoding.hpp"
#include "sandbox/json_text.hpp"

namespace sandbox {
namespace {

std::string asText(const ServiceRequest& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers)
    out += name + ": " + value + "\r\n";
  return out + "\r\n" + request.body;
}

std::string asJson(const ServiceRequest& request) {
  Node headers = object();
  for (const auto& [name, value] : request.headers)
    setMember(headers, name, text(value));
  Node form = object();
  if (request.header("Content-Type").starts_with("application/x-www-form-urlencoded"))
    for (const auto& [name, value] : parseForm(request.body))
      setMember(form, name, text(value));
  return toJson(object({{"method", text(request.method)},
                        {"url", text("https://" + request.host + request.target)},
                        {"headers", std::move(headers)},
                        {"data", text(request.body)},
                        {"form", std::move(form)}}));
}

} // namespace

std::string echoOf(const ServiceRequest& request, EchoForm form) {
  return form == EchoForm::Json ? asJson(request) : asText(request);
}

} // namespace sandbox
