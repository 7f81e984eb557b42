#pragma once
// Internal: record values to and from JSON.

#include <string>

#include "platform/json_read.hpp"
#include "platform/json_write.hpp"
#include "platform/result.hpp"
#include "tallowmarsh/value.hpp"

namespace tallowmarsh {

/// A JSON value with its kind kept; every number becomes a double. Its texts are moved
/// out of `node`.
Value valueFromNode(platform::json::Node&& node);
/// The members of a JSON object, moved out of it; of a repeated key the later one wins.
ValueMap mapFromObject(platform::json::Node::Object&& object);
/// The JSON kind of a value as decoding errors name it ("string", "array"...).
const char* jsonKindName(const platform::json::Node& node);
/// Writes the entries of `fields` as members of the object `writer` has open, in
/// ascending byte order of keys, with the same rules as `encodeBody`.
void writeMembers(platform::json::JsonWriter& writer, const ValueMap& fields);
/// Writes one member `key`: `value` with the same rules.
void writeMember(platform::json::JsonWriter& writer, std::string_view key, const Value& value);
/// One compact JSON object, members in ascending byte order of keys. Values that JSON
/// cannot carry (NaN, infinities) make it fail; local attributes are written as null.
platform::Result<std::string> encodeBody(const ValueMap& fields);

} // namespace tallowmarsh
