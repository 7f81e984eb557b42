#pragma once
// The sandbox's JSON, read and written with nlohmann/json: never with the product's own
// reader and writer, so that a fault of theirs cannot hide on both sides of a test.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sandbox {

/// A JSON value whose objects keep their members in the order they were set or
/// parsed: the order in which the services list them in their answers.
using Json = nlohmann::ordered_json;

/// One JSON text read as a strict parser reads it (RFC 8259, UTF-8 only, nothing
/// after the value); nullopt when it is not one. Of a repeated key the last value wins.
std::optional<Json> parseJson(std::string_view text);
/// As parseJson; throws std::runtime_error naming `what` and the fault when it is not JSON.
Json parseOrThrow(std::string_view text, std::string_view what);
/// Compact JSON; a byte that is not UTF-8 goes out as U+FFFD.
std::string toJson(const Json& value);

/// The text of a string member of an object, or `fallback` when there is none.
std::string textMember(const Json& object, std::string_view key, std::string_view fallback = "");
/// The value of a numeric member of an object, or `fallback` when there is none.
double numberMember(const Json& object, std::string_view key, double fallback = 0);

} // namespace sandbox
