/*
 * Checks that SecretMask replaces each added secret with *** in its raw form and in its
 * form-escaped, percent-escaped, XML and JSON forms. Overlapping or side-by-side matches are
 * merged, and a short secret is hidden only where it stands apart from letters and digits. The
 * last test registers a token and an address with the run log, captures stdout and stderr, and
 * checks that logMessage and plainLine print them masked.
 */
#include "platform/secret_mask.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "platform/run_log.hpp"

namespace platform {
namespace {

TEST(SecretMask, HidesEachSecretInTheFormsAnEchoGivesIt) {
  SecretMask mask;
  // This one secret holds <, &, >, the two quotes and /, so each XML and JSON case below tests a
  // different escaping of the same value.
  mask.add("p@ss<&>'\"wo/rd");
  mask.add("s3cr&t=key value");
  mask.add("00D7Q!AQ8AQ");
  // The empty secret is added so the "nothing secret" and "empty" cases, which expect their input
  // back unchanged, show that an empty secret masks nothing.
  mask.add("");
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"as sent", "Authorization: Bearer 00D7Q!AQ8AQ\r\n", "Authorization: Bearer ***\r\n"},
      {"form-escaped", "client_secret=s3cr%26t%3Dkey+value&x=1", "client_secret=***&x=1"},
      {"percent-escaped space", "s3cr%26t%3Dkey%20value", "***"},
      {"query-escaped session id", "sid=00D7Q%21AQ8AQ", "sid=***"},
      {"XML, numeric quotes", "<pw>p@ss&lt;&amp;&gt;&#39;&#34;wo/rdTOKEN</pw>",
       "<pw>***TOKEN</pw>"},
      {"XML, named quotes", "p@ss&lt;&amp;&gt;&apos;&quot;wo/rd", "***"},
      {"JSON, plainly", R"({"pw":"p@ss<&>'\"wo/rd"})", R"({"pw":"***"})"},
      {"JSON, solidus escaped", R"({"pw":"p@ss<&>'\"wo\/rd"})", R"({"pw":"***"})"},
      {"JSON, as this system writes it", R"("p@ss\u003c\u0026\u003e'\"wo/rd")", R"("***")"},
      {"JSON of the form body", R"({"data":"s3cr%26t%3Dkey+value"})", R"({"data":"***"})"},
      {"twice, side by side", "00D7Q!AQ8AQ00D7Q!AQ8AQ", "******"},
      {"nothing secret", "code HTTP 401 < 500 & more", "code HTTP 401 < 500 & more"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask.apply(c.text), c.expected);
  }
}

TEST(SecretMask, OverlappingSecretsGoAsOne) {
  SecretMask mask;
  mask.add("abcdefgh1");
  mask.add("efgh1ijkl");
  mask.add("cd");
  // In this text the two long secrets share efgh1, and "cd" sits inside the first, so all three
  // matches join into one span and one ***.
  EXPECT_EQ(mask.apply("xx abcdefgh1ijkl yy"), "xx *** yy");
  // Here "cd" and abcdefgh1 do not touch, so each gets its own *** and the hyphen between them
  // stays.
  EXPECT_EQ(mask.apply("cd-abcdefgh1"), "***-***");
}

TEST(SecretMask, AShortSecretGoesOnlyWhereItStandsAlone) {
  SecretMask mask;
  mask.add("p");
  mask.add("s&t");
  // The p inside "port" is kept while the lone p after ": " is masked.
  EXPECT_EQ(mask.apply("Failed to connect to port 9: p"), "Failed to connect to port 9: ***");
  // s&t is found both form-escaped after '=' and XML-escaped between tags, each time bounded by
  // punctuation.
  EXPECT_EQ(mask.apply("pw=p&token=s%26t, <pw>s&amp;t</pw>"), "pw=***&token=***, <pw>***</pw>");
  // A one-letter secret next to an underscore, another p or a digit is left alone.
  EXPECT_EQ(mask.apply("client_p pp p1"), "client_p pp p1");
}

TEST(RunLogMask, EveryLineHidesWhatWasRegistered) {
  hideInLog("tok-3f9a71c2");
  // The address is hidden piece by piece: its echoed path and query each become ***, and the team
  // id and the percent-decoded signature are hidden even when printed apart, while "version 1" and
  // IncomingWebhook stay.
  hideAddressInLog("https://hooks.example/webhookb2/team-0123456789abcdef/IncomingWebhook"
                   "?api-version=1&sig=kX9-2qLz%2FSIGNATURE-c0ffee");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logMessage(Level::Error, "Bearer tok-3f9a71c2 refused");
  plainLine("echo:", "POST /webhookb2/team-0123456789abcdef/IncomingWebhook?api-version=1&"
                     "sig=kX9-2qLz%2FSIGNATURE-c0ffee");
  plainLine("id team-0123456789abcdef, sig kX9-2qLz/SIGNATURE-c0ffee, version 1, IncomingWebhook");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The leading space in each search leaves room for whatever prefix the log writes before the
  // message.
  EXPECT_NE(out.find(" Bearer *** refused\n"), std::string::npos) << out;
  EXPECT_NE(err.find(" echo: POST ***?***\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" id ***, sig ***, version 1, IncomingWebhook\n"), std::string::npos) << err;
}

} // namespace
} // namespace platform
