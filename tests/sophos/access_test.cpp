/*
 * Tests the calls that get Sophos Central access. getToken posts the client credentials as a form,
 * getPartnerId asks whoami with the bearer token, and sendGet sends an authorised GET. Each runs
 * as a task on the fake transport's blocking loop; the fake is reset with a script of answers and
 * records every request as described text. Failures go to support::endOnError inside EXPECT_EXIT,
 * which checks for exit code 1 and matches the output, with stdout folded into stderr.
 */
#include <gtest/gtest.h>

#include "scripted_test.hpp"
#include "sophos/access.hpp"
#include "support/fatal_output.hpp"

namespace sophos {
namespace {

using support::answer;
using support::transportFailure;
using support::withStdoutOnStderr;

class AccessTest : public sophostest::ScriptedTest {};

// Runs getToken to its end on the transport's own blocking loop and returns either the token or
// the error.
platform::Result<std::string> tokenOf(platform::Transport& transport, const std::string& id,
                                      const std::string& secret) {
  platform::TransferLoop& loop = transport.blockingLoop();
  return loop.run(getToken(transport, id, secret, loop, nullptr));
}

TEST_F(AccessTest, TokenRequestIsAnEscapedSortedFormWithItsLength) {
  fake.reset({answer(200, R"({"access_token":"tok","expires_in":3600})")});
  EXPECT_EQ(tokenOf(fake, "client id", "s&e=c+r et").value(), "tok");
  // Form fields come sorted by name. The spaces in the id and secret become '+', and '&', '=' and
  // '+' are percent-escaped, so the secret cannot split into extra fields. Content-Length is the
  // byte size of this body.
  const std::string body = "client_id=client+id&client_secret=s%26e%3Dc%2Br+et&grant_type=client_"
                           "credentials&scope=token";
  EXPECT_EQ(fake.described(),
            (std::vector<std::string>{"POST https://id.sophos.com/api/v2/oauth2/token\n"
                                      "Content-Type: application/x-www-form-urlencoded\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\n\n" + body}));
}

TEST_F(AccessTest, PartnerIdentityComesFromWhoamiWithTheBearerToken) {
  fake.reset({answer(200, R"({"id":"p1","idType":"partner"})")});
  AccessToken token("id", "secret", "tok");
  platform::TransferLoop& loop = fake.blockingLoop();
  Access access{fake, token, "", loop};
  EXPECT_EQ(loop.run(getPartnerId(access)).value(), "p1");
  EXPECT_EQ(fake.described(),
            (std::vector<std::string>{"GET https://api.central.sophos.com/whoami/v1\n"
                                      "Content-Type: application/json; charset=utf-8\n"
                                      "Authorization: Bearer tok"}));
}

TEST_F(AccessTest, AuthenticationFailuresAreFatal) {
  struct Case {
    const char* name;
    platform::Response response;
    bool whoami;
    const char* output;
    std::vector<platform::Response> after = {}; ///< the answers that follow
  };
  // Any status outside 200–299 refuses the token, including 199 and 300. A whoami 401 asks once
  // for a new token (the first answer in after) and retries, and the second 401 is final. A body
  // broken off mid-transfer is reported with its transport cause rather than as a missing id.
  const Case cases[] = {
      {"token refused with 401: two plain lines, then the fatal line",
       answer(401, R"({"message":"bad client"})"), false,
       "Erreur pour la requete POST vers 'https://id.sophos.com/api/v2/oauth2/token' code de "
       "retour HTTP : 401\n.*\\{\"message\":\"bad client\"\\}\n.*\\[FTAL\\].*Authentification "
       "refusée par Sophos Central \\(code HTTP 401\\)"},
      {"token status 300 counts as refused", answer(300, "{}"), false,
       "Authentification refusée par Sophos Central \\(code HTTP 300\\)"},
      {"token status 199 counts as refused", answer(199, "{}"), false,
       "Authentification refusée par Sophos Central \\(code HTTP 199\\)"},
      {"token accepted but not JSON", answer(200, "Unauthorized"), false,
       "Sophos Central n'a pas fourni de jeton d'accès"},
      {"token accepted without access_token", answer(200, R"({"token_type":"bearer"})"), false,
       "Sophos Central n'a pas fourni de jeton d'accès"},
      {"token transport failure", transportFailure("Could not resolve host: id.sophos.com"), false,
       "Could not resolve host: id.sophos.com"},
      {"whoami refused twice, around a renewed token: two error lines, then the fatal line",
       answer(401, "Unauthorized"),
       true,
       "\\[ERRO\\].*Erreur pour la requete GET vers 'https://api.central.sophos.com/whoami/v1' "
       "code de retour HTTP : 401\n\n.*Unauthorized\n.*\\[FTAL\\].*Sophos Central n'a pas fourni "
       "l'identifiant du partenaire",
       {answer(200, R"({"access_token":"new"})"), answer(401, "Unauthorized")}},
      {"whoami accepted without id", answer(200, R"({"idType":"partner"})"), true,
       "Sophos Central n'a pas fourni l'identifiant du partenaire"},
      {"whoami answer broken off: its cause, not a missing id",
       support::brokenBody(200, R"({"id":"p)", "GET https://api.central.sophos.com: timed out"),
       true, "\\[FTAL\\].*GET https://api.central.sophos.com: timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's first answer followed by its after answers, in the order the fake hands them out.
    std::vector<platform::Response> script{c.response};
    script.insert(script.end(), c.after.begin(), c.after.end());
    fake.reset(script);
    EXPECT_EXIT(withStdoutOnStderr([&] {
                  AccessToken token("id", "the-secret", "tok");
                  platform::TransferLoop& loop = fake.blockingLoop();
                  Access access{fake, token, "", loop};
                  if (c.whoami)
                    support::endOnError(loop.run(getPartnerId(access)));
                  else
                    support::endOnError(tokenOf(fake, "id", "the-secret"));
                }),
                testing::ExitedWithCode(1), c.output);
  }
}

TEST_F(AccessTest, TokenRefusalNeverWritesTheSecret) {
  fake.reset({answer(401, "denied")});
  // The regex requires an output with no 'Q' anywhere, so the secret 'QQQQ' appears on no line,
  // while the refusal line must still be there.
  EXPECT_EXIT(withStdoutOnStderr([&] { support::endOnError(tokenOf(fake, "id", "QQQQ")); }),
              testing::ExitedWithCode(1), "^[^Q]*Authentification[^Q]*$");
}

TEST_F(AccessTest, SophosGetSetsBothHeadersInOrderAndJudgesTheStatus) {
  struct Case {
    long status;
    bool ok;
  };
  // sendGet judges nothing itself: it logs nothing and returns ok for any status. isSuccess is
  // true only from 200 to 299, as the rows for 199 and 300 mark.
  for (const Case c :
       {Case{199, false}, Case{200, true}, Case{299, true}, Case{300, false}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    fake.reset({answer(c.status, "body " + std::to_string(c.status))});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    platform::TransferLoop& loop = fake.blockingLoop();
    const platform::Result<platform::Response> got =
        loop.run(sendGet(fake, "https://h/x?page=1",
                         {{"Authorization", "Bearer tok"}, {"X-Tenant-ID", "t1"}}, loop));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->isSuccess(), c.ok);
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(got->body, "body " + std::to_string(c.status));
    // Content-Type always comes first, then the given headers in the order they were passed.
    EXPECT_EQ(fake.described(),
              (std::vector<std::string>{"GET https://h/x?page=1\n"
                                        "Content-Type: application/json; charset=utf-8\n"
                                        "Authorization: Bearer tok\nX-Tenant-ID: t1"}));
  }
}

TEST_F(AccessTest, BrokenBodyUsesTheBytesRead) {
  // A transfer that breaks after some bytes still gives an ok response with status 200 and the
  // bytes read so far.
  fake.reset({support::brokenBody(200, R"({"items":[)", "connection reset")});
  platform::TransferLoop& loop = fake.blockingLoop();
  const platform::Result<platform::Response> got =
      loop.run(sendGet(fake, "https://h/x", {{"A", "1"}, {"B", "2"}}, loop));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->isSuccess());
  EXPECT_EQ(got->body, R"({"items":[)");
}

} // namespace
} // namespace sophos
