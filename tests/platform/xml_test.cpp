/*
 * Tests XmlDocument: parse returns a Result holding a document, or an error with a non-empty
 * message. textAt follows a path of local names starting below the root, with namespace prefixes
 * ignored. It returns the element's own character data with entities and CDATA decoded, or "" when
 * the path leads nowhere.
 */
#include "platform/xml.hpp"

#include <gtest/gtest.h>

namespace {

using platform::XmlDocument;

// When parsing failed, adds the error's message to the test's output as a non-fatal failure, then
// returns result.value().
const XmlDocument& parsed(const platform::Result<XmlDocument>& result) {
  if (!result)
    ADD_FAILURE() << result.error().message();
  return result.value();
}

TEST(XmlDocument, FindsElementsByLocalNameWhateverTheirPrefix) {
  const auto result = XmlDocument::parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns="urn:p">
  <soapenv:Body>
    <loginResponse>
      <result>
        <serverUrl>https://x.example/a?b=1&amp;c=2</serverUrl>
        <userInfo><userName><![CDATA[a<b]]></userName></userInfo>
        <blank> </blank>
      </result>
    </loginResponse>
  </soapenv:Body>
</soapenv:Envelope>)");
  const XmlDocument& doc = parsed(result);
  EXPECT_EQ(doc.rootName(), "Envelope");
  EXPECT_EQ(doc.textAt({"Body", "loginResponse", "result", "serverUrl"}),
            "https://x.example/a?b=1&c=2");
  EXPECT_EQ(doc.textAt({"Body", "loginResponse", "result", "userInfo", "userName"}), "a<b");
  // Whitespace-only text comes back as it is, not trimmed.
  EXPECT_EQ(doc.textAt({"Body", "loginResponse", "result", "blank"}), " ");
  EXPECT_EQ(doc.textAt({"Body", "loginResponse", "result", "missing"}), "");
  // The root's own name is not the first step of a path, so this finds nothing.
  EXPECT_EQ(doc.textAt({"Envelope", "Body"}), "") << "paths start below the root";
}

TEST(XmlDocument, TextIsTheCharacterDataDirectlyInside) {
  const auto result = XmlDocument::parse("<r><a>one<b>two</b>three</a></r>");
  const XmlDocument& doc = parsed(result);
  // Text on both sides of a child is joined, and the child's own text is left out.
  EXPECT_EQ(doc.textAt({"a"}), "onethree");
  EXPECT_EQ(doc.textAt({"a", "b"}), "two");
}

TEST(XmlDocument, RejectsTextThatIsNotXml) {
  // Empty input, plain text, JSON and mismatched tags each fail.
  for (const char* text : {"", "plain text", "{\"a\": 1}", "<a><b></a>"}) {
    SCOPED_TRACE(text);
    const auto result = XmlDocument::parse(text);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message().empty());
  }
}

} // namespace
