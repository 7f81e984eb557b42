// A session that Salesforce ends (401 INVALID_SESSION_ID): the client logs in again
// once with the same login method, repeats the call once, and shares one renewal
// between the callers that met the same expired session.

#include <chrono>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_doubles.hpp"

namespace {

using support::ScriptedTransport;
using tallowmarsh_test::PlainLines;
using testing::ElementsAre;

// The answer for an ended session; renewal needs this code together with status 401, as the second
// test shows.
const std::string expired =
    R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])";
const std::string emptyBatch = R"({"totalSize":0,"done":true,"records":[]})";
const std::string myDomain = "https://acme.my.salesforce.com";

// A minimal token answer carrying the given access token, enough for a client credentials login.
std::string granted(const std::string& token) {
  return R"({"access_token":")" + token + R"(","instance_url":"https://acme.my.salesforce.com"})";
}

// Puts session in place of the 11-character placeholder 00D!SESSION in a copy of loginAnswer; if
// find fails, replace at npos throws out_of_range.
std::string soapGranted(const std::string& session) {
  std::string answer = tallowmarsh_test::loginAnswer;
  return answer.replace(answer.find("00D!SESSION"), 11, session);
}

// One line per request: method, path from /services/ on, and Authorization or "-"; a URL without
// /services/ makes substr(npos) throw.
std::vector<std::string> sent(const ScriptedTransport& transport) {
  std::vector<std::string> lines;
  for (const platform::Request& r : transport.requests)
    lines.push_back(r.method + " " + r.url.substr(r.url.find("/services/")) + " " +
                    r.header("Authorization").value_or("-"));
  return lines;
}

// The script traced: login S1, query 401, login S2, the query repeated with S2, the second query
// with S2, the PATCH 401, login S3, the PATCH repeated with S3. Eight requests and two renewals,
// each done by the login method first used.
TEST(SessionRenewal, EachExpiredSessionCostsOneLoginWithTheSameMethod) {
  const struct {
    const char* name;
    tallowmarsh::LoginMethod method;
    std::string url;
    std::vector<std::string> logins; ///< the three login answers
    std::string loginRequest;
    std::string loginLine;
  } cases[] = {
      {"password",
       tallowmarsh::PasswordLogin{"u", "p", "t"},
       "https://login.example.com",
       {soapGranted("S1"), soapGranted("S2"), soapGranted("S3")},
       "POST /services/Soap/u/52.0 -",
       "[tallowmarsh] User ops@example.com.prod authenticated."},
      {"client credentials",
       tallowmarsh::ClientCredentialsLogin{"3MVG9key", "secret"},
       myDomain,
       {granted("S1"), granted("S2"), granted("S3")},
       "POST /services/oauth2/token -",
       "[tallowmarsh] Authenticated by the OAuth client credentials flow on "
       "acme.my.salesforce.com."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = tallowmarsh_test::newClient(transport, c.url);
    transport.answer(200, c.logins[0]);
    transport.answer(401, expired);
    transport.answer(200, c.logins[1]);
    transport.answer(200, emptyBatch);
    transport.answer(200, emptyBatch);
    transport.answer(401, expired);
    transport.answer(200, c.logins[2]);
    transport.answer(204, "");
    PlainLines lines;

    ASSERT_TRUE(client->logIn(c.method).ok());
    const auto first = client->query("SELECT Id FROM Account");
    const auto second = client->query("SELECT Id FROM Account");
    const auto update = client->httpRequest("PATCH", client->makeUrl("sobjects/Account/001"), "{}");

    EXPECT_TRUE(first.ok() && second.ok() && update.ok());
    const std::string query = "GET /services/data/v52.0/query?q=SELECT+Id+FROM+Account ";
    const std::string patch = "PATCH /services/data/v52.0/sobjects/Account/001 ";
    EXPECT_THAT(sent(transport),
                ElementsAre(c.loginRequest, query + "Bearer S1", c.loginRequest,
                            query + "Bearer S2", query + "Bearer S2", patch + "Bearer S2",
                            c.loginRequest, patch + "Bearer S3"));
    // requests[7] is the repeated PATCH, which must still carry its body.
    EXPECT_EQ(transport.requests[7].body, "{}") << "the repeated call carries its body";
    const std::string renewing = "[tallowmarsh] session expired or invalid, logging in again";
    EXPECT_THAT(lines.lines(),
                ElementsAre(c.loginLine, renewing, c.loginLine, renewing, c.loginLine));
  }
}

// Renewal happens only on a 401 with INVALID_SESSION_ID and at most once per call; in every other
// case the call fails with its own error.
TEST(SessionRenewal, CallsThatCannotBeRenewedFailAsBefore) {
  const std::string refusal = "[tallowmarsh] Error. http code: 401 Error Message:  Session "
                              "expired or invalid Error Code: INVALID_SESSION_ID";
  const struct {
    const char* name;
    std::vector<platform::Response> script; ///< after the login
    std::size_t requests;
    std::string error;
    std::vector<std::string> lines;
  } cases[] = {
      {"refused again with the new session",
       {support::answer(401, expired), support::answer(200, granted("S2")),
        support::answer(401, expired)},
       3,
       refusal,
       {"[tallowmarsh] session expired or invalid, logging in again",
        "[tallowmarsh] Authenticated by the OAuth client credentials flow on "
        "acme.my.salesforce.com.",
        "[tallowmarsh] request failed, 401", "[tallowmarsh] Failed resp.body:  " + expired}},
      {"new login refused",
       {support::answer(401, expired),
        support::answer(400, R"({"error":"invalid_client","error_description":"app disabled"})")},
       2,
       refusal,
       {"[tallowmarsh] session expired or invalid, logging in again",
        "[tallowmarsh] token request refused, 400 invalid_client: app disabled",
        "[tallowmarsh] request failed, 401", "[tallowmarsh] Failed resp.body:  " + expired}},
      {"another 401",
       {support::answer(401, R"([{"message":"bad header","errorCode":"INVALID_AUTH_HEADER"}])")},
       1,
       "[tallowmarsh] Error. http code: 401 Error Message:  bad header Error Code: "
       "INVALID_AUTH_HEADER",
       {"[tallowmarsh] request failed, 401",
        R"([tallowmarsh] Failed resp.body:  [{"message":"bad header","errorCode":"INVALID_AUTH_HEADER"}])"}},
      {"INVALID_SESSION_ID with another status",
       {support::answer(403, expired)},
       1,
       "[tallowmarsh] Error. http code: 403 Error Message:  Session expired or invalid Error "
       "Code: INVALID_SESSION_ID",
       {"[tallowmarsh] request failed, 403", "[tallowmarsh] Failed resp.body:  " + expired}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = tallowmarsh_test::newClient(transport, myDomain);
    transport.answer(200, granted("S1"));
    {
      // The quiet scope keeps the first login's line out of lines.
      PlainLines quiet;
      ASSERT_TRUE(client->logIn(tallowmarsh::ClientCredentialsLogin{"k", "s"}).ok());
    }
    // reset drops any remaining answers and queues the case script for the call after the login.
    transport.reset(c.script);
    PlainLines lines;

    const auto result = client->httpRequest("GET", myDomain + "/services/data/v52.0/limits");

    ASSERT_FALSE(result.ok());
    // Even when the renewal login is refused, the error returned is the call's own refusal; the
    // token refusal appears only as a line.
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(transport.requests.size(), c.requests);
    EXPECT_EQ(lines.lines(), c.lines);
  }
}

/// Salesforce with one valid session at a time: the token endpoint opens a new one
/// ("S1", "S2"...) and ends the others. Every answer comes after a short pause of the
/// loop, so that calls started together all go out with the same session, and the
/// renewal is still in flight when the other calls meet the expired session.
class OneSessionAtATime : public platform::Transport {
public:
  // Every answer first waits 5 ms on the loop; a token request opens the next session and ends the
  // previous one, and any other request succeeds only with the current session.
  platform::Task<platform::Response> sendAsync(const platform::Request& request,
                                               platform::TransferLoop& loop) override {
    co_await loop.pause(std::chrono::milliseconds(5));
    if (request.url.ends_with("/services/oauth2/token")) {
      valid_ = "S";
      // '0' + n yields a digit only for the first nine logins, which is enough here.
      valid_ += static_cast<char>('0' + ++logins_);
      co_return support::answer(200, granted(valid_));
    }
    // Once endSession has run, valid_ is empty, so no bearer header matches.
    if (request.header("Authorization") != "Bearer " + valid_)
      co_return support::answer(401, expired);
    co_return support::answer(200, emptyBatch);
  }

  // Ends the current session on the server side without a new login.
  void endSession() { valid_.clear(); }
  int logins() const { return logins_; }

private:
  std::string valid_;
  int logins_ = 0;
};

// Both queries go out with S1 and both meet a 401; the second must wait for the renewal the first
// started instead of starting its own.
TEST(SessionRenewal, ConcurrentCallsShareOneRenewal) {
  OneSessionAtATime salesforce;
  auto client =
      tallowmarsh::makeClient(salesforce, myDomain, "", "52.0", tallowmarsh_test::plainLine);
  PlainLines lines;
  ASSERT_TRUE(client->logIn(tallowmarsh::ClientCredentialsLogin{"k", "s"}).ok());
  salesforce.endSession();

  const std::vector<std::string_view> fields{"Id"};
  platform::TransferLoop& loop = client->blockingLoop();
  std::vector<platform::Task<platform::Result<tallowmarsh::QueryRows>>> queries;
  queries.push_back(client->queryFields("SELECT Id FROM Account", fields, loop));
  queries.push_back(client->queryFields("SELECT Id FROM Contact", fields, loop));
  // runAll drives both tasks on one loop until they finish, and take() then moves out each result.
  loop.runAll(queries);
  const platform::Result<tallowmarsh::QueryRows> first = queries[0].take();
  const platform::Result<tallowmarsh::QueryRows> second = queries[1].take();

  EXPECT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(second.ok()) << second.error().message();
  // Exactly two logins: the first one and a single shared renewal.
  EXPECT_EQ(salesforce.logins(), 2) << "the first login and one renewal";
  EXPECT_EQ(client->sessionId(), "S2");
  const std::vector<std::string> written = lines.lines();
  EXPECT_EQ(std::count(written.begin(), written.end(),
                       "[tallowmarsh] session expired or invalid, logging in again"),
            1)
      << testing::PrintToString(written);
}

} // namespace
