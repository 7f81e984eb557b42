#pragma once
// A transport that answers from a script, in order, and records every request; plus
// helpers for the fatal exits, whose lines go to standard output.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/time.hpp"

namespace sophostest {

inline platform::Response answer(long status, std::string body) {
  return {.outcome = platform::Response::Outcome::Answer,
          .status = status,
          .body = std::move(body),
          .error = {}};
}

inline platform::Response transportFailure(std::string error) {
  return {.outcome = platform::Response::Outcome::Failure,
          .status = 0,
          .body = {},
          .error = std::move(error)};
}

/// "METHOD url", then one "Name: value" line per header in order, then the body if any.
inline std::string describe(const platform::Request& request) {
  std::string text = request.method + " " + request.url;
  for (const platform::Header& header : request.headers)
    text += "\n" + header.name + ": " + header.value;
  if (request.body)
    text += "\n\n" + *request.body;
  return text;
}

class ScriptedTransport : public platform::Transport {
public:
  std::vector<platform::Response> script;
  std::vector<platform::Request> requests;

  platform::Response send(const platform::Request& request) override {
    requests.push_back(request);
    if (next_ >= script.size()) {
      ADD_FAILURE() << "unscripted request:\n" << describe(request);
      return transportFailure("unscripted request");
    }
    return script[next_++];
  }

  void reset(std::vector<platform::Response> newScript) {
    script = std::move(newScript);
    requests.clear();
    next_ = 0;
  }

  std::vector<std::string> described() const {
    std::vector<std::string> texts;
    for (const platform::Request& request : requests)
      texts.push_back(describe(request));
    return texts;
  }

private:
  std::size_t next_ = 0;
};

/// Installs a scripted transport and a fixed clock for each test, and restores both.
class ScriptedTest : public testing::Test {
protected:
  ScriptedTransport fake;

  void SetUp() override {
    platform::setTransportForTesting(&fake);
    platform::setClockForTesting([] { return clockTime(2026, 3); });
  }
  void TearDown() override {
    platform::setTransportForTesting(nullptr);
    platform::setClockForTesting({});
  }

  static platform::Timestamp clockTime(int year, int month) {
    platform::Timestamp t;
    t.year = year;
    t.month = month;
    t.day = 5;
    t.hour = 7;
    t.minute = 9;
    t.offsetSeconds = 3600;
    t.zone = "CET";
    t.monotonicNanos = 42;
    return t;
  }
};

/// `text` as a POSIX extended regular expression that matches it literally.
inline std::string regexLiteral(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
      quoted += '\\';
    quoted += c;
  }
  return quoted;
}

/// Runs `body` with standard output sent to standard error, so that a death test can
/// match the fatal line together with the plain lines.
template <class Body> void withStdoutOnStderr(Body body) {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  body();
}

} // namespace sophostest
