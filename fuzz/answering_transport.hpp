#pragma once
// A transport that gives every request the same answer: the fuzzer's input as the body.

#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace fuzz {

class AnsweringTransport final : public platform::Transport {
public:
  AnsweringTransport(long status, std::string_view body) {
    answer_.outcome = platform::Response::Outcome::Answer;
    answer_.status = status;
    answer_.body = std::string(body);
  }
  platform::Task<platform::Response> sendAsync(const platform::Request&,
                                               platform::TransferLoop&) override {
    co_return answer_;
  }

private:
  platform::Response answer_;
};

/// The fuzzer's input as text.
inline std::string_view textOf(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

} // namespace fuzz
