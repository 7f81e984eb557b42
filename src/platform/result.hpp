#pragma once
// Errors as values: every layer returns a Result; only the run driver ends the process.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

/// What went wrong, for callers that act on the cause (retry, log in again...).
enum class ErrorKind {
  Invalid,         ///< a value or request that cannot be used as given
  Transport,       ///< no answer: name resolution, connection, TLS, a body broken off
  Refused,         ///< the peer answered with a refusal (see `status`)
  Unreadable,      ///< the peer answered with something that cannot be read
  Unauthenticated, ///< a session that has not logged in
  TooLarge,        ///< beyond a bound the job sets: a body, a list, an expanded value
  Interrupted,     ///< a request that SIGINT or SIGTERM stopped
};

/// One error: its kind and its exact message text, plus the HTTP status and the peer's
/// error code when a peer refused. Never holds a secret.
class Error {
public:
  Error(ErrorKind kind, std::string message, long status = 0, std::string code = {})
      : kind_(kind), message_(std::move(message)), status_(status), code_(std::move(code)) {}

  ErrorKind kind() const { return kind_; }
  /// The text that the error is written as.
  const std::string& message() const { return message_; }
  /// The HTTP status of a refusal, else 0.
  long status() const { return status_; }
  /// The peer's error code ("INVALID_LOGIN"), when it gave one.
  const std::string& code() const { return code_; }

private:
  ErrorKind kind_;
  std::string message_;
  long status_;
  std::string code_;
};

/// A value of type T, or the error that prevented it.
template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  /// The value; only when ok().
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  /// The error; only when !ok().
  const Error& error() const { return std::get<1>(data_); }

private:
  std::variant<T, Error> data_;
};

/// Success without a value, or the error.
template <> class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  /// The error; only when !ok().
  const Error& error() const { return *error_; }

private:
  std::optional<Error> error_;
};

} // namespace platform
