/*
 * Sends sObject collection requests and reads their answers. For writes, collectionBody turns a
 * span of SObject or OutgoingRecord into one JSON body through the matching writeRecord overload,
 * writeCollection sends it with POST or PATCH, and the answer is decoded into one RecordResult per
 * record sent. For reads, retrievedList builds a GET URL of escaped ids and fields and checks that
 * the answer is an array holding one object or null per id; retrieveRecords and retrieveField then
 * turn each entry into an SObject, a field value or nullopt. Each failure that follows a request
 * or body build is logged through the client with kTag and returned as an error, and empty input
 * sends no request.
 */
#include "tallowmarsh/collections.hpp"

#include <algorithm>
#include <charconv>

#include "platform/json_write.hpp"
#include "platform/url.hpp"
#include "tallowmarsh/json_values.hpp"

namespace tallowmarsh {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

constexpr std::string_view kTag = "[tallowmarsh]";
// Used as is for writes and with "/<type>" appended for reads.
constexpr std::string_view kCollectionResource = "composite/sobjects";

// The decoder fills records from objects: the answer's array becomes the member of one.
struct CollectionAnswer {
  std::vector<RecordResult> results;

  static const platform::json::Fields<CollectionAnswer>& jsonFields() {
    static const platform::json::Fields<CollectionAnswer> fields{
        {"results", &CollectionAnswer::results},
    };
    return fields;
  }
};

// Chooses the HTTP method, whether an id is required and written, and the resend policy.
enum class Write { Create, Update };

// Type and session are checked for both kinds of write; only an update needs an id, so a create
// whose record has an id still passes and simply does not send it.
Result<void> checkSendable(std::string_view type, bool hasSession, std::string_view id,
                           Write write) {
  if (type.empty() || !hasSession)
    return Error(ErrorKind::Invalid, "record without type or session");
  if (write == Write::Update && id.empty())
    return Error(ErrorKind::Invalid, "record without id");
  return {};
}

/// Opens a record of a collection body: {"attributes":{"type":...},("id":...,).
void beginRecord(platform::json::JsonWriter& writer, std::string_view type, std::string_view id,
                 Write write) {
  // The record object is left open: the caller writes the body fields and then closes it with
  // endObject.
  writer.beginObject();
  writer.key("attributes");
  writer.beginObject();
  writer.key("type");
  writer.string(type);
  writer.endObject();
  if (write == Write::Update) {
    writer.key("id");
    writer.string(id);
  }
}

// forEachBodyField decides which of the SObject's fields reach the body. A failed check returns
// before anything of this record is written.
Result<void> writeRecord(platform::json::JsonWriter& writer, const SObject& record, Write write) {
  const std::string type = record.type();
  const std::string id = record.id();
  if (const Result<void> sendable = checkSendable(type, record.client() != nullptr, id, write);
      !sendable)
    return sendable;
  beginRecord(writer, type, id, write);
  record.forEachBodyField(
      [&](const std::string& key, const Value& value) { writeMember(writer, key, value); });
  writer.endObject();
  return {};
}

/// The text of the last field named `name`, or empty.
std::string_view lastText(const std::vector<OutgoingField>& fields, std::string_view name) {
  // Scans from the back, so the last text value wins; a later field of that name that is not text
  // is passed over in favour of an earlier text one.
  for (auto field = fields.rbegin(); field != fields.rend(); ++field)
    if (field->name == name)
      if (const std::string* text = field->value.as<std::string>())
        return *text;
  return {};
}

Result<void> writeRecord(platform::json::JsonWriter& writer, const OutgoingRecord& record,
                         Write write) {
  // The session flag is passed as true because an outgoing record carries no session.
  if (const Result<void> sendable = checkSendable(record.type, true, record.id, write); !sendable)
    return sendable;
  beginRecord(writer, record.type, record.id, write);
  // Sorting pointers leaves record.fields in place and copies no Value.
  std::vector<const OutgoingField*> sorted;
  sorted.reserve(record.fields.size());
  for (const OutgoingField& field : record.fields)
    sorted.push_back(&field);
  // Stable, so that of two equal names the later one comes last, and wins. Callers often
  // list the fields in order already.
  const auto byName = [](const OutgoingField* a, const OutgoingField* b) {
    return a->name < b->name;
  };
  if (!std::is_sorted(sorted.begin(), sorted.end(), byName))
    std::stable_sort(sorted.begin(), sorted.end(), byName);
  // Looked up in the unsorted list, so it is the last text value by position, not by sorted order.
  const std::string_view externalIdField = lastText(record.fields, kExternalIdFieldKey);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const OutgoingField& field = *sorted[i];
    // Example: fields b=1, a=2, b=3 sort to a, b=1, b=3; b=1 is followed by another b and is
    // skipped, so the body gets a=2 then b=3.
    const bool replaced = i + 1 < sorted.size() && sorted[i + 1]->name == field.name;
    // isBodyField, given the external-id field's name, decides which names stay out of the body.
    if (!replaced && isBodyField(field.name, externalIdField))
      writeMember(writer, field.name, field.value);
  }
  writer.endObject();
  return {};
}

/// {"allOrNone":...,"records":[{"attributes":{"type":...},("id":...,)fields...}]}.
template <class Record>
Result<std::string> collectionBody(std::span<const Record> records, bool allOrNone, Write write) {
  platform::json::JsonWriter writer;
  writer.beginObject();
  writer.key("allOrNone");
  writer.boolean(allOrNone);
  writer.key("records");
  writer.beginArray();
  // The first record that fails its check ends the build; the partly written body is dropped.
  for (const Record& record : records)
    if (const Result<void> written = writeRecord(writer, record, write); !written)
      return written.error();
  writer.endArray();
  writer.endObject();
  // A writer failure becomes an Invalid error carrying the writer's own message.
  if (!writer.ok())
    return Error(ErrorKind::Invalid, writer.error());
  return writer.take();
}

/// The body of an answer that came whole; a body that broke off is a transport error.
Result<std::string> wholeBody(Result<platform::Response> answer) {
  if (!answer)
    return answer.error();
  // An answer whose body broke off becomes a Transport error with the response's error text; other
  // outcomes pass their body through.
  if (answer->outcome == platform::Response::Outcome::BrokenBody)
    return Error(ErrorKind::Transport, answer->error);
  return std::move(answer->body);
}

// Example message: "3 results for 2 records".
Error resultCountMismatch(std::size_t sent, std::size_t received) {
  return Error(ErrorKind::Unreadable,
               std::to_string(received) + " results for " + std::to_string(sent) + " records");
}

template <class Record>
Result<std::vector<RecordResult>> writeCollection(Client& client, std::span<const Record> records,
                                                  bool allOrNone, Write write) {
  // Checked before the limit, so zero records return an empty list with no log line; 200 records
  // pass, 201 are refused.
  if (records.empty())
    return std::vector<RecordResult>{};
  if (records.size() > kCollectionLimit)
    return Error(ErrorKind::Invalid,
                 "more than " + std::to_string(kCollectionLimit) + " records in one request");
  Result<std::string> body = collectionBody(records, allOrNone, write);
  if (!body) {
    client.log({kTag, "failed to convert sobjects to json,", body.error().message()});
    return body.error();
  }
  // Creates sent twice may make the records twice.
  const Result<std::string> answer =
      wholeBody(write == Write::Create
                    ? client.httpRequest("POST", client.makeUrl(kCollectionResource),
                                         std::move(body).value(), platform::Resend::IfNotSent)
                    : client.httpRequest("PATCH", client.makeUrl(kCollectionResource),
                                         std::move(body).value()));
  if (!answer) {
    client.log({kTag, "failed to process http request,", answer.error().message()});
    return answer.error();
  }
  // The decoder reads objects: the answer's array goes in as the member of one.
  CollectionAnswer decoded;
  Result<void> read = platform::json::decode("{\"results\":" + *answer + "}", decoded);
  // A decode that succeeds with the wrong count is still an error, which lets callers index
  // results by record position.
  if (read && decoded.results.size() != records.size())
    read = resultCountMismatch(records.size(), decoded.results.size());
  if (!read) {
    client.log({kTag, "failed to parse response,", read.error().message()});
    return read.error();
  }
  return std::move(decoded.results);
}

/// `items` escaped as query components and joined with commas.
std::string commaList(const std::vector<std::string>& items) {
  // Example: {"x","y"} gives "x,y" with each item escaped; no items give an empty string.
  std::string list;
  for (const std::string& item : items) {
    if (!list.empty())
      list += ',';
    list += platform::queryEscape(item);
  }
  return list;
}

/// The records named by `ids` as JSON: one object, or null for an id that names no
/// record, per id in order. No ids: no request.
Result<std::vector<platform::json::Node>> retrievedList(Client& client, std::string_view typeName,
                                                        const std::vector<std::string>& ids,
                                                        const std::vector<std::string>& fields) {
  if (ids.empty())
    return std::vector<platform::json::Node>{};
  // Example: type Account, ids {a,b}, fields {Name} gives makeUrl("composite/sobjects/Account") +
  // "?ids=a,b&fields=Name"; the type name itself is not escaped.
  const std::string url =
      client.makeUrl(std::string(kCollectionResource) + "/" + std::string(typeName)) +
      "?ids=" + commaList(ids) + "&fields=" + commaList(fields);
  const Result<std::string> body = wholeBody(client.httpRequest("GET", url));
  if (!body) {
    client.log({kTag, "http request failed,", body.error().message()});
    return body.error();
  }
  Result<platform::json::Node> tree = platform::json::parse(*body);
  // list stays null both when parsing failed and when the top level is not an array; read starts
  // with the parse error, if any.
  auto* list = tree ? std::get_if<platform::json::Node::Array>(&tree->value) : nullptr;
  Result<void> read = tree ? Result<void>() : tree.error();
  if (read && list == nullptr)
    read = Error(ErrorKind::Unreadable,
                 std::string("json: cannot decode ") + jsonKindName(*tree) + " into records");
  else if (read && list->size() != ids.size())
    read = resultCountMismatch(ids.size(), list->size());
  // Testing read first keeps list from being used after a parse failure, a non-array or a count
  // mismatch.
  for (std::size_t i = 0; read && i < list->size(); ++i) {
    const platform::json::Node& node = (*list)[i];
    // Null is allowed and means the id named no record; any other non-object ends the read.
    if (!node.isNull() && !std::holds_alternative<platform::json::Node::Object>(node.value))
      read = Error(ErrorKind::Unreadable,
                   std::string("json: cannot decode ") + jsonKindName(node) + " into a record");
  }
  if (!read) {
    client.log({kTag, "json decode failed,", read.error().message()});
    return read.error();
  }
  return std::move(*list);
}

/// The value of the last member named `key`, moved out; null when there is none.
Value lastMember(platform::json::Node::Object&& object, std::string_view key) {
  // Scans from the back so the last of duplicate members wins; a missing member gives a null
  // Value, unlike the nullopt that marks a missing record.
  for (auto member = object.rbegin(); member != object.rend(); ++member)
    if (member->first == key)
      return valueFromNode(std::move(member->second));
  return Value();
}

} // namespace

// Maps JSON member names to RecordError members for the decoder.
const platform::json::Fields<RecordError>& RecordError::jsonFields() {
  static const platform::json::Fields<RecordError> fields{
      {"statusCode", &RecordError::statusCode},
      {"message", &RecordError::message},
      {"fields", &RecordError::fields},
  };
  return fields;
}

// Used when the wrapped results array is decoded in writeCollection.
const platform::json::Fields<RecordResult>& RecordResult::jsonFields() {
  static const platform::json::Fields<RecordResult> fields{
      {"id", &RecordResult::id},
      {"success", &RecordResult::success},
      {"errors", &RecordResult::errors},
  };
  return fields;
}

bool offersCollections(const Client& client) {
  const std::string version = client.apiVersion();
  // from_chars reads only the leading integer and stops at the dot: "42.0" gives 42 and true,
  // "41.0" false; a version not starting with a digit fails and gives false.
  int major = 0;
  const auto [end, problem] =
      std::from_chars(version.data(), version.data() + version.size(), major);
  return problem == std::errc() && major >= 42;
}

Result<std::vector<RecordResult>> createRecords(Client& client, const std::vector<SObject>& records,
                                                bool allOrNone) {
  Result<std::vector<RecordResult>> results =
      writeCollection(client, std::span(records), allOrNone, Write::Create);
  if (!results)
    return results;
  // writeCollection guarantees one result per record, so indexing results by i stays in range.
  // Refused records keep whatever id they had.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if ((*results)[i].success) {
      SObject created = records[i]; // a handle: the id goes into the caller's record
      created.setId((*results)[i].id);
    }
  }
  return results;
}

Result<std::vector<RecordResult>> updateRecords(Client& client, const std::vector<SObject>& records,
                                                bool allOrNone) {
  // Unlike createRecords, nothing is written back into the records.
  return writeCollection(client, std::span(records), allOrNone, Write::Update);
}

Result<std::vector<RecordResult>>
createOutgoing(Client& client, std::span<const OutgoingRecord> records, bool allOrNone) {
  return writeCollection(client, records, allOrNone, Write::Create);
}

Result<std::vector<RecordResult>>
updateOutgoing(Client& client, std::span<const OutgoingRecord> records, bool allOrNone) {
  return writeCollection(client, records, allOrNone, Write::Update);
}

Result<std::vector<std::optional<SObject>>>
retrieveRecords(Client& client, std::string_view typeName, const std::vector<std::string>& ids,
                const std::vector<std::string>& fields) {
  std::vector<std::optional<SObject>> records;
  Result<std::vector<platform::json::Node>> list = retrievedList(client, typeName, ids, fields);
  if (!list)
    return list.error();
  records.reserve(list->size());
  // Every record built below shares this one session handle.
  const std::shared_ptr<Client> session = client.shared_from_this();
  for (platform::json::Node& node : *list) {
    // Anything other than an object here is null, since retrievedList rejects every other kind.
    if (auto* object = std::get_if<platform::json::Node::Object>(&node.value))
      records.emplace_back(SObject(session, mapFromObject(std::move(*object))));
    else
      records.emplace_back(std::nullopt);
  }
  return records;
}

Result<std::vector<std::optional<Value>>> retrieveField(Client& client, std::string_view typeName,
                                                        const std::vector<std::string>& ids,
                                                        std::string_view field) {
  std::vector<std::optional<Value>> values;
  Result<std::vector<platform::json::Node>> list =
      retrievedList(client, typeName, ids, {std::string(field)});
  if (!list)
    return list.error();
  values.reserve(list->size());
  for (platform::json::Node& node : *list) {
    if (auto* object = std::get_if<platform::json::Node::Object>(&node.value))
      values.emplace_back(lastMember(std::move(*object), field));
    else
      values.emplace_back(std::nullopt);
  }
  return values;
}

} // namespace tallowmarsh
