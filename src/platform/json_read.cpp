#include "platform/json_read.hpp"

namespace platform::json {

const Node* Node::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&value);
  if (object == nullptr)
    return nullptr;
  for (auto it = object->rbegin(); it != object->rend(); ++it)
    if (it->first == key)
      return &it->second;
  return nullptr;
}

std::optional<Node> parse(std::string_view, std::string* error) {
  if (error != nullptr)
    *error = "json: not implemented yet";
  return std::nullopt;
}

namespace detail {

DecodeResult decode(std::string_view, const RecordInfo&, void*) {
  return {false, "json: not implemented yet"};
}

} // namespace detail

} // namespace platform::json
