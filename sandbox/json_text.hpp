#pragma once
// Building JSON trees for the sandbox's answers and state, and writing them out.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json_read.hpp"

namespace sandbox {

using platform::json::Node;

Node text(std::string_view value);
Node number(double value);
Node boolean(bool value);
Node object(std::initializer_list<Node::Member> members = {});
Node array(Node::Array elements = {});

/// Sets `key` in an object node, replacing an earlier member of that name.
void setMember(Node& objectNode, std::string_view key, Node value);
/// The text of a string member, or `fallback` when absent or not a string.
std::string textMember(const Node& objectNode, std::string_view key,
                       std::string_view fallback = "");
/// The number of a numeric member, or `fallback`.
double numberMember(const Node& objectNode, std::string_view key, double fallback = 0);

/// Compact JSON, members in their stored order.
std::string toJson(const Node& node);

/// Parses JSON; throws std::runtime_error naming `what` when it is not JSON.
Node parseOrThrow(std::string_view body, std::string_view what);

} // namespace sandbox
