#include "tallowmarsh/error_helpers.hpp"

#include <optional>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/xml.hpp"

namespace tallowmarsh {

Error::Error(std::string message)
    : detail_(
          std::make_shared<const std::variant<std::string, SalesforceError>>(std::move(message))) {}

Error::Error(SalesforceError refusal)
    : detail_(
          std::make_shared<const std::variant<std::string, SalesforceError>>(std::move(refusal))) {}

const std::string& Error::message() const {
  if (const auto* refusal = std::get_if<SalesforceError>(detail_.get()))
    return refusal->Message;
  return std::get<std::string>(*detail_);
}

const SalesforceError* Error::salesforce() const {
  return std::get_if<SalesforceError>(detail_.get());
}

const Error ErrAuthentication("authentication failure");

namespace {

// One element of a REST error body: [{"message": "...", "errorCode": "..."}, ...].
struct JsonErrorItem {
  std::string Message;
  std::string ErrorCode;
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The member of an error element that `key` fills: an exact match first, then the
// first field ignoring case; nullptr for keys that fill nothing.
std::string* errorItemField(JsonErrorItem& item, std::string_view key) {
  if (key == "message")
    return &item.Message;
  if (key == "errorCode")
    return &item.ErrorCode;
  if (equalIgnoringCase(key, "message"))
    return &item.Message;
  if (equalIgnoringCase(key, "errorCode"))
    return &item.ErrorCode;
  return nullptr;
}

// The elements of a REST error body, or nullopt when the body is not a JSON array of
// error objects (null counts as an empty array). The generic decoder fills records
// held in objects; this body is a bare array, so its two fields are matched here by
// the same rules.
std::optional<std::vector<JsonErrorItem>> decodeJsonErrors(std::string_view body) {
  const std::optional<platform::json::Node> tree = platform::json::parse(body);
  if (!tree)
    return std::nullopt;
  if (tree->isNull())
    return std::vector<JsonErrorItem>{};
  const auto* array = std::get_if<platform::json::Node::Array>(&tree->value);
  if (array == nullptr)
    return std::nullopt;
  std::vector<JsonErrorItem> items(array->size());
  bool mismatch = false;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const platform::json::Node& element = (*array)[i];
    if (element.isNull())
      continue;
    const auto* object = std::get_if<platform::json::Node::Object>(&element.value);
    if (object == nullptr) {
      mismatch = true;
      continue;
    }
    for (const auto& [key, value] : *object) {
      std::string* field = errorItemField(items[i], key);
      if (field == nullptr || value.isNull())
        continue;
      if (const auto* text = std::get_if<std::string>(&value.value)) {
        *field = *text;
      } else {
        mismatch = true;
      }
    }
  }
  if (mismatch)
    return std::nullopt;
  return items;
}

SalesforceError refusal(long statusCode, std::string errorMessage, std::string errorCode) {
  SalesforceError error;
  error.Message = "[tallowmarsh] Error. http code: " + std::to_string(statusCode) +
                  " Error Message:  " + errorMessage + " Error Code: " + errorCode;
  error.HttpCode = statusCode;
  error.ErrorCode = std::move(errorCode);
  error.ErrorMessage = std::move(errorMessage);
  return error;
}

} // namespace

SalesforceError ParseSalesforceError(long statusCode, std::string_view responseBody) {
  if (auto items = decodeJsonErrors(responseBody); items && !items->empty()) {
    JsonErrorItem& first = items->front();
    return refusal(statusCode, std::move(first.Message), std::move(first.ErrorCode));
  }
  auto document = platform::XmlDocument::parse(responseBody);
  if (const auto* fault = std::get_if<platform::XmlDocument>(&document)) {
    return refusal(statusCode, fault->textAt({"Body", "Fault", "faultstring"}),
                   fault->textAt({"Body", "Fault", "faultcode"}));
  }
  SalesforceError raw;
  raw.Message = std::string(responseBody);
  raw.HttpCode = statusCode;
  return raw;
}

} // namespace tallowmarsh
