/*
 * Converts record values to and from JSON. Decoding moves a parsed node tree into Value and
 * ValueMap recursively, turning each number into a double and letting the later of two repeated
 * keys win. Encoding walks a ValueMap through a JsonWriter, with writeValue, writeMap,
 * writeMembers and writeMember calling each other for nested maps and lists. encodeBody reports a
 * writer failure, such as a number JSON cannot hold, as an Invalid error instead of returning
 * text.
 */
#include "tallowmarsh/json_values.hpp"

#include "platform/json_write.hpp"

namespace tallowmarsh {

namespace {

// Merges several lambdas into one visitor, so that std::visit can pick a lambda by the
// alternative's type.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Declared ahead because writeMap reaches it through writeMembers and writeMember, and writeValue
// calls writeMap back for nested maps.
void writeValue(platform::json::JsonWriter& writer, const Value& value);

void writeMap(platform::json::JsonWriter& writer, const ValueMap& map) {
  writer.beginObject();
  writeMembers(writer, map);
  writer.endObject();
}

void writeValue(platform::json::JsonWriter& writer, const Value& value) {
  std::visit(Overloaded{
                 [&](const std::string& text) { writer.string(text); },
                 [&](std::int64_t number) { writer.integer(number); },
                 [&](double number) { writer.number(number); },
                 [&](bool flag) { writer.boolean(flag); },
                 [&](const ValueMap& map) { writeMap(writer, map); },
                 [&](const ValueList& list) {
                   writer.beginArray();
                   for (const Value& element : list)
                     writeValue(writer, element);
                   writer.endArray();
                 },
                 // Null, and the local attributes, which never go out.
                 [&](const auto&) { writer.null(); },
             },
             value.data());
}

} // namespace

void writeMembers(platform::json::JsonWriter& writer, const ValueMap& fields) {
  for (const auto& [key, member] : fields)
    writeMember(writer, key, member);
}

void writeMember(platform::json::JsonWriter& writer, std::string_view key, const Value& value) {
  writer.key(key);
  writeValue(writer, value);
}

Value valueFromNode(platform::json::Node&& node) {
  using platform::json::Node;
  // Each lambda takes its alternative by reference so that strings, arrays and objects can be
  // moved out of node; JSON 3 arrives as a double and becomes Value(3.0).
  return std::visit(
      Overloaded{
          [](std::nullptr_t) { return Value(); },
          [](bool flag) { return Value(flag); },
          [](double number) { return Value(number); },
          [](std::string& text) { return Value(std::move(text)); },
          [](Node::Array& array) {
            ValueList list;
            list.reserve(array.size());
            for (Node& element : array)
              list.push_back(valueFromNode(std::move(element)));
            return Value(std::move(list));
          },
          [](Node::Object& object) { return Value(mapFromObject(std::move(object))); },
      },
      node.value);
}

ValueMap mapFromObject(platform::json::Node::Object&& object) {
  ValueMap map;
  // insert_or_assign lets the later of two repeated keys win, so {"a":1,"a":2} gives a = 2.0.
  for (auto& [key, member] : object)
    map.insert_or_assign(std::move(key), valueFromNode(std::move(member)));
  return map;
}

const char* jsonKindName(const platform::json::Node& node) {
  // The order follows the index of Node's variant, and the static_assert ties the count to it, so
  // a reordered variant would mislabel kinds without failing the build.
  constexpr const char* names[] = {"null", "bool", "number", "string", "array", "object"};
  static_assert(std::variant_size_v<platform::json::Node::Value> == std::size(names));
  return names[node.value.index()];
}

platform::Result<std::string> encodeBody(const ValueMap& fields) {
  platform::json::JsonWriter writer;
  writeMap(writer, fields);
  // The writer records a failure instead of stopping, so the result is checked only once the whole
  // map is written.
  if (!writer.ok())
    return platform::Error(platform::ErrorKind::Invalid, writer.error());
  return writer.take();
}

} // namespace tallowmarsh
