#pragma once
// A Salesforce record: a map from field name to value, handled by reference, with the
// read, create and update operations over the REST data API.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tallowmarsh/error_helpers.hpp"
#include "tallowmarsh/value.hpp"

namespace tallowmarsh {

/// Fields that a create or update body never carries.
inline constexpr std::array<std::string_view, 15> BlacklistedUpdateFields = {
    "LastModifiedDate", "LastReferencedDate", "IsClosed",      "ContactPhone", "CreatedById",
    "CaseNumber",       "ContactFax",         "ContactMobile", "IsDeleted",    "LastViewedDate",
    "SystemModstamp",   "CreatedDate",        "ContactEmail",  "ClosedDate",   "LastModifiedById"};

/// Reserved keys: the session, the object type, the record id, and the name of the
/// field that holds the record's external id.
inline constexpr std::string_view clientKey = "__client__";
inline constexpr std::string_view attributesKey = "attributes";
inline constexpr std::string_view idKey = "Id";
inline constexpr std::string_view externalIDFieldKey = "ExternalIDField";

/// A handle to one record. Copies share the same map; a default-constructed handle is
/// null, which is what the operations return on failure. Apart from the null tests,
/// every member needs a non-null handle. Not for use by two threads at once.
class SObject {
public:
  /// The null record.
  SObject() = default;
  /// A record holding `fields`, without a session.
  static SObject fromFields(ValueMap fields);

  explicit operator bool() const { return fields_ != nullptr; }
  bool isNull() const { return fields_ == nullptr; }
  /// The same record (both handles share one map).
  friend bool operator==(const SObject& a, const SObject& b) { return a.fields_ == b.fields_; }

  /// Stores `value` under `key`, replacing an earlier one; returns this record.
  SObject& Set(std::string_view key, Value value);
  /// The stored value, or null when the key is absent.
  Value InterfaceField(std::string_view key) const;
  /// The stored value when it is text, else empty.
  std::string StringField(std::string_view key) const;
  /// The record id: `StringField("Id")`.
  std::string ID() const;
  /// The object type held in "attributes", or empty.
  std::string Type() const;

  /// Reads the record from Salesforce into this one (the given id, else `ID()`);
  /// this record, or null on any failure.
  SObject Get(std::optional<std::string_view> id = std::nullopt);
  /// Creates the record and stores its new "Id"; this record, or null on any failure.
  SObject Create();
  /// Sends the fields to the record named by "Id"; this record, or null on any failure.
  SObject Update();

  /// All fields, reserved keys included.
  const ValueMap& fields() const { return *fields_; }

  // Internal operations.
  void setType(std::string_view typeName);
  void setID(std::string_view id);
  void setClient(std::shared_ptr<Client> client);
  /// The session under "__client__", or null when there is none.
  std::shared_ptr<Client> client() const;
  /// The attributes in either form, or none.
  std::optional<SObjectAttributes> AttributesField() const;
  std::string ExternalIDFieldName() const;
  /// The fields that a body carries: reserved keys, the external id field and the
  /// blacklisted fields left out. The record is unchanged.
  ValueMap makeCopy() const;
  /// Checks a create response and stores its id; the error otherwise, after a line.
  std::optional<Error> setIDFromResponseData(std::string_view respData);

private:
  explicit SObject(std::shared_ptr<ValueMap> fields) : fields_(std::move(fields)) {}
  friend class Client;

  std::shared_ptr<ValueMap> fields_;
};

} // namespace tallowmarsh
