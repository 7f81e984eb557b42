// The client against an HTTPS server: what a Salesforce peer receives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/https_server.hpp"
#include "tallowmarsh/client.hpp"
#include "test_doubles.hpp"

namespace {

using tallowmarsh_test::PlainLines;

// Builds a SOAP login answer whose serverUrl points back at the test server. Calls after the login
// therefore reach it, and the session id 00D!S becomes the Bearer token checked below.
std::string loginAnswerFor(const std::string& serverUrl) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope )"
         R"(xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )"
         R"(xmlns="urn:partner.soap.sforce.com"><soapenv:Body><loginResponse><result>)"
         "<serverUrl>" +
         serverUrl +
         "</serverUrl><sessionId>00D!S</sessionId><userInfo><userName>ops</userName>"
         "</userInfo></result></loginResponse></soapenv:Body></soapenv:Envelope>";
}

TEST(ClientOverHttps, LoginQueryAndUpdateReachTheServerAsSent) {
  support::HttpsServer server;
  server.reply("POST", "/services/Soap/u/52.0", 200,
               loginAnswerFor(server.url("/services/Soap/u/52.0/00D")));
  server.reply("GET", "/services/data/v52.0/query", 200,
               R"({"totalSize":1,"done":true,"records":[{"attributes":{"type":"A"},"Id":"a1"}]})");
  server.reply("PATCH", "/services/data/v52.0/sobjects/A/a1", 204, "");

  const std::unique_ptr<platform::Transport> transport = support::makeTestTransport();
  auto client = tallowmarsh::makeClient(*transport, server.url("/"), "fleet", "52.0",
                                        tallowmarsh_test::plainLine);
  PlainLines lines;
  ASSERT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"ops", "pw", "tok"}).ok());
  const auto result = client->query("SELECT Id FROM A");
  ASSERT_TRUE(result.ok()) << result.error().message();
  tallowmarsh::SObject record = result.value().records.at(0);
  // The queried record updates itself with a PATCH to sobjects/A/a1.
  ASSERT_TRUE(record.set("Name", "n").update().ok());
  EXPECT_THAT(lines.lines(), testing::ElementsAre("[tallowmarsh] User ops authenticated."));

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 3u);
  const support::ReceivedRequest& login = received[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.target, "/services/Soap/u/52.0");
  EXPECT_EQ(login.header("Content-Type"), "text/xml");
  EXPECT_EQ(login.header("Charset"), "UTF-8");
  EXPECT_EQ(login.header("Soapaction"), "login");
  EXPECT_EQ(login.header("Authorization"), std::nullopt);
  // The password and the security token are joined into one password element.
  EXPECT_THAT(login.body, testing::HasSubstr("<n1:password>pwtok</n1:password>"));

  const support::ReceivedRequest& query = received[1];
  EXPECT_EQ(query.method, "GET");
  // The spaces in the SOQL are sent as '+'.
  EXPECT_EQ(query.target, "/services/data/v52.0/query?q=SELECT+Id+FROM+A");
  EXPECT_EQ(query.header("Authorization"), "Bearer 00D!S");
  EXPECT_EQ(query.header("Content-Type"), "application/json");

  const support::ReceivedRequest& update = received[2];
  EXPECT_EQ(update.method, "PATCH");
  // Only the field set after the query is sent, neither Id nor attributes.
  EXPECT_EQ(update.body, R"({"Name":"n"})");
  EXPECT_EQ(update.header("Authorization"), "Bearer 00D!S");
}

} // namespace
