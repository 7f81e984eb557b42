#pragma once
// Test helpers for the Salesforce client: printers for its values, a capture of its
// plain lines and a logged-in session over a scripted transport.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/run_log.hpp"
#include "support/scripted_transport.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/error.hpp"
#include "tallowmarsh/value.hpp"

namespace platform {

inline void PrintTo(const Error& error, std::ostream* out) {
  *out << "Error(" << error.message() << ")";
}

} // namespace platform

namespace tallowmarsh {

inline void PrintTo(const Value& value, std::ostream* out) {
  if (value.isNull())
    *out << "null";
  else if (const auto* text = value.as<std::string>())
    *out << '"' << *text << '"';
  else if (const auto* integer = value.as<std::int64_t>())
    *out << *integer << " (integer)";
  else if (const auto* number = value.as<double>())
    *out << *number << " (double)";
  else if (const auto* flag = value.as<bool>())
    *out << (*flag ? "true" : "false");
  else if (const auto* map = value.as<ValueMap>())
    *out << "map of " << map->size();
  else if (const auto* list = value.as<ValueList>())
    *out << "list of " << list->size();
  else if (const auto* attributes = value.as<SObjectAttributes>())
    *out << "SObjectAttributes{" << attributes->type << ", " << attributes->url << "}";
}

} // namespace tallowmarsh

namespace tallowmarsh_test {

/// Captures standard error for its lifetime; `lines()` gives the plain lines written,
/// each without its "YYYY/MM/DD HH:MM:SS " prefix.
class PlainLines {
public:
  PlainLines() { testing::internal::CaptureStderr(); }
  ~PlainLines() {
    if (!taken_)
      testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> lines() {
    taken_ = true;
    const std::string text = testing::internal::GetCapturedStderr();
    static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_search(line, match, prefix)) << "line without time: " << line;
      result.push_back(match.empty() ? line : line.substr(match.length()));
    }
    return result;
  }

private:
  bool taken_ = false;
};

/// A successful login answer: session "00D!SESSION" on https://eu12.my.salesforce.com:8443.
inline const std::string loginAnswer =
    R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope )"
    R"(xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(xmlns="urn:partner.soap.sforce.com"><soapenv:Body><loginResponse><result>)"
    R"(<serverUrl>https://eu12.my.salesforce.com:8443/services/Soap/u/52.0/00D?x=1#f</serverUrl>)"
    R"(<sessionId>00D!SESSION</sessionId><userId>005A</userId><userInfo>)"
    R"(<userEmail>ops@example.com</userEmail><userFullName>Ops Team</userFullName>)"
    R"(<userName>ops@example.com.prod</userName></userInfo></result></loginResponse>)"
    R"(</soapenv:Body></soapenv:Envelope>)";

/// Writes the client's lines as the run does: plain lines on standard error.
inline void plainLine(const std::string& line) {
  platform::plainLine(line);
}

/// A session on `url` over `transport`, its lines written as the run writes them.
inline std::shared_ptr<tallowmarsh::Client> newClient(support::ScriptedTransport& transport,
                                                      std::string url = "https://login.example.com",
                                                      std::string clientId = "fleet",
                                                      std::string apiVersion = "52.0") {
  return tallowmarsh::makeClient(transport, std::move(url), std::move(clientId),
                                 std::move(apiVersion), plainLine);
}

/// A session logged in through `transport`, whose recorded requests are then cleared.
inline std::shared_ptr<tallowmarsh::Client> loggedIn(support::ScriptedTransport& transport,
                                                     std::string apiVersion = "52.0") {
  auto client = newClient(transport, "https://login.example.com", "fleet", std::move(apiVersion));
  transport.answer(200, loginAnswer);
  PlainLines quiet;
  EXPECT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"}).ok());
  transport.requests.clear();
  return client;
}

} // namespace tallowmarsh_test
