#pragma once
// The org's schema: the two custom objects that the inventory job maintains and the
// Account object, with their fields, and the rules Salesforce applies to a field written
// or read back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/json_text.hpp"

namespace sandbox {

enum class FieldType { Text, Number, Boolean, DateTime };

struct FieldSchema {
  std::string_view name;
  FieldType type;
};

struct ObjectSchema {
  std::string_view type;
  std::string_view idPrefix;
  std::string_view namePrefix;
  std::string_view externalIdField;
  std::vector<FieldSchema> fields;
};

/// The two custom objects and Account, as the org defines them.
const std::vector<ObjectSchema>& orgObjects();
/// The object of that API name (compared without case), or null.
const ObjectSchema* objectSchema(std::string_view type);
/// The field of that API name (compared without case), or null.
const FieldSchema* fieldSchema(const ObjectSchema& object, std::string_view name);
/// The canonical name of a standard field that nobody may write (Id, Name...), or "".
std::string canonicalSystemField(std::string_view name);

/// An 18-character id: 15 characters and the case-safety suffix Salesforce appends.
std::string recordId(std::string_view prefix, int number);
/// The auto-number Name of the `number`-th record, e.g. FW-000004.
std::string autoNumber(std::string_view prefix, int number);

/// Why Salesforce refuses a record, as its answers report it.
struct RecordError {
  std::string statusCode;
  std::string message;
  std::vector<std::string> fields;
};

/// Checks one written field and sets it in `into` as the org stores it (date-times
/// in UTC); the refusal when the field is unknown, read-only or of the wrong type.
std::optional<RecordError> storeField(const ObjectSchema& object, const std::string& key,
                                      const Node& value, Node::Object& into);

/// One stored record: fields under their canonical API names.
struct StoredRecord {
  std::string id;
  std::string name;
  Node::Object fields;

  /// The text of a stored field, or "".
  std::string textField(std::string_view fieldName) const;
  /// Whether the field (a canonical name) holds a value other than null.
  bool holds(std::string_view fieldName) const;
};

/// The records of one object type, in creation order.
struct ObjectRecords {
  std::string type;
  std::vector<StoredRecord> records;
};

/// A record as the REST API answers it: its attributes, then `fields` in that order.
Node renderRecord(std::string_view version, const ObjectSchema& schema, const StoredRecord& record,
                  const std::vector<std::string>& fields);
/// Id, Name and every custom field of the object.
std::vector<std::string> allFields(const ObjectSchema& object);

} // namespace sandbox
