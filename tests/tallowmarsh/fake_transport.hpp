#pragma once
// Test doubles for the Salesforce client: a transport that records requests and
// answers from a script, and a capture of the client's plain lines.

#include <deque>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http.hpp"

namespace tallowmarsh_test {

/// Installed as the transport for its lifetime; answers in script order, and with a
/// failure once the script is used up.
class FakeTransport : public platform::Transport {
public:
  FakeTransport() { platform::setTransportForTesting(this); }
  ~FakeTransport() override { platform::setTransportForTesting(nullptr); }

  void answer(long status, std::string body) {
    platform::Response response;
    response.outcome = platform::Response::Outcome::Answer;
    response.status = status;
    response.body = std::move(body);
    script_.push_back(std::move(response));
  }
  void fail(std::string error) {
    platform::Response response;
    response.outcome = platform::Response::Outcome::Failure;
    response.error = std::move(error);
    script_.push_back(std::move(response));
  }
  void breakOff(long status, std::string bodyRead, std::string error) {
    platform::Response response;
    response.outcome = platform::Response::Outcome::BrokenBody;
    response.status = status;
    response.body = std::move(bodyRead);
    response.error = std::move(error);
    script_.push_back(std::move(response));
  }

  platform::Response send(const platform::Request& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (script_.empty())
      return platform::Response{};
    platform::Response next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  std::vector<platform::Request> requests;

private:
  std::mutex mutex_;
  std::deque<platform::Response> script_;
};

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

} // namespace tallowmarsh_test
