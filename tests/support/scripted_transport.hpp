#pragma once
// A transport for unit tests: handed to the code under test in place of the real one,
// it answers from a script and records every request.
//
//   support::ScriptedTransport fake;
//   fake.answer(200, R"({"id":"p1"})");
//   fake.fail("Could not resolve host: h");
//   ... code under test sends two requests ...
//   EXPECT_EQ(support::describe(fake.requests.at(0)), "GET https://h/x\n...");

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace support {

/// An answer: `status` and the whole `body`.
platform::Response answer(long status, std::string body);
/// A failure before any answer, with the transport's error text and how far it got.
platform::Response
transportFailure(std::string error,
                 platform::Response::Failure failure = platform::Response::Failure::NotSent);
/// An answer whose body broke off after `bodyRead` with `error`.
platform::Response brokenBody(long status, std::string bodyRead, std::string error);

/// "METHOD url", then one "Name: value" line per header in order, then a blank line and
/// the body if there is one.
std::string describe(const platform::Request& request);

/// Answers from a script in order, or with one repeated answer, each at once; records
/// every request.
class ScriptedTransport : public platform::Transport {
public:
  /// Answers from the script; a request beyond it fails the test and gets a failure.
  ScriptedTransport() = default;
  /// Answers every request with `every`.
  explicit ScriptedTransport(platform::Response every);

  /// Append to the script: an answer, a failure before any answer, a body that broke off.
  void answer(long status, std::string body);
  void fail(std::string error);
  void breakOff(long status, std::string bodyRead, std::string error);
  /// Replaces the script and forgets the requests received so far.
  void reset(std::vector<platform::Response> script);

  /// The requests received, each as `describe` writes it.
  std::vector<std::string> described() const;

  platform::Task<platform::Response> sendAsync(const platform::Request& request,
                                               platform::TransferLoop& loop) override;

  /// Every request received, in order.
  std::vector<platform::Request> requests;

private:
  platform::Response next(const platform::Request& request);

  std::optional<platform::Response> every_;
  std::deque<platform::Response> script_;
};

} // namespace support
