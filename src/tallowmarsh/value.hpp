#pragma once
// The dynamically typed value of a Salesforce record field.

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowmarsh {

class Value;

/// A map of field names to values, in ascending byte order of the names.
using ValueMap = std::map<std::string, Value, std::less<>>;
/// A list of values.
using ValueList = std::vector<Value>;

/// The object type and resource path of a record, as set locally by `setType`.
struct SObjectAttributes {
  std::string type;
  std::string url;
  bool operator==(const SObjectAttributes&) const = default;
};

/// Null, text, integer, floating-point number, boolean, nested map, list, or the record's
/// local attributes (never sent).
class Value {
public:
  using Data = std::variant<std::monostate, std::string, std::int64_t, double, bool, ValueMap,
                            ValueList, SObjectAttributes>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T number) : data_(static_cast<std::int64_t>(number)) {}
  Value(double number) : data_(number) {}
  Value(bool flag) : data_(flag) {}
  Value(ValueMap map) : data_(std::move(map)) {}
  Value(ValueList list) : data_(std::move(list)) {}
  Value(SObjectAttributes attributes) : data_(std::move(attributes)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(data_); }
  /// The value when it is of kind T, else nullptr.
  template <class T> const T* as() const { return std::get_if<T>(&data_); }
  template <class T> T* as() { return std::get_if<T>(&data_); }
  const Data& data() const { return data_; }

  friend bool operator==(const Value& a, const Value& b);

private:
  Data data_;
};

} // namespace tallowmarsh
