// The sObject Collections resource of the org (API 42.0 and later): up to 200
// records created or updated in one request, each with its own result in request
// order, and records of one type read back by id.

#include <sstream>
#include <variant>

#include "sandbox/salesforce_org.hpp"

namespace sandbox {
namespace {

// readCollection refuses the whole request with EXCEEDED_ID_LIMIT above this: 200 records pass,
// 201 do not.
constexpr std::size_t kCollectionLimit = 200;
// Counted after commaSeparated drops empty items, so "a,,b" counts as 2 ids.
constexpr std::size_t kRetrieveLimit = 2000;

// Holds pointers into the parsed request body, so it is valid only while that Json lives; in both
// writers `input` outlives the collection.
struct RecordWrite {
  const ObjectSchema* schema = nullptr;
  const Json* input = nullptr; ///< the record's object in the request
};

struct Collection {
  // False when the request has no allOrNone member.
  bool allOrNone = false;
  std::vector<RecordWrite> records;
};

/// What became of one record of the collection: its id, or why it was refused.
struct RecordResult {
  // Empty whenever `error` is set; a set error means the record was refused.
  std::string id;
  std::optional<RecordError> error;
};

Reply invalidType(std::string_view message) {
  return salesforceError(400, "INVALID_TYPE", message);
}

/// The member `key` of the parsed request body, or null.
const Json* memberOf(const std::optional<Json>& input, std::string_view key) {
  // Null when the body did not parse, so readCollection answers JSON_PARSER_ERROR.
  if (!input)
    return nullptr;
  auto member = input->find(key);
  return member == input->end() ? nullptr : &*member;
}

/// The parsed request body as a collection (pointing into it), or the answer refusing
/// the whole request.
std::variant<Collection, Reply> readCollection(const std::optional<Json>& input) {
  // Structure is checked first, then the count, then each record's type. A bad type refuses the
  // whole request, while field errors from applyWrite only refuse their own record.
  const Json* records = memberOf(input, "records");
  const Json* allOrNone = memberOf(input, "allOrNone");
  if (records == nullptr || !records->is_array() ||
      (allOrNone != nullptr && !allOrNone->is_boolean()))
    return salesforceError(400, "JSON_PARSER_ERROR", "Unexpected character in the request body");
  if (records->size() > kCollectionLimit)
    return salesforceError(400, "EXCEEDED_ID_LIMIT",
                           "record limit reached. cannot submit more than 200 records into this "
                           "call");
  Collection collection;
  collection.allOrNone = allOrNone != nullptr && allOrNone->get<bool>();
  for (const Json& record : *records) {
    auto attributes = record.find("attributes");
    // The object check comes after this lookup; a non-object record or a missing or empty type
    // both get INVALID_TYPE.
    std::string type = attributes == record.end() ? "" : textMember(*attributes, "type");
    if (!record.is_object() || type.empty())
      return invalidType("Must send a concrete entity type.");
    const ObjectSchema* schema = objectSchema(type);
    if (schema == nullptr)
      return invalidType("sObject type '" + type + "' is not supported.");
    // &record points into the parsed request body.
    collection.records.push_back({schema, &record});
  }
  return collection;
}

Json errorJson(const RecordError& error) {
  return {{"statusCode", error.statusCode}, {"message", error.message}, {"fields", error.fields}};
}

bool anyRefused(const std::vector<RecordResult>& results) {
  return std::any_of(results.begin(), results.end(),
                     [](const RecordResult& r) { return r.error.has_value(); });
}

/// With allOrNone, one refused record takes the whole request back.
void rollBack(std::vector<RecordResult>& results) {
  for (RecordResult& result : results)
    if (!result.error)
      result = {"", RecordError{"ALL_OR_NONE_OPERATION_ROLLED_BACK",
                                "Record rolled back because not all records were valid and the "
                                "request was using AllOrNone header",
                                {}}};
}

Reply resultsReply(const std::vector<RecordResult>& results) {
  // There is one entry per record, in request order, so callers match results by position.
  Json answer = Json::array();
  for (const RecordResult& result : results) {
    if (result.error)
      answer.push_back({{"success", false}, {"errors", Json::array({errorJson(*result.error)})}});
    else
      answer.push_back({{"id", result.id}, {"success", true}, {"errors", Json::array()}});
  }
  return Reply(200, toJson(answer));
}

/// The "id" member of an update record (any case), the other members going to the
/// object `fields`.
std::string recordIdOf(const Json& record, Json& fields) {
  // The key is matched case-insensitively, so "Id", "ID" and "id" all count; a later matching
  // string member overwrites an earlier one. A non-string id leaves this empty, which
  // updateCollection reports as MISSING_ARGUMENT.
  std::string id;
  for (const auto& [key, value] : record.items()) {
    if (!equalsIgnoringCase(key, "id"))
      fields[key] = value;
    else if (value.is_string())
      id = value.get<std::string>();
  }
  return id;
}

std::vector<std::string> commaSeparated(const std::string& list) {
  std::vector<std::string> items;
  // Items are not trimmed: "a, b" gives "a" and " b".
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty())
      items.push_back(item);
  return items;
}

} // namespace

Reply SalesforceOrg::createCollection(std::string_view body) {
  // applyWrite fills each fresh object before the lock is taken, since it does not touch stored
  // records.
  const std::optional<Json> input = parseJson(body);
  std::variant<Collection, Reply> read = readCollection(input);
  if (auto* refusal = std::get_if<Reply>(&read))
    return *refusal;
  const Collection& collection = std::get<Collection>(read);
  std::vector<RecordResult> results(collection.records.size());
  std::vector<Json> fields(collection.records.size(), Json::object());
  for (std::size_t i = 0; i < collection.records.size(); ++i)
    results[i].error =
        applyWrite(*collection.records[i].schema, *collection.records[i].input, fields[i]);
  // The lock is held through every insert and the save, so a collection is stored as one step.
  std::lock_guard lock(mutex_);
  // With a refusal under allOrNone nothing is inserted and save() is skipped.
  if (collection.allOrNone && anyRefused(results)) {
    rollBack(results);
    return resultsReply(results);
  }
  for (std::size_t i = 0; i < results.size(); ++i)
    if (!results[i].error)
      results[i].id = insert(*collection.records[i].schema, std::move(fields[i])).id;
  save();
  return resultsReply(results);
}

Reply SalesforceOrg::updateCollection(std::string_view body) {
  const std::optional<Json> input = parseJson(body);
  std::variant<Collection, Reply> read = readCollection(input);
  if (auto* refusal = std::get_if<Reply>(&read))
    return *refusal;
  const Collection& collection = std::get<Collection>(read);
  std::vector<RecordResult> results(collection.records.size());
  std::vector<StoredRecord*> targets(collection.records.size(), nullptr);
  std::vector<Json> changed(collection.records.size());
  // The lock is taken before the lookups, so `targets` stay valid until the changes are written
  // back.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < collection.records.size(); ++i) {
    const RecordWrite& write = collection.records[i];
    Json written = Json::object();
    std::string id = recordIdOf(*write.input, written);
    targets[i] = find(write.schema->type, id);
    // The lookup above also runs for an empty id, but the empty-id case is tested first, so it
    // reports MISSING_ARGUMENT rather than INVALID_CROSS_REFERENCE_KEY.
    if (id.empty()) {
      results[i].error = RecordError{"MISSING_ARGUMENT", "Id not specified in an update call", {}};
    } else if (targets[i] == nullptr) {
      results[i].error =
          RecordError{"INVALID_CROSS_REFERENCE_KEY", "invalid cross reference id", {}};
    } else {
      // Changes go to a copy, so a refused or rolled-back record keeps its stored fields.
      changed[i] = targets[i]->fields;
      results[i].error = applyWrite(*write.schema, written, changed[i]);
      results[i].id = targets[i]->id;
    }
  }
  if (collection.allOrNone && anyRefused(results)) {
    rollBack(results);
    return resultsReply(results);
  }
  // Only records without an error are written back, and only after the allOrNone decision.
  for (std::size_t i = 0; i < results.size(); ++i)
    if (!results[i].error)
      targets[i]->fields = std::move(changed[i]);
  save();
  return resultsReply(results);
}

Reply SalesforceOrg::retrieveCollection(std::string_view version, std::string_view type,
                                        const std::string& ids, const std::string& fieldList) {
  const ObjectSchema* schema = objectSchema(type);
  // An unknown type gets notFound before any parameter is checked.
  if (schema == nullptr)
    return notFound();
  std::vector<std::string> wanted = commaSeparated(ids);
  std::vector<std::string> fields;
  for (const std::string& name : commaSeparated(fieldList)) {
    // A system field is tried first; an org field's schema name is used only when the name is not
    // a system field.
    std::string canonical = canonicalSystemField(name);
    if (const FieldSchema* field = canonical.empty() ? orgField(*schema, name) : nullptr)
      canonical = field->name;
    // An unknown field is reported before missing or excess ids, and the loop stops at the first
    // unknown field.
    if (canonical.empty())
      return salesforceError(400, "INVALID_FIELD",
                             "No such column '" + name + "' on entity '" +
                                 std::string(schema->type) + "'");
    fields.push_back(canonical);
  }
  if (wanted.empty() || fields.empty())
    return salesforceError(400, "MISSING_ARGUMENT",
                           wanted.empty() ? "The ids parameter is required"
                                          : "The fields parameter is required");
  if (wanted.size() > kRetrieveLimit)
    return salesforceError(400, "EXCEEDED_ID_LIMIT", "Too many ids: at most 2000 per request");
  // Salesforce adds the Id to the fields asked for.
  if (std::find(fields.begin(), fields.end(), "Id") == fields.end())
    fields.emplace_back("Id");
  std::lock_guard lock(mutex_);
  Json answer = Json::array();
  for (const std::string& id : wanted) {
    const StoredRecord* record = find(schema->type, id);
    // An unknown id leaves a default Json value in its place, so the answer keeps the length and
    // order of the ids.
    answer.push_back(record ? renderRecord(version, *schema, *record, fields) : Json());
  }
  return Reply(200, toJson(answer));
}

} // namespace sandbox
