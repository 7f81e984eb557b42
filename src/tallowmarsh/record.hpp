#pragma once
// A Salesforce record: a map from field name to value, handled by reference, with the
// read, create and update operations over the REST data API.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "tallowmarsh/value.hpp"

namespace tallowmarsh {

class Client;

/// Fields that a create or update body never carries.
inline constexpr std::array<std::string_view, 15> kBlacklistedUpdateFields = {
    "LastModifiedDate", "LastReferencedDate", "IsClosed",      "ContactPhone", "CreatedById",
    "CaseNumber",       "ContactFax",         "ContactMobile", "IsDeleted",    "LastViewedDate",
    "SystemModstamp",   "CreatedDate",        "ContactEmail",  "ClosedDate",   "LastModifiedById"};

/// Reserved keys: the object type, the record id, and the name of the field that holds
/// the record's external id.
inline constexpr std::string_view kAttributesKey = "attributes";
inline constexpr std::string_view kIdKey = "Id";
inline constexpr std::string_view kExternalIdFieldKey = "ExternalIDField";

/// Whether a body carries the field `key`: not a reserved key, not the record's external
/// id field (`externalIdField`, empty when none is named), not blacklisted.
bool isBodyField(std::string_view key, std::string_view externalIdField);

/// A handle to one record and the session it belongs to (none for a record built from
/// fields). Copies share the same map. Not for use by two threads at once.
class SObject {
public:
  /// A record of `client` holding `fields`.
  explicit SObject(std::shared_ptr<Client> client, ValueMap fields = {});
  /// A record holding `fields`, without a session.
  static SObject fromFields(ValueMap fields);

  /// The same record (both handles share one map).
  friend bool operator==(const SObject& a, const SObject& b) { return a.fields_ == b.fields_; }

  /// Stores `value` under `key`, replacing an earlier one; returns this record.
  SObject& set(std::string_view key, Value value);
  /// Forgets the value under `key`, if any; returns this record.
  SObject& remove(std::string_view key);
  /// The stored value, or null when the key is absent.
  Value field(std::string_view key) const;
  /// The stored value when it is text, else empty.
  std::string stringField(std::string_view key) const;
  /// The record id: `stringField("Id")`.
  std::string id() const;
  /// The object type held in "attributes", or empty.
  std::string type() const;

  /// Reads the record from Salesforce into this one (the given id, else `id()`).
  platform::Result<void> get(std::optional<std::string_view> id = std::nullopt);
  /// Creates the record and stores its new "Id".
  platform::Result<void> create();
  /// Sends the fields to the record named by "Id".
  platform::Result<void> update();

  /// All fields, reserved keys included.
  const ValueMap& fields() const { return *fields_; }
  /// The session, or null for a record without one.
  const std::shared_ptr<Client>& client() const { return client_; }

  void setType(std::string_view typeName);
  void setId(std::string_view id);
  /// The attributes in either form, or none.
  std::optional<SObjectAttributes> attributes() const;
  std::string externalIdFieldName() const;
  /// The fields that a body carries: reserved keys, the external id field and the
  /// blacklisted fields left out. The record is unchanged.
  ValueMap makeCopy() const;
  /// Calls `use` with each field of `makeCopy()`, in the same order, without copying.
  void forEachBodyField(
      const std::function<void(const std::string& key, const Value& value)>& use) const;
  /// Checks a create response and stores its id; the error otherwise, after a line.
  platform::Result<void> setIdFromResponseData(std::string_view responseData);

private:
  std::shared_ptr<Client> client_;
  std::shared_ptr<ValueMap> fields_;
};

} // namespace tallowmarsh
