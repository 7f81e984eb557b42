/*
 * Thin wrappers over nlohmann::ordered_json for parsing, compact writing, and reading typed
 * members with a fallback.
 */
#include "sandbox/json.hpp"

#include <stdexcept>

namespace sandbox {

std::optional<Json> parseJson(std::string_view text) {
  // With exceptions off, a parse failure comes back as a discarded value instead of an exception.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

Json parseOrThrow(std::string_view text, std::string_view what) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // Rethrown as std::runtime_error, so callers catch only standard exceptions; the message keeps
    // nlohmann's description.
    throw std::runtime_error(std::string(what) + ": not JSON: " + e.what());
  }
}

std::string toJson(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string textMember(const Json& object, std::string_view key, std::string_view fallback) {
  auto member = object.find(key);
  // A member of the wrong type counts as missing and yields the fallback.
  if (member == object.end() || !member->is_string())
    return std::string(fallback);
  return member->get<std::string>();
}

double numberMember(const Json& object, std::string_view key, double fallback) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_number())
    return fallback;
  return member->get<double>();
}

} // namespace sandbox
