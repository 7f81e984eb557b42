/*
 * Holds the org's fixed schema of three objects and the rules applied when a field is written or
 * read back. storeField checks a write in a fixed order: first the read-only system names, then
 * the object's own fields (matched without case), then the value's kind against the field type.
 * Date-times are rewritten to UTC, and the value is stored under the field's canonical name.
 * renderRecord and allFields turn the stored records back into REST-shaped answers. recordId and
 * autoNumber produce the Id and Name of a new record from a running number.
 */
#include "sandbox/org_schema.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <regex>

#include "sandbox/exchange.hpp"

namespace sandbox {
namespace {

// Refused by storeField on every object, whatever the case the caller used; canonicalSystemField
// returns the spelling listed here.
constexpr std::string_view kSystemFields[] = {"Id", "Name", "CreatedDate", "LastModifiedDate",
                                              "SystemModstamp"};

/// Salesforce keeps date-times in UTC and answers them as 2024-03-03T09:05:07.000+0000.
std::optional<std::string> normalizedDateTime(const std::string& value) {
  // Built once: a date, T, a time, an optional fraction and an optional zone given as Z or
  // ±hh[:]mm. The fraction is dropped, so the output always shows .000.
  static const std::regex form(
      R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|([+-])(\d{2}):?(\d{2}))?)");
  std::smatch m;
  if (!std::regex_match(value, m, form))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC, so a value without a zone is taken as UTC already;
  // out-of-range parts such as hour 25 roll over instead of failing.
  std::time_t t = timegm(&tm);
  // Group 9 is only the sign of a numeric offset, so Z leaves t unchanged. Example:
  // 2024-03-03T10:05:07+01:00 gives an offset of 3600, which "+" subtracts, giving
  // 2024-03-03T09:05:07.000+0000.
  if (m[9].matched) {
    long offset = std::stol(m[10]) * 3600 + std::stol(m[11]) * 60;
    t += m[9] == "+" ? -offset : offset;
  }
  std::tm utc{};
  gmtime_r(&t, &utc);
  char out[40];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S.000+0000", &utc);
  return std::string(out);
}

// Names the JSON token kind for the deserialization message. It relies on the order of
// alternatives in Node's variant: null, bool, number, string, array, then object.
std::string jsonKindName(const Node& value) {
  switch (value.value.index()) {
  case 0:
    return "VALUE_NULL";
  case 1:
    return std::get<bool>(value.value) ? "VALUE_TRUE" : "VALUE_FALSE";
  case 2:
    return "VALUE_NUMBER_INT";
  case 3:
    return "VALUE_STRING";
  case 4:
    return "START_ARRAY";
  default:
    return "START_OBJECT";
  }
}

} // namespace

// The two custom objects that the inventory job maintains, and Account with the field
// that names a customer's tenant, as the org defines them.
const std::vector<ObjectSchema>& orgObjects() {
  // A function-local static, so it is built once and outlives every caller. The string_views and
  // the pointers that objectSchema and fieldSchema return therefore stay valid. Each entry gives
  // type, id prefix, Name prefix, external-id field and writable fields.
  static const std::vector<ObjectSchema> objects{
      {"Cybersecurity_Software__c",
       "a0B",
       "SW-",
       "ExternalId__c",
       {{"Compte__c", FieldType::Text},
        {"ExternalId__c", FieldType::Text},
        {"Nom_dans_Sophos_Central__c", FieldType::Text},
        {"Derniere_mise_jour__c", FieldType::DateTime},
        {"Categorie__c", FieldType::Text},
        {"Quantite__c", FieldType::Number},
        {"Type_de_facturation__c", FieldType::Text},
        {"Code_Produit__c", FieldType::Text},
        {"Description_produit__c", FieldType::Text}}},
      {"Sophos_Firewall__c",
       "a0C",
       "FW-",
       "ExternalID__c",
       {{"Compte__c", FieldType::Text},
        {"ExternalID__c", FieldType::Text},
        {"Cluster_actif__c", FieldType::Boolean},
        {"Cluster_informations__c", FieldType::Text},
        {"Connected__c", FieldType::Boolean},
        {"Date_creation_console__c", FieldType::DateTime},
        {"IP_Externe__c", FieldType::Text},
        {"Modele__c", FieldType::Text},
        {"Nom_console__c", FieldType::Text},
        {"Nom_du_tenant__c", FieldType::Text},
        {"Numero_de_serie__c", FieldType::Text},
        {"Suspended__c", FieldType::Boolean},
        {"Firmware_version__c", FieldType::Text}}},
      {"Account", "001", "ACC-", "Sophos_Tenant_ID__c", {{"Sophos_Tenant_ID__c", FieldType::Text}}},
  };
  return objects;
}

// Linear search that returns the first match, as a pointer into the static table.
const ObjectSchema* objectSchema(std::string_view type) {
  for (const ObjectSchema& schema : orgObjects())
    if (equalsIgnoringCase(schema.type, type))
      return &schema;
  return nullptr;
}

const FieldSchema* fieldSchema(const ObjectSchema& object, std::string_view name) {
  for (const FieldSchema& field : object.fields)
    if (equalsIgnoringCase(field.name, name))
      return &field;
  return nullptr;
}

// Returns the listed spelling, so a write of "id" is reported as "Id".
std::string canonicalSystemField(std::string_view name) {
  for (std::string_view field : kSystemFields)
    if (equalsIgnoringCase(field, name))
      return std::string(field);
  return {};
}

/// An 18-character id: 15 characters and the case-safety suffix Salesforce appends.
std::string recordId(std::string_view prefix, int number) {
  // The id is the prefix, "7Q" and ten zero-padded digits: 15 characters for the three-character
  // prefixes above. Each five-character chunk then gives one suffix letter, with bit i set when
  // character i is uppercase. Example: a0B and 4 give a0B7Q0000000004; its first chunk has B (bit
  // 2) and Q (bit 4), so 20 gives U, and the id is a0B7Q0000000004UAA.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010d", number);
  std::string id = std::string(prefix) + "7Q" + digits;
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  std::string suffix;
  for (int chunk = 0; chunk < 3; ++chunk) {
    int bits = 0;
    for (int i = 0; i < 5; ++i)
      if (std::isupper(static_cast<unsigned char>(id[static_cast<std::size_t>(chunk * 5 + i)])))
        bits |= 1 << i;
    suffix += alphabet[bits];
  }
  return id + suffix;
}

std::string autoNumber(std::string_view prefix, int number) {
  char digits[16];
  // Six digits, zero-padded; numbers above 999999 simply make the Name longer.
  std::snprintf(digits, sizeof digits, "%06d", number);
  return std::string(prefix) + digits;
}

std::optional<RecordError> storeField(const ObjectSchema& object, const std::string& key,
                                      const Node& value, Node::Object& into) {
  // Checked before the object's fields, so Name, which no object lists, is refused as read-only
  // and not as an unknown column.
  if (!canonicalSystemField(key).empty())
    return RecordError{
        "INVALID_FIELD_FOR_INSERT_UPDATE",
        "Unable to create/update fields: " + canonicalSystemField(key) +
            ". Please check the security settings of this field and verify that it is "
            "read/write for your profile or permission set.",
        {canonicalSystemField(key)}};
  const FieldSchema* field = fieldSchema(object, key);
  if (field == nullptr)
    return RecordError{"INVALID_FIELD",
                       "No such column '" + key + "' on sobject of type " +
                           std::string(object.type),
                       {}};
  Node stored = value;
  // Null fits every type and is stored as null, which clears the field.
  bool fits = value.isNull();
  if (!fits) {
    switch (field->type) {
    case FieldType::Text:
      fits = std::holds_alternative<std::string>(value.value);
      break;
    case FieldType::Number:
      fits = std::holds_alternative<double>(value.value);
      break;
    case FieldType::Boolean:
      fits = std::holds_alternative<bool>(value.value);
      break;
    case FieldType::DateTime:
      if (const auto* s = std::get_if<std::string>(&value.value)) {
        std::optional<std::string> normalized = normalizedDateTime(*s);
        fits = normalized.has_value();
        if (fits)
          stored = text(*normalized);
      }
      break;
    }
  }
  if (!fits) {
    // Indexed by FieldType, so this must keep the enum's order: Text, Number, Boolean, DateTime.
    static const char* typeNames[] = {"string", "double", "boolean", "datetime"};
    // A string is shown raw, without JSON quotes; any other kind is shown as JSON.
    std::string shown = std::holds_alternative<std::string>(value.value)
                            ? std::get<std::string>(value.value)
                            : toJson(value);
    return RecordError{"JSON_PARSER_ERROR",
                       std::string("Cannot deserialize instance of ") +
                           typeNames[static_cast<int>(field->type)] + " from " +
                           jsonKindName(value) + " value " + shown +
                           " or request may be missing a required field",
                       {}};
  }
  // Keys are compared to the canonical name, so writing the same field twice, even in another
  // case, keeps one entry and the last value wins. A new field is appended in first-write order.
  for (auto& member : into) {
    if (member.first == field->name) {
      member.second = std::move(stored);
      return std::nullopt;
    }
  }
  into.emplace_back(std::string(field->name), std::move(stored));
  return std::nullopt;
}

Node renderRecord(std::string_view version, const ObjectSchema& schema, const StoredRecord& record,
                  const std::vector<std::string>& fields) {
  // The attributes member comes first; then each requested field is set in the order given.
  Node row =
      object({{"attributes",
               object({{"type", text(schema.type)},
                       {"url", text("/services/data/v" + std::string(version) + "/sobjects/" +
                                    std::string(schema.type) + "/" + record.id)}})}});
  for (const std::string& field : fields) {
    if (field == "Id") {
      setMember(row, "Id", text(record.id));
    } else if (field == "Name") {
      setMember(row, "Name", text(record.name));
    } else {
      // A field never stored stays default-constructed, the variant's first alternative, which
      // renders as null. Names are compared exactly, so callers must pass canonical names.
      Node value;
      for (const auto& [key, stored] : record.fields)
        if (key == field)
          value = stored;
      setMember(row, field, value);
    }
  }
  return row;
}

std::vector<std::string> allFields(const ObjectSchema& object) {
  // The default projection: Id, Name, then the schema's field order.
  std::vector<std::string> fields{"Id", "Name"};
  for (const FieldSchema& field : object.fields)
    fields.emplace_back(field.name);
  return fields;
}

// A number, a boolean or null gives "", the same as an absent field.
std::string StoredRecord::textField(std::string_view fieldName) const {
  for (const auto& [key, value] : fields)
    if (key == fieldName)
      if (const auto* stored = std::get_if<std::string>(&value.value))
        return *stored;
  return "";
}

bool StoredRecord::holds(std::string_view fieldName) const {
  // Id and Name live in their own members and always count as held. A stored null does not.
  if (fieldName == "Id" || fieldName == "Name")
    return true;
  for (const auto& [key, value] : fields)
    if (key == fieldName)
      return !value.isNull();
  return false;
}

} // namespace sandbox
