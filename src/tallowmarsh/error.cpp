#include "tallowmarsh/error.hpp"

#include <optional>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/text.hpp"
#include "platform/xml.hpp"

namespace tallowmarsh {

namespace {

// One element of a REST error body: [{"message": "...", "errorCode": "..."}, ...].
struct JsonErrorItem {
  std::string message;
  std::string errorCode;
};

// The member of an error element that `key` fills: an exact match first, then the
// first field ignoring case; nullptr for keys that fill nothing.
std::string* errorItemField(JsonErrorItem& item, std::string_view key) {
  if (key == "message")
    return &item.message;
  if (key == "errorCode")
    return &item.errorCode;
  if (platform::equalsIgnoringCase(key, "message"))
    return &item.message;
  if (platform::equalsIgnoringCase(key, "errorCode"))
    return &item.errorCode;
  return nullptr;
}

// The elements of a REST error body, or nullopt when the body is not a JSON array of
// error objects (null counts as an empty array). The generic decoder fills records
// held in objects; this body is a bare array, so its two fields are matched here by
// the same rules.
std::optional<std::vector<JsonErrorItem>> decodeJsonErrors(std::string_view body) {
  const platform::Result<platform::json::Node> tree = platform::json::parse(body);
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

platform::Error refusal(long statusCode, const std::string& errorMessage, std::string errorCode) {
  std::string message = "[tallowmarsh] Error. http code: " + std::to_string(statusCode) +
                        " Error Message:  " + errorMessage + " Error Code: " + errorCode;
  return platform::Error(platform::ErrorKind::Refused, std::move(message), statusCode,
                         std::move(errorCode), errorMessage);
}

} // namespace

platform::Error authenticationError() {
  return platform::Error(platform::ErrorKind::Unauthenticated, "authentication failure");
}

platform::Error parseSalesforceError(long statusCode, std::string_view responseBody) {
  if (auto items = decodeJsonErrors(responseBody); items && !items->empty()) {
    JsonErrorItem& first = items->front();
    return refusal(statusCode, first.message, std::move(first.errorCode));
  }
  if (const auto fault = platform::XmlDocument::parse(responseBody)) {
    return refusal(statusCode, fault->textAt({"Body", "Fault", "faultstring"}),
                   fault->textAt({"Body", "Fault", "faultcode"}));
  }
  return platform::Error(platform::ErrorKind::Refused, std::string(responseBody), statusCode);
}

} // namespace tallowmarsh
