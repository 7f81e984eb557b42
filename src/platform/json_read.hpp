#pragma once
// Reading JSON: typed records filled through field tables, and a dynamic tree.
//
// A record is a plain struct that declares its JSON keys once, in the order of
// its fields (the order decides case-insensitive matches):
//
//   struct PartnerRef {
//     std::string id;
//     static const platform::json::Fields<PartnerRef>& jsonFields() {
//       static const platform::json::Fields<PartnerRef> fields{{"id", &PartnerRef::id}};
//       return fields;
//     }
//   };
//   struct Tenant {
//     std::string apiHost;
//     std::int64_t serversCount = 0;
//     PartnerRef partner;
//     std::vector<std::string> tags;
//     platform::Timestamp lastSeenAt;
//     static const platform::json::Fields<Tenant>& jsonFields() {
//       static const platform::json::Fields<Tenant> fields{
//           {"apiHost", &Tenant::apiHost},       {"serversCount", &Tenant::serversCount},
//           {"partner", &Tenant::partner},       {"tags", &Tenant::tags},
//           {"lastSeenAt", &Tenant::lastSeenAt},
//       };
//       return fields;
//     }
//   };
//
//   Tenant t;
//   platform::Result<void> r = platform::json::decode(body, t);
//   if (!r && !platform::json::wellFormed(r)) { /* not JSON: nothing was filled */ }
//   if (!r) { /* r.error().message(): "json: cannot decode number into field ..." */ }
//
//   platform::Result<platform::json::Node> tree = platform::json::parse(body);
//
// Member kinds: std::string, std::int64_t, bool, platform::Timestamp, a nested
// record (a type with its own jsonFields()), std::vector<std::string>,
// std::vector<Record>, Node (any value), std::vector<Node> and RawValue (any value
// kept as its JSON text, for a caller that judges the form itself).
//
// Decoding rules:
// - The body must be one well-formed JSON text, otherwise nothing is filled.
//   Integers beyond 64 bits and invalid UTF-8 inside strings do not make a body
//   ill-formed (such integers read as floating-point numbers, invalid bytes as U+FFFD).
// - A key matches the field with exactly that key, else the first field in table
//   order whose key is equal ignoring the case of ASCII letters; other keys are
//   skipped with their whole value. Members apply in document order, so of a
//   repeated key the later one wins (a repeated record merges over the earlier one).
// - null leaves text, integer, bool, timestamp and record fields as they were and
//   empties list and any-value fields.
// - Texts take strings; integers take numbers written without fraction or exponent
//   that fit in 64 bits; bools take true/false; timestamps take RFC 3339 strings;
//   records take objects; lists take arrays; any-value and raw values take anything.
// - Any other value is a mismatch: the field keeps its value, decoding goes on and
//   the first mismatch is reported (an Invalid error; a body that is not JSON gives
//   an Unreadable one). A mismatched list element keeps its position with an empty
//   value (a record element holds what could be filled). A record declares only the
//   keys that its program reads, so a mismatch in any other key goes unnoticed.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"
#include "platform/time.hpp"

namespace platform::json {

/// A JSON value of any kind; every number is a double; object members keep
/// document order (repeated keys included).
struct Node {
  struct Member;
  using Array = std::vector<Node>;
  using Object = std::vector<Member>;
  using Value = std::variant<std::nullptr_t, bool, double, std::string, Array, Object>;

  Value value;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  /// The value of the last member named `key` of an object; nullptr otherwise.
  const Node* find(std::string_view key) const;
  bool operator==(const Node& other) const;
};

/// One member of an object: its key and value, named as std::pair names them. Not a
/// std::pair, whose traits would need Node complete inside Node's own definition.
struct Node::Member {
  Member(std::string key, Node node) : first(std::move(key)), second(std::move(node)) {}
  std::string first;
  Node second;
  bool operator==(const Member&) const = default;
};

// Written out: clang cannot default a comparison of this recursive type.
inline bool Node::operator==(const Node& other) const {
  return value == other.value;
}

/// A value of any kind as JSON text, minified: "12", "\"12\"", "-1", "1.5"... Integers
/// keep every digit. Empty when the key was absent (null, like an absent key, leaves it).
struct RawValue {
  std::string json;
  bool operator==(const RawValue&) const = default;
};

/// Parses one JSON text into a tree; an Unreadable error says why it is not JSON.
Result<Node> parse(std::string_view body);

/// The outcome of `decode` was a JSON text: success, or an Invalid error naming the
/// first value that did not fit its field (an Unreadable error means nothing was filled).
inline bool wellFormed(const Result<void>& decoded) {
  return decoded.ok() || decoded.error().kind() != ErrorKind::Unreadable;
}

template <class T> class Fields;

/// A type that declares `static const Fields<T>& jsonFields()`.
template <class T>
concept Record = requires {
  { T::jsonFields() } -> std::same_as<const Fields<T>&>;
};

namespace detail {

enum class Kind : unsigned char {
  Text,
  Integer,
  Boolean,
  Time,
  Record,
  TextList,
  RecordList,
  Any,
  AnyList,
  Raw
};

struct RecordInfo;

/// One field, erased to what the generic decoder needs.
struct FieldInfo {
  std::string_view key;
  Kind kind = Kind::Text;
  std::function<void*(void*)> address;          ///< record -> member
  const RecordInfo& (*record)() = nullptr;      ///< nested or element record table
  void* (*appendElement)(void* list) = nullptr; ///< for RecordList: new element
  void (*clearList)(void* list) = nullptr;      ///< for RecordList
};

/// A record type's table.
struct RecordInfo {
  std::vector<FieldInfo> fields;
};

template <class V> struct IsVector : std::false_type {};
template <class E> struct IsVector<std::vector<E>> : std::true_type {};

template <Record R> const RecordInfo& recordInfo() {
  return R::jsonFields();
}
template <class R> void* appendElement(void* list) {
  return &static_cast<std::vector<R>*>(list)->emplace_back();
}
template <class R> void clearList(void* list) {
  static_cast<std::vector<R>*>(list)->clear();
}

Result<void> decode(std::string_view body, const RecordInfo& info, void* record);

} // namespace detail

/// One entry of a field table: a JSON key (a literal: the table keeps a view of it)
/// and the member it fills.
template <class T> class Field {
public:
  template <class M> Field(std::string_view key, M T::*member) {
    info_.key = key;
    info_.address = [member](void* record) -> void* { return &(static_cast<T*>(record)->*member); };
    using detail::Kind;
    if constexpr (std::is_same_v<M, std::string>) {
      info_.kind = Kind::Text;
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
      info_.kind = Kind::Integer;
    } else if constexpr (std::is_same_v<M, bool>) {
      info_.kind = Kind::Boolean;
    } else if constexpr (std::is_same_v<M, Timestamp>) {
      info_.kind = Kind::Time;
    } else if constexpr (std::is_same_v<M, Node>) {
      info_.kind = Kind::Any;
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
      info_.kind = Kind::TextList;
    } else if constexpr (std::is_same_v<M, std::vector<Node>>) {
      info_.kind = Kind::AnyList;
    } else if constexpr (std::is_same_v<M, RawValue>) {
      info_.kind = Kind::Raw;
    } else if constexpr (detail::IsVector<M>::value) {
      using Element = typename M::value_type;
      static_assert(Record<Element>,
                    "list elements must be text, Node or records with jsonFields()");
      info_.kind = Kind::RecordList;
      info_.record = &detail::recordInfo<Element>;
      info_.appendElement = &detail::appendElement<Element>;
      info_.clearList = &detail::clearList<Element>;
    } else {
      static_assert(Record<M>, "unsupported member type for a JSON field");
      info_.kind = Kind::Record;
      info_.record = &detail::recordInfo<M>;
    }
  }

  const detail::FieldInfo& info() const { return info_; }

private:
  detail::FieldInfo info_;
};

/// The field table of record type T, in the order of T's fields.
template <class T> class Fields : public detail::RecordInfo {
public:
  Fields(std::initializer_list<Field<T>> entries) {
    fields.reserve(entries.size());
    for (const Field<T>& entry : entries)
      fields.push_back(entry.info());
  }
};

/// Fills `record` from `body` by the decoding rules above.
template <Record T> Result<void> decode(std::string_view body, T& record) {
  return detail::decode(body, T::jsonFields(), &record);
}

} // namespace platform::json
