/*
 * Builds the canned responses that tests script and runs the scripted transport. The three free
 * builders fill every field of a platform::Response for one outcome each: an answer, a failure
 * before any answer, or a body that broke off. The member appenders push those responses onto a
 * queue. sendAsync records the request and then asks next for its response. next returns the fixed
 * answer when one was given at construction, otherwise the queue's front, and otherwise it fails
 * the test.
 */
#include "support/scripted_transport.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace support {

platform::Response answer(long status, std::string body) {
  return {.outcome = platform::Response::Outcome::Answer,
          .status = status,
          .body = std::move(body),
          .error = {},
          .headers = {},
          .failure = platform::Response::Failure::None};
}

platform::Response transportFailure(std::string error, platform::Response::Failure failure) {
  return {.outcome = platform::Response::Outcome::Failure,
          .status = 0,
          .body = {},
          .error = std::move(error),
          .headers = {},
          .failure = failure};
}

// The failure is marked Broken while the status and the partial body are kept, so the code under
// test sees an answer and an error together.
platform::Response brokenBody(long status, std::string bodyRead, std::string error) {
  return {.outcome = platform::Response::Outcome::BrokenBody,
          .status = status,
          .body = std::move(bodyRead),
          .error = std::move(error),
          .headers = {},
          .failure = platform::Response::Failure::Broken};
}

std::string describe(const platform::Request& request) {
  std::string text = request.method + " " + request.url;
  for (const platform::Header& header : request.headers)
    text += "\n" + header.name + ": " + header.value;
  if (request.body)
    text += "\n\n" + *request.body;
  return text;
}

// With every_ set, next never looks at the script, so appended responses are ignored.
ScriptedTransport::ScriptedTransport(platform::Response every) : every_(std::move(every)) {}

void ScriptedTransport::answer(long status, std::string body) {
  script_.push_back(support::answer(status, std::move(body)));
}

void ScriptedTransport::fail(std::string error) {
  script_.push_back(transportFailure(std::move(error)));
}

void ScriptedTransport::breakOff(long status, std::string bodyRead, std::string error) {
  script_.push_back(brokenBody(status, std::move(bodyRead), std::move(error)));
}

// The recorded requests are cleared too, so after a reset requests[0] is the first request made
// from then on.
void ScriptedTransport::reset(std::vector<platform::Response> script) {
  script_.assign(std::make_move_iterator(script.begin()), std::make_move_iterator(script.end()));
  requests.clear();
}

std::vector<std::string> ScriptedTransport::described() const {
  std::vector<std::string> texts;
  for (const platform::Request& request : requests)
    texts.push_back(describe(request));
  return texts;
}

platform::Task<platform::Response> ScriptedTransport::sendAsync(const platform::Request& request,
                                                                platform::TransferLoop&) {
  // The request is recorded before next runs, so an unscripted request still shows in requests;
  // the loop goes unused and the response is ready at once.
  requests.push_back(request);
  co_return next(request);
}

platform::Response ScriptedTransport::next(const platform::Request& request) {
  // A copy is returned each time, so a fixed answer serves any number of requests.
  if (every_)
    return *every_;
  if (!script_.empty()) {
    platform::Response response = std::move(script_.front());
    script_.pop_front();
    return response;
  }
  // ADD_FAILURE marks the test failed but lets it go on; the request then gets a NotSent failure,
  // so the code under test takes its failure path.
  ADD_FAILURE() << "unscripted request:\n" << describe(request);
  return transportFailure("unscripted request");
}

} // namespace support
