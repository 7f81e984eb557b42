/*
 * Tests the tallowmarsh client against a ScriptedTransport. Each test builds a client with
 * newClient, or with loggedIn, which also completes a login. It scripts the answers, calls logIn,
 * query, queryFields or httpRequest, and checks the requests sent, the log lines gathered by a
 * PlainLines made before the call, the result or error, and the session left behind. The free
 * functions parseHost, instanceUrlOfLogin, parseSalesforceError and parseApiUsage are checked
 * directly on tables of inputs and expected outputs.
 */
#include "tallowmarsh/client.hpp"

#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/xml.hpp"
#include "test_doubles.hpp"

namespace {

using support::ScriptedTransport;
using tallowmarsh_test::loggedIn;
using tallowmarsh_test::loginAnswer;
using tallowmarsh_test::PlainLines;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// The faultstring and faultcode of this fault become the error message and the error code expected
// below; the code keeps its "sf:" prefix.
const std::string soapFault =
    R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope )"
    R"(xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault>)"
    R"(<faultcode>sf:INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username)"
    R"(</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>)";

/// The login answer, naming `serverUrl` as the instance.
std::string instanceAnswer(const std::string& serverUrl) {
  std::string answer = loginAnswer;
  // 11 is the length of "<serverUrl>", so start is the value's first character; both tags must be
  // present in loginAnswer.
  const std::size_t start = answer.find("<serverUrl>") + 11;
  // Everything from start up to the closing tag is replaced, so the whole old instance address
  // gives way to serverUrl.
  return answer.replace(start, answer.find("</serverUrl>") - start, serverUrl);
}

/// The login answer with `sessionId` as its session: one that no other test logs in with,
/// and so never masked by the run log, which keeps the sessions of every earlier login.
std::string sessionAnswer(const std::string& sessionId) {
  std::string answer = loginAnswer;
  // "<sessionId>" is also 11 characters long, so the same arithmetic finds the value's first
  // character.
  const std::size_t start = answer.find("<sessionId>") + 11;
  return answer.replace(start, answer.find("</sessionId>") - start, sessionId);
}

// Turns the headers into pairs so that ElementsAre can compare each name and value in order.
std::vector<std::pair<std::string, std::string>> headersOf(const platform::Request& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& header : request.headers)
    headers.emplace_back(header.name, header.value);
  return headers;
}

// The password and the token are sent as one password element: "p&'<>\"" followed by "t<&" becomes
// "p&'<>\"t<&". Each XML special character is escaped, with the apostrophe as &#39; and the quote
// as &#34;. The configured "v52.0" loses its v in the SOAP path.
TEST(LoginPassword, SendsTheSoapLoginWithEveryValueEscaped) {
  ScriptedTransport transport;
  auto client =
      tallowmarsh_test::newClient(transport, "https://login.example.com/", "c&<id", "v52.0");
  transport.answer(200, loginAnswer);
  PlainLines lines;

  EXPECT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"u&'x", "p&'<>\"", "t<&"}).ok());

  EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] User ops@example.com.prod authenticated."));
  ASSERT_EQ(transport.requests.size(), 1u);
  const platform::Request& sent = transport.requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://login.example.com/services/Soap/u/52.0");
  // The three headers are pinned in this exact order and with this exact spelling.
  EXPECT_THAT(headersOf(sent),
              ElementsAre(std::pair{"Content-Type", "text/xml"}, std::pair{"Charset", "UTF-8"},
                          std::pair{"Soapaction", "login"}));
  ASSERT_TRUE(sent.body.has_value());
  const std::string& body = *sent.body;
  EXPECT_THAT(body, StartsWith("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"));
  EXPECT_THAT(body, HasSubstr("<urn:client>c&amp;&lt;id</urn:client>"));
  EXPECT_THAT(body, HasSubstr("<n1:username>u&amp;&#39;x</n1:username>"));
  EXPECT_THAT(body, HasSubstr("<n1:password>p&amp;&#39;&lt;&gt;&#34;t&lt;&amp;</n1:password>"));
  // Each declaration is matched as a substring, so its position in the envelope is not pinned.
  for (const char* declaration : {R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema")",
                                  R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")",
                                  R"(xmlns:env="http://schemas.xmlsoap.org/soap/envelope/")",
                                  R"(xmlns:urn="urn:partner.soap.sforce.com")",
                                  R"(xmlns:n1="urn:partner.soap.sforce.com")"}) {
    EXPECT_THAT(body, HasSubstr(declaration));
  }

  // What the server reads back from the document is the values as given.
  const auto parsed = platform::XmlDocument::parse(body);
  ASSERT_TRUE(parsed.ok()) << body;
  const platform::XmlDocument& document = *parsed;
  EXPECT_EQ(document.rootName(), "Envelope");
  EXPECT_EQ(document.textAt({"Header", "CallOptions", "client"}), "c&<id");
  EXPECT_EQ(document.textAt({"Header", "CallOptions", "defaultNamespace"}), "sf");
  EXPECT_EQ(document.textAt({"Body", "login", "username"}), "u&'x");
  EXPECT_EQ(document.textAt({"Body", "login", "password"}), "p&'<>\"t<&");
}

// The instance keeps its port, 8443, and the user's fields come from the login answer that
// loggedIn scripted.
TEST(LoginPassword, StoresTheSessionFromTheResponse) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  EXPECT_EQ(client->sessionId(), "00D!SESSION");
  EXPECT_EQ(client->instanceUrl(), "https://eu12.my.salesforce.com:8443");
  const tallowmarsh::User user = client->user();
  EXPECT_EQ(user.id, "005A");
  EXPECT_EQ(user.name, "ops@example.com.prod");
  EXPECT_EQ(user.fullName, "Ops Team");
  EXPECT_EQ(user.email, "ops@example.com");
}

// Each case gets a fresh transport and client; errorCode is set only for the SOAP fault, where
// kind, status and code are checked too.
TEST(LoginPassword, FailuresLeaveTheSessionEmptyAndSayWhy) {
  struct Case {
    const char* name;
    std::string baseURL;
    std::function<void(ScriptedTransport&)> script;
    std::vector<std::string> lines;
    std::string error;
    std::string errorCode;
  };
  // The message follows "Error Message:" after two spaces, then comes " Error Code: " and the
  // faultcode.
  const std::string faultMessage = "[tallowmarsh] Error. http code: 500 Error Message:  "
                                   "INVALID_LOGIN: Invalid username Error Code: sf:INVALID_LOGIN";
  const std::vector<Case> cases = {
      {"transport failure",
       "https://login.example.com",
       [](ScriptedTransport& t) { t.fail("could not resolve host"); },
       {"[tallowmarsh] error occurred submitting request, could not resolve host"},
       "could not resolve host",
       ""},
      {"url without scheme: refused when sent",
       "login.example.com",
       [](ScriptedTransport& t) { t.fail("POST: URL without scheme or host"); },
       {"[tallowmarsh] error occurred submitting request, POST: URL without scheme or host"},
       "POST: URL without scheme or host",
       ""},
      {"soap fault",
       "https://login.example.com",
       [&](ScriptedTransport& t) { t.answer(500, soapFault); },
       {"[tallowmarsh] request failed, 500", "[tallowmarsh] Failed resp.body:  " + soapFault},
       faultMessage,
       "sf:INVALID_LOGIN"},
      {"another 2xx status",
       "https://login.example.com",
       [](ScriptedTransport& t) { t.answer(201, sessionAnswer("00D!NOT-TAKEN")); },
       {"[tallowmarsh] request failed, 201",
        "[tallowmarsh] Failed resp.body:  " + sessionAnswer("00D!NOT-TAKEN")},
       "[tallowmarsh] Error. http code: 201 Error Message:   Error Code: ",
       ""},
      {"envelope without result: no instance",
       "https://login.example.com",
       [](ScriptedTransport& t) { t.answer(200, "<e:Envelope xmlns:e=\"urn:e\"/>"); },
       {"[tallowmarsh] error occurred parsing login response, the login names an instance that "
        "is not https: ''"},
       "the login names an instance that is not https: ''",
       ""},
      {"instance in clear",
       "https://login.example.com",
       [](ScriptedTransport& t) {
         // The instance's path "/s" is dropped before the https check, so the error names only the
         // scheme and host.
         t.answer(200, instanceAnswer("http://eu12.my.salesforce.com/s"));
       },
       {"[tallowmarsh] error occurred parsing login response, the login names an instance that "
        "is not https: 'http://eu12.my.salesforce.com'"},
       "the login names an instance that is not https: 'http://eu12.my.salesforce.com'",
       ""},
      {"instance outside Salesforce",
       "https://login.example.com",
       [](ScriptedTransport& t) {
         t.answer(200, instanceAnswer("https://collector.evil.example"));
       },
       {"[tallowmarsh] error occurred parsing login response, the login names an instance "
        "outside Salesforce: 'https://collector.evil.example'"},
       "the login names an instance outside Salesforce: 'https://collector.evil.example'",
       ""},
      {"root is not Envelope",
       "https://login.example.com",
       [](ScriptedTransport& t) { t.answer(200, "<html><body>maintenance</body></html>"); },
       {"[tallowmarsh] error occurred parsing login response, expected element type <Envelope> "
        "but have <html>"},
       "expected element type <Envelope> but have <html>",
       ""},
  };
  // For the 201 case, the two spaces plus an empty message plus the space before "Error Code:"
  // give three spaces in a row; 201 fails even though its body holds a session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = tallowmarsh_test::newClient(transport, c.baseURL, "fleet", "52.0");
    // The script is laid down before PlainLines is made, and the "url without scheme" case scripts
    // the transport's refusal because the client still sends that request.
    c.script(transport);
    PlainLines lines;
    const platform::Result<void> login = client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"});
    EXPECT_EQ(lines.lines(), c.lines);
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error().message(), c.error);
    if (!c.errorCode.empty()) {
      EXPECT_EQ(login.error().kind(), platform::ErrorKind::Refused);
      EXPECT_EQ(login.error().status(), 500);
      EXPECT_EQ(login.error().code(), c.errorCode);
    }
    // After any failure, neither the session nor the instance keeps a value.
    EXPECT_EQ(client->sessionId(), "");
    EXPECT_EQ(client->instanceUrl(), "");
  }
}

// The parser's own wording is not pinned; the test checks only that the logged line carries the
// returned message.
TEST(LoginPassword, BodyThatIsNotXmlIsAParsingFailure) {
  ScriptedTransport transport;
  auto client =
      tallowmarsh_test::newClient(transport, "https://login.example.com", "fleet", "52.0");
  transport.answer(200, "maintenance");
  PlainLines lines;
  const auto login = client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"});
  ASSERT_FALSE(login.ok());
  EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] error occurred parsing login response, " +
                                         login.error().message()));
  EXPECT_EQ(client->sessionId(), "");
}

// "%zz" is no valid percent-escape, so building the request fails before the transport is reached;
// no answer is scripted because none is needed.
TEST(LoginPassword, UnbuildableRequestIsNeverSent) {
  ScriptedTransport transport;
  auto client =
      tallowmarsh_test::newClient(transport, "https://login%zz.example.com", "fleet", "52.0");
  PlainLines lines;
  const auto login = client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"});
  ASSERT_FALSE(login.ok());
  EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] error occurred creating request, " +
                                         login.error().message()));
  EXPECT_TRUE(transport.requests.empty());
}

TEST(LoginPassword, BodyBrokenOffIsReportedAndWhatWasReadIsUsed) {
  ScriptedTransport transport;
  auto client =
      tallowmarsh_test::newClient(transport, "https://login.example.com", "fleet", "52.0");
  // The body read before the break is the whole login answer, so the session can still be taken
  // from it.
  transport.breakOff(200, loginAnswer, "connection reset");
  PlainLines lines;
  // The read error is logged, yet the login succeeds from the bytes that arrived.
  EXPECT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"}).ok());
  EXPECT_THAT(lines.lines(),
              ElementsAre("[tallowmarsh] error occurred reading response data, connection reset",
                          "[tallowmarsh] User ops@example.com.prod authenticated."));
  EXPECT_EQ(client->sessionId(), "00D!SESSION");
}

// Exactly one trailing slash is removed: "//" becomes "/", and an empty URL stays empty; one
// transport serves every case because no request is sent.
TEST(NewClient, RemovesOneTrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://login.example.com", "https://login.example.com"},
      {"https://login.example.com/", "https://login.example.com"},
      {"https://login.example.com//", "https://login.example.com/"},
      {"", ""},
  };
  ScriptedTransport transport;
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(tallowmarsh_test::newClient(transport, url, "c", "52.0")->baseUrl(), expected);
  }
}

// Both configured forms give apiVersion "52.0". The SOAP path uses the bare number and the REST
// paths prefix a "v".
TEST(ApiVersion, OneLeadingVIsDroppedWhenTheSessionIsMade) {
  for (const char* configured : {"52.0", "v52.0"}) {
    SCOPED_TRACE(configured);
    ScriptedTransport transport;
    auto client =
        tallowmarsh_test::newClient(transport, "https://login.example.com", "fleet", configured);
    EXPECT_EQ(client->apiVersion(), "52.0");
    transport.answer(200, loginAnswer);
    PlainLines quiet;
    ASSERT_TRUE(client->logIn(tallowmarsh::PasswordLogin{"u", "p", "t"}).ok());
    EXPECT_EQ(transport.requests.at(0).url, "https://login.example.com/services/Soap/u/52.0");

    // The query is the second request, after the login, so its URL is at index 1.
    transport.answer(200, R"({"totalSize":0,"done":true,"records":[]})");
    ASSERT_TRUE(client->query("SELECT Id FROM Account"));
    EXPECT_THAT(transport.requests.at(1).url, HasSubstr("/services/data/v52.0/query?q="));
    EXPECT_EQ(client->makeUrl("sobjects/Account/001"),
              "https://eu12.my.salesforce.com:8443/services/data/v52.0/sobjects/Account/001");
  }
}

// Before any login, query fails as Unauthenticated, with no request sent and no line logged.
TEST(Query, BeforeLoginReturnsTheAuthenticationErrorWithoutRequest) {
  ScriptedTransport transport;
  auto client =
      tallowmarsh_test::newClient(transport, "https://login.example.com", "fleet", "52.0");
  PlainLines lines;
  const auto result = client->query("SELECT Id FROM Account");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), platform::ErrorKind::Unauthenticated);
  EXPECT_EQ(result.error().message(), "authentication failure");
  EXPECT_TRUE(lines.lines().empty());
  EXPECT_TRUE(transport.requests.empty());
}

// SOQL is form-encoded: spaces become '+', ',' becomes %2C, '=' becomes %3D, the apostrophe
// becomes %27 and '&' becomes %26. A q that is already a next-batch path is appended to the
// instance as it stands. One shorter than the prefix marking such a path is encoded as a query.
TEST(Query, BuildsTheRequestUrl) {
  struct Case {
    const char* name;
    std::string q;
    std::string url;
  };
  const std::string instance = "https://eu12.my.salesforce.com:8443";
  const Case cases[] = {
      {"soql escaped", "SELECT Id, Name FROM Sophos_Firewall__c WHERE Name = 'a&b'",
       instance + "/services/data/v52.0/query?q=SELECT+Id%2C+Name+FROM+Sophos_Firewall__c+WHERE+"
                  "Name+%3D+%27a%26b%27"},
      {"next batch", "/services/data/v52.0/query/01g-2000",
       instance + "/services/data/v52.0/query/01g-2000"},
      {"shorter than the prefix", "/services/dat",
       instance + "/services/data/v52.0/query?q=%2Fservices%2Fdat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport transport;
    auto client = loggedIn(transport);
    transport.answer(200, R"({"totalSize":0,"done":true,"records":[]})");
    ASSERT_TRUE(client->query(c.q));
    ASSERT_EQ(transport.requests.size(), 1u);
    EXPECT_EQ(transport.requests[0].method, "GET");
    EXPECT_EQ(transport.requests[0].url, c.url);
    EXPECT_FALSE(transport.requests[0].body.has_value());
  }
}

// Only one batch comes back: nextRecordsUrl is handed out, not followed, and each record points
// back to the client that fetched it.
TEST(Query, ReturnsOneBatchWhoseRecordsHoldTheSession) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  transport.answer(200, R"({"totalSize":3,"done":false,
    "nextRecordsUrl":"/services/data/v52.0/query/01g-2000",
    "records":[
      {"attributes":{"type":"Sophos_Firewall__c","url":"/services/data/v52.0/sobjects/Sophos_Firewall__c/a01"},
       "Id":"a01","Name":"fw-1","Quantite__c":2,"Actif__c":true,"Vide__c":null},
      {"attributes":{"type":"Sophos_Firewall__c"},"Id":"a02"}]})");
  const auto result = client->query("SELECT Id FROM Sophos_Firewall__c");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value().totalSize, 3);
  EXPECT_FALSE(result.value().done);
  EXPECT_EQ(result.value().nextRecordsUrl, "/services/data/v52.0/query/01g-2000");
  ASSERT_EQ(result.value().records.size(), 2u);
  EXPECT_EQ(transport.requests.size(), 1u) << "the next batch is not followed";

  const tallowmarsh::SObject& first = result.value().records[0];
  EXPECT_EQ(first.client(), client);
  EXPECT_EQ(first.type(), "Sophos_Firewall__c");
  EXPECT_EQ(first.id(), "a01");
  // A JSON number is read as a double, so 2 compares equal to Value(2.0).
  EXPECT_EQ(first.field("Quantite__c"), tallowmarsh::Value(2.0));
  EXPECT_EQ(first.field("Actif__c"), tallowmarsh::Value(true));
  EXPECT_TRUE(first.field("Vide__c").isNull());
  EXPECT_EQ(first.attributes()->url, "/services/data/v52.0/sobjects/Sophos_Firewall__c/a01");
  EXPECT_EQ(result.value().records[1].client(), client);
}

// Fields are read in the order asked for. With a repeated key the last one wins ("later"). A null
// record gives empty Values, and the lowercase "name" does not fill "Name", so the match is
// case-sensitive. A missing field gives Value().
TEST(Query, ChosenFieldsAreReadWithoutRecords) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  const std::string answer = R"({"totalSize":3,"done":true,"records":[
      {"attributes":{"type":"A"},"Id":"a01","Name":"first","Quantite__c":2,"Name":"later"},
      null,
      {"Id":"a03","name":"other case","Vide__c":null}]})";
  const std::string_view fields[] = {"Name", "Id", "Quantite__c", "Missing__c"};
  transport.answer(200, answer);
  const auto rows = client->queryFields("SELECT Id FROM A", fields);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->totalSize, 3);
  EXPECT_TRUE(rows->done);
  using tallowmarsh::Value;
  EXPECT_THAT(rows->rows,
              ElementsAre(ElementsAre(Value("later"), Value("a01"), Value(2.0), Value()),
                          ElementsAre(Value(), Value(), Value(), Value()),
                          ElementsAre(Value(), Value("a03"), Value(), Value())));
  // The same request as a query, and the same error for a record that is no object.
  transport.answer(200, answer);
  // queryFields sends the same URL that query sends for the same SOQL.
  ASSERT_TRUE(client->query("SELECT Id FROM A"));
  EXPECT_EQ(transport.requests[0].url, transport.requests[1].url);
  // An empty object is accepted, but the string at index 1 is refused with a message that names
  // "records[1]".
  transport.answer(200, R"({"records":[{},"x"]})");
  const auto refused = client->queryFields("SELECT Id FROM A", fields);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            R"(json: cannot decode string into field "records[1]" of type record)");
}

// A refusal logs the status, the body and the failed GET with its URL. A transport failure logs
// only the GET line and returns the transport's text. A 200 body that does not decode returns an
// error and logs nothing.
TEST(Query, FailuresReturnTheError) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  const std::string url = "https://eu12.my.salesforce.com:8443/services/data/v52.0/query?q=SELECT";
  const std::string refusal = R"([{"message":"unexpected token","errorCode":"MALFORMED_QUERY"}])";

  transport.answer(400, refusal);
  {
    PlainLines lines;
    const auto result = client->query("SELECT");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "[tallowmarsh] Error. http code: 400 Error Message:  "
                                        "unexpected token Error Code: MALFORMED_QUERY");
    EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] request failed, 400",
                                           "[tallowmarsh] Failed resp.body:  " + refusal,
                                           "[tallowmarsh] HTTP GET request failed: " + url));
  }
  transport.fail("connection refused");
  {
    PlainLines lines;
    const auto result = client->query("SELECT");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "connection refused");
    EXPECT_THAT(lines.lines(), ElementsAre("[tallowmarsh] HTTP GET request failed: " + url));
  }
  // The three bodies fail in different ways: one is not JSON, one has totalSize as a string, and
  // one has a record that is a number.
  for (const char* body : {"<html/>", R"({"totalSize":"3","records":[]})", R"({"records":[1]})"}) {
    SCOPED_TRACE(body);
    transport.answer(200, body);
    PlainLines lines;
    const auto result = client->query("SELECT");
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message().empty());
    EXPECT_TRUE(lines.lines().empty());
  }
}

// The session becomes the bearer token; a 204 with an empty body counts as success.
TEST(HttpRequest, SendsTheBearerTokenAndJsonTypeOnEveryRequest) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  transport.answer(204, "");
  const auto result = client->httpRequest("GET", "https://x.example.com/a");
  EXPECT_TRUE(result.ok());
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_THAT(headersOf(transport.requests[0]),
              ElementsAre(std::pair{"Authorization", "Bearer 00D!SESSION"},
                          std::pair{"Content-Type", "application/json"}));
}

TEST(HttpRequest, TransportFailuresAndBrokenBodiesAreReturnedWithoutLines) {
  ScriptedTransport transport;
  auto client = loggedIn(transport);
  // Both responses are scripted up front and are used in order by the two calls.
  transport.fail("timed out");
  transport.breakOff(200, "{\"a\":", "connection reset");
  PlainLines lines;
  const auto failed = client->httpRequest("GET", "https://x.example.com/a");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "timed out");
  const auto broken = client->httpRequest("GET", "https://x.example.com/a");
  // A 2xx whose body broke off is returned as a success, with outcome BrokenBody, the partial body
  // and the error text; neither case logs a line.
  ASSERT_TRUE(broken.ok()) << "a 2xx answer, its body broken off";
  EXPECT_EQ(broken->outcome, platform::Response::Outcome::BrokenBody);
  EXPECT_EQ(broken->body, "{\"a\":");
  EXPECT_EQ(broken->error, "connection reset");
  EXPECT_TRUE(lines.lines().empty());
}

TEST(ParseHost, KeepsSchemeHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://eu12.my.salesforce.com:8443/services/Soap/u/52.0/00D?x=1#f",
       "https://eu12.my.salesforce.com:8443"},
      {"https://user:pw@eu12.my.salesforce.com/a", "https://eu12.my.salesforce.com"},
      {"", "://"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(tallowmarsh::parseHost(input).value(), expected);
  }
  const platform::Result<std::string> bad = tallowmarsh::parseHost("https://bad%zzhost/");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Failed to parse URL input");
}

// Only https is kept, with the scheme matched ignoring case and written in lowercase, while the
// host keeps its case. A host passes when it lies under one of the accepted Salesforce domains or
// is the login host, compared ignoring case and port. Bare or look-alike domains, user info,
// backslashes and encoded slashes are refused, and so is a different host in the login's domain.
TEST(InstanceUrlOfLogin, OnlyAnHttpsInstanceOfSalesforceOrOfTheLoginHostIsKept) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://eu12.my.salesforce.com/services/Soap/u/52.0/00D", "https://eu12.my.salesforce.com"},
      {"HTTPS://acme.my.salesforce.com:8443", "https://acme.my.salesforce.com:8443"},
      {"https://ACME.lightning.FORCE.com", "https://ACME.lightning.FORCE.com"},
      {"https://acme.my.salesforce.mil", "https://acme.my.salesforce.mil"},
      {"https://na1.cloudforce.com", "https://na1.cloudforce.com"},
      {"https://acme.my.sfcrmproducts.cn", "https://acme.my.sfcrmproducts.cn"},
      {"https://login.example.test:9443/services", "https://login.example.test:9443"},
      {"http://acme.my.salesforce.com/services/Soap/u/52.0", ""},
      {"acme.my.salesforce.com", ""},
      {"https:///services/Soap", ""},
      {"https://bad%zzhost/", ""},
      {"", ""},
      {"https://collector.evil.example", ""},
      {"https://acme.my.salesforce.com.evil.example", ""},
      {"https://evilsalesforce.com", ""},
      {"https://salesforce.com", ""},
      {"https://acme.my.salesforce.com@evil.example", ""},
      {"https://evil.example\\.salesforce.com", ""},
      {"https://evil.example%2F.salesforce.com", ""},
      {"https://example.test", ""},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    const platform::Result<std::string> instance =
        tallowmarsh::instanceUrlOfLogin(address, "https://LOGIN.example.test:8443");
    // An empty expected string marks a case that must be refused.
    if (*expected == '\0') {
      ASSERT_FALSE(instance.ok());
      EXPECT_EQ(instance.error().kind(), platform::ErrorKind::Refused);
    } else {
      EXPECT_EQ(instance.value(), expected);
    }
  }
}

// A JSON array yields its first error, with keys matched ignoring case. A SOAP fault yields its
// faultstring and faultcode, and XML without a fault yields empty fields inside the formatted
// text. Any other body, such as an object, an empty array, null, a non-string message or plain
// text, becomes the message as it stands, with no code. The kind is always Refused and the status
// is kept.
TEST(ParseSalesforceError, ReadsJsonErrorsSoapFaultsOrTheRawBody) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
    std::string errorCode;
    std::string errorMessage;
  };
  const std::string prefix = "[tallowmarsh] Error. http code: 404 Error Message:  ";
  const std::vector<Case> cases = {
      {"two json errors: the first",
       R"([{"message":"gone","errorCode":"NOT_FOUND","fields":[]},{"message":"b","errorCode":"B"}])",
       prefix + "gone Error Code: NOT_FOUND", "NOT_FOUND", "gone"},
      {"keys matched ignoring case", R"([{"MESSAGE":"gone","ErrorCode":"NOT_FOUND"}])",
       prefix + "gone Error Code: NOT_FOUND", "NOT_FOUND", "gone"},
      {"soap fault under any root", soapFault,
       prefix + "INVALID_LOGIN: Invalid username Error Code: sf:INVALID_LOGIN", "sf:INVALID_LOGIN",
       "INVALID_LOGIN: Invalid username"},
      {"xml without a fault", "<html><body>down</body></html>", prefix + " Error Code: ", "", ""},
      {"json object", R"({"message":"gone","errorCode":"NOT_FOUND"})",
       R"({"message":"gone","errorCode":"NOT_FOUND"})", "", ""},
      {"empty array", "[]", "[]", "", ""},
      {"null", "null", "null", "", ""},
      {"number where a text belongs", R"([{"message":5}])", R"([{"message":5}])", "", ""},
      {"plain text", "Service Unavailable", "Service Unavailable", "", ""},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Error error = tallowmarsh::parseSalesforceError(404, c.body);
    EXPECT_EQ(error.kind(), platform::ErrorKind::Refused);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.status(), 404);
    EXPECT_EQ(error.code(), c.errorCode);
    // An empty errorMessage is found in any message, so this check bites only where Salesforce's
    // text is given.
    EXPECT_NE(error.message().find(c.errorMessage), std::string::npos) << "Salesforce's own text";
  }
}

// Reads used/limit from the "api-usage=" item of a comma-separated list, with a space allowed
// after the comma. The "per-app-api-usage" item does not count. Use over the limit is kept. A
// missing or zero limit, a negative count, a fraction, a missing slash and empty input all give
// nullopt.
TEST(ParseApiUsage, ReadsTheApiUsageItemOfSforceLimitInfo) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<tallowmarsh::ApiUsage> expected;
  } cases[] = {
      {"alone", "api-usage=13500/15000", tallowmarsh::ApiUsage{13500, 15000}},
      {"beside the app's own usage", "per-app-api-usage=17/250(appName=flb), api-usage=25/15000",
       tallowmarsh::ApiUsage{25, 15000}},
      {"before it", "api-usage=0/5000,per-app-api-usage=1/250(appName=flb)",
       tallowmarsh::ApiUsage{0, 5000}},
      {"over the allowance", "api-usage=15200/15000", tallowmarsh::ApiUsage{15200, 15000}},
      {"only the app's usage", "per-app-api-usage=17/250(appName=flb)", std::nullopt},
      {"no limit", "api-usage=25/", std::nullopt},
      {"a zero limit", "api-usage=25/0", std::nullopt},
      {"a negative count", "api-usage=-1/15000", std::nullopt},
      {"a fraction", "api-usage=2.5/15000", std::nullopt},
      {"no slash", "api-usage=25", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tallowmarsh::parseApiUsage(c.value), c.expected);
  }
}

TEST(ClientApiUsage, KeepsTheLatestValueThatARestAnswerGave) {
  ScriptedTransport transport;
  auto client = loggedIn(transport, "v52.0");
  EXPECT_EQ(client->apiUsage(), std::nullopt) << "the login's answer says nothing";
  // The header is added only when usage is non-empty, so one answer can carry no usage at all.
  const auto answerWith = [](long status, std::string body, std::string usage) {
    platform::Response response = support::answer(status, std::move(body));
    if (!usage.empty())
      response.headers.push_back({"Sforce-Limit-Info", std::move(usage)});
    return response;
  };
  // reset also clears the login request, so these four answers serve the four queries in order.
  transport.reset(
      {answerWith(200, R"({"totalSize":0,"done":true,"records":[]})", "api-usage=100/15000"),
       answerWith(200, R"({"totalSize":0,"done":true,"records":[]})", ""),
       answerWith(400, R"([{"message":"no","errorCode":"MALFORMED_QUERY"}])",
                  "api-usage=102/15000"),
       answerWith(200, R"({"totalSize":0,"done":true,"records":[]})", "api-usage=101/15000")});
  PlainLines lines;

  ASSERT_TRUE(client->query("SELECT Id FROM Account").ok());
  EXPECT_EQ(client->apiUsage(), (tallowmarsh::ApiUsage{100, 15000}));
  ASSERT_TRUE(client->query("SELECT Id FROM Account").ok());
  EXPECT_EQ(client->apiUsage(), (tallowmarsh::ApiUsage{100, 15000})) << "an answer without it";
  // The 400 refusal still updates the usage, to 102.
  EXPECT_FALSE(client->query("SELECT Id FROM Account").ok());
  EXPECT_EQ(client->apiUsage(), (tallowmarsh::ApiUsage{102, 15000})) << "a refusal carries it too";
  ASSERT_TRUE(client->query("SELECT Id FROM Account").ok());
  // 101 is lower than the 102 already held, so it is ignored and the count never goes down.
  EXPECT_EQ(client->apiUsage(), (tallowmarsh::ApiUsage{102, 15000}))
      << "an answer to an earlier request, arriving late, holds an older count";
}

} // namespace
