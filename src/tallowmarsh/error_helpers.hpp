#pragma once
// Error values of the Salesforce client. The client never ends the process: every
// failure comes back to the caller as one of these.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tallowmarsh {

/// A request that Salesforce refused; prints as `Message` alone.
struct SalesforceError {
  std::string Message;
  long HttpCode = 0;
  std::string ErrorCode;
  std::string ErrorMessage;

  const std::string& message() const { return Message; }
};

/// An error value. Copies are the same error: `==` compares identity, so a copy of
/// `ErrAuthentication` equals it while another error with the same text does not.
class Error {
public:
  explicit Error(std::string message);
  Error(SalesforceError refusal);

  /// The text the error prints as.
  const std::string& message() const;
  /// The details when Salesforce refused the request, else nullptr.
  const SalesforceError* salesforce() const;

  friend bool operator==(const Error& a, const Error& b) { return a.detail_ == b.detail_; }

private:
  std::shared_ptr<const std::variant<std::string, SalesforceError>> detail_;
};

/// Returned by `Query` when the session has not logged in.
extern const Error ErrAuthentication;

/// Either a value or the error that prevented it.
template <class T> class Result {
public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  /// The value; only when ok().
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  /// The error; only when !ok().
  const Error& error() const { return std::get<1>(data_); }

private:
  std::variant<T, Error> data_;
};

/// The error for a refused request, from its status and body: the first error of a
/// JSON error array, else a SOAP fault, else the raw body as the message.
SalesforceError ParseSalesforceError(long statusCode, std::string_view responseBody);

} // namespace tallowmarsh
