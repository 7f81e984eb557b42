/*
 * Tests the URL helpers. queryEscape escapes bytes, formEncode builds sorted form bodies, and
 * parseUrl splits a URL into scheme, userinfo, host, path, query and fragment or refuses it.
 * schemeAndHost and schemeHostAndPath drop credentials, query and fragment for display. describe
 * turns a parse result into one string, so a mismatch shows every part at once.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace {

using platform::UrlParts;

// A failed parse gets a text no parsed URL can produce, since those always start with "scheme=".
std::string describe(const std::optional<UrlParts>& parts) {
  if (!parts)
    return "(does not parse)";
  return "scheme=" + parts->scheme + " userinfo=" + parts->userinfo + " host=" + parts->host +
         " path=" + parts->path + " query=" + parts->query + " fragment=" + parts->fragment;
}

// Space becomes + as in form bodies, so a literal + must become %2B; bytes outside A-Z, a-z, 0-9
// and -_.~ are escaped as %XX with upper-case hex, NUL included.
TEST(QueryEscape, KeepsUnreservedEscapesEverythingElse) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"unreserved", "AZaz09-_.~", "AZaz09-_.~"},
      {"space becomes plus", "a b  c", "a+b++c"},
      {"separators", "a,b&c=d+e", "a%2Cb%26c%3Dd%2Be"},
      {"percent slash question", "%/?#", "%25%2F%3F%23"},
      {"UTF-8 bytes, upper-case hex", "é€", "%C3%A9%E2%82%AC"},
      {"NUL and control bytes", std::string("\0\n", 2), "%00%0A"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::queryEscape(c.input), c.expected);
  }
}

TEST(FormEncode, SortsByNameAndEscapesNamesAndValues) {
  // grant_type and scope follow the client_ entries because pairs are ordered by name, not by
  // insertion.
  EXPECT_EQ(platform::formEncode({{"scope", "token"},
                                  {"grant_type", "client_credentials"},
                                  {"client_secret", "a&b=c+d e"},
                                  {"client_id", "id"}}),
            "client_id=id&client_secret=a%26b%3Dc%2Bd+e&grant_type=client_credentials&scope=token");
  // Names are compared byte by byte, so "B" sorts before "a b" and "b"; names are escaped like
  // values ("a b" becomes a+b), and an empty value still writes "b=".
  EXPECT_EQ(platform::formEncode({{"b", ""}, {"a b", "1"}, {"B", "2"}}), "B=2&a+b=1&b=");
  EXPECT_EQ(platform::formEncode({}), "");
}

// Only the scheme is lower-cased; the host keeps its case and port, path, query and fragment keep
// their escapes, and only the first ? and the first # split, so later ones stay in the query or
// fragment.
TEST(ParseUrl, SplitsTheParts) {
  const struct {
    const char* name;
    std::string input;
    UrlParts expected;
  } cases[] = {
      {"every part",
       "https://user:pw@Example.com:8443/a/b?x=1&y=%20#frag",
       {"https", "user:pw", "Example.com:8443", "/a/b", "x=1&y=%20", "frag"}},
      {"scheme lower-cased, no path", "HTTPS://host", {"https", "", "host", "", "", ""}},
      {"IPv6 host with port", "https://[::1]:8080/x", {"https", "", "[::1]:8080", "/x", "", ""}},
      {"first ? and # split", "https://h/p?a?b#c#d", {"https", "", "h", "/p", "a?b", "c#d"}},
      {"query without path", "https://h?q=1", {"https", "", "h", "", "q=1", ""}},
      {"relative reference",
       "/services/data/v51.0?q=x",
       {"", "", "", "/services/data/v51.0", "q=x", ""}},
      {"no authority", "mailto:a@b", {"mailto", "", "", "a@b", "", ""}},
      {"empty host", "https:///path", {"https", "", "", "/path", "", ""}},
      {"UTF-8 path bytes", "https://h/é", {"https", "", "h", "/é", "", ""}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(platform::parseUrl(c.input)), describe(c.expected));
  }
}

// Refused: a % not followed by two hex digits, a space, control bytes or DEL, a scheme that is
// empty, starts with a digit or holds an underscore, and a port that is not numeric.
TEST(ParseUrl, RefusesMalformedUrls) {
  // The NUL case builds its std::string with an explicit length of 11, so the embedded NUL and the
  // "/" after it are kept.
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"bad escape", "https://h/%zz"},
      {"cut escape", "https://h/a%4"},
      {"bad escape in query", "https://h/?q=100%"},
      {"space", "https://h/a b"},
      {"line feed", "https://h/a\nb"},
      {"NUL in host", std::string("https://h\0/", 11)},
      {"DEL", "https://h/\x7f"},
      {"scheme starting with a digit", "1http://h/"},
      {"scheme with underscore", "ht_tp://h/"},
      {"empty scheme", "://h/"},
      {"port not numeric", "https://h:port/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(platform::parseUrl(c.input)), "(does not parse)");
  }
}

// The scheme and host are kept even when the rest fails to parse, with a space, CR and LF escaped
// as %20, %0D and %0A, and a backslash ends the host; a relative reference or empty input gives
// "".
TEST(SchemeAndHost, DropsCredentialsPathAndQuery) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"full URL", "https://user:pw@Host.example:8443/webhook/s3cr3t?token=x#f",
       "https://Host.example:8443"},
      {"no path", "https://h", "https://h"},
      {"unparsable path", "https://h/%zz/s3cr3t", "https://h"},
      {"unparsable scheme", "ht tp://h/s3cr3t", "ht%20tp://h"},
      {"line break in host", "https://h\r\nX/s3cr3t", "https://h%0D%0AX"},
      {"backslash before the path", "https://h\\webhook\\s3cr3t", "https://h"},
      {"relative reference", "/s3cr3t", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::schemeAndHost(c.input), c.expected);
  }
}

// Like schemeAndHost but the path is kept, with its line break and space escaped; the query is
// dropped even when there is no path.
TEST(SchemeHostAndPath, DropsCredentialsQueryAndFragment) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"full URL", "https://user:pw@Host.example:8443/v1/items?token=x#f",
       "https://Host.example:8443/v1/items"},
      {"no path", "https://h?q=1", "https://h"},
      {"line break in the path", "https://h/a\r\nX: y", "https://h/a%0D%0AX:%20y"},
      {"relative reference", "/s3cr3t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::schemeHostAndPath(c.input), c.expected);
  }
}

} // namespace
