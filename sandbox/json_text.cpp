/*
 * Builds platform::json::Node trees with small factory functions and writes them out through
 * platform::json::JsonWriter. write visits the node's variant and recurses into arrays and
 * objects, so members come out in their stored order. setMember keeps that order by replacing a
 * member in place or appending a new one. parseOrThrow goes the other way and turns the platform
 * parser's error result into an exception.
 */
#include "sandbox/json_text.hpp"

#include <stdexcept>

#include "platform/json_write.hpp"

namespace sandbox {
namespace {

void write(platform::json::JsonWriter& w, const Node& node) {
  // Each alternative of the variant maps to writer calls; the final else takes whatever is left
  // and writes it as key/value pairs of an object.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<V, bool>) {
          w.boolean(v);
        } else if constexpr (std::is_same_v<V, double>) {
          w.number(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          w.string(v);
        } else if constexpr (std::is_same_v<V, Node::Array>) {
          w.beginArray();
          for (const Node& element : v)
            write(w, element);
          w.endArray();
        } else {
          w.beginObject();
          for (const auto& [key, value] : v) {
            w.key(key);
            write(w, value);
          }
          w.endObject();
        }
      },
      node.value);
}

} // namespace

Node text(std::string_view value) {
  return Node{std::string(value)};
}
Node number(double value) {
  return Node{value};
}
Node boolean(bool value) {
  return Node{value};
}
Node object(std::initializer_list<Node::Member> members) {
  return Node{Node::Object(members)};
}
Node array(Node::Array elements) {
  return Node{std::move(elements)};
}

void setMember(Node& objectNode, std::string_view key, Node value) {
  // std::get throws std::bad_variant_access when the node is not an object.
  auto& members = std::get<Node::Object>(objectNode.value);
  for (auto& member : members) {
    // A replaced member keeps its position; a new key is appended at the end.
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
}

std::string textMember(const Node& objectNode, std::string_view key, std::string_view fallback) {
  const Node* member = objectNode.find(key);
  if (member == nullptr)
    return std::string(fallback);
  // Only the string alternative counts; a number or any other value gives the fallback.
  if (const auto* s = std::get_if<std::string>(&member->value))
    return *s;
  return std::string(fallback);
}

double numberMember(const Node& objectNode, std::string_view key, double fallback) {
  const Node* member = objectNode.find(key);
  if (member == nullptr)
    return fallback;
  // Only a stored double matches; there is no conversion from the other alternatives.
  if (const auto* d = std::get_if<double>(&member->value))
    return *d;
  return fallback;
}

std::string toJson(const Node& node) {
  platform::json::JsonWriter w;
  write(w, node);
  return w.take();
}

Node parseOrThrow(std::string_view body, std::string_view what) {
  platform::Result<Node> node = platform::json::parse(body);
  if (!node)
    throw std::runtime_error(std::string(what) + ": not JSON: " + node.error().message());
  // Moves the parsed tree out of the result instead of copying it.
  return std::move(node).value();
}

} // namespace sandbox
