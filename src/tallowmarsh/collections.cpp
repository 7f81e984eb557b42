#include "tallowmarsh/collections.hpp"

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

enum class Write { Create, Update };

Result<void> checkSendable(const SObject& record, std::string_view type, std::string_view id,
                           Write write) {
  if (type.empty() || !record.client())
    return Error(ErrorKind::Invalid, "record without type or session");
  if (write == Write::Update && id.empty())
    return Error(ErrorKind::Invalid, "record without id");
  return {};
}

/// {"allOrNone":...,"records":[{"attributes":{"type":...},("id":...,)fields...}]}.
Result<std::string> collectionBody(const std::vector<SObject>& records, bool allOrNone,
                                   Write write) {
  platform::json::JsonWriter writer;
  writer.beginObject();
  writer.key("allOrNone");
  writer.boolean(allOrNone);
  writer.key("records");
  writer.beginArray();
  for (const SObject& record : records) {
    const std::string type = record.type();
    const std::string id = record.id();
    if (const Result<void> sendable = checkSendable(record, type, id, write); !sendable)
      return sendable.error();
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
    record.forEachBodyField(
        [&](const std::string& key, const Value& value) { writeMember(writer, key, value); });
    writer.endObject();
  }
  writer.endArray();
  writer.endObject();
  if (!writer.ok())
    return Error(ErrorKind::Invalid, writer.error());
  return writer.take();
}

/// The body of an answer that came whole; a body that broke off is a transport error.
Result<std::string> wholeBody(Result<platform::Response> answer) {
  if (!answer)
    return answer.error();
  if (answer->outcome == platform::Response::Outcome::BrokenBody)
    return Error(ErrorKind::Transport, answer->error);
  return std::move(answer->body);
}

Error resultCountMismatch(std::size_t sent, std::size_t received) {
  return Error(ErrorKind::Unreadable,
               std::to_string(received) + " results for " + std::to_string(sent) + " records");
}

Result<std::vector<RecordResult>>
writeCollection(Client& client, const std::vector<SObject>& records, bool allOrNone, Write write) {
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
  std::string list;
  for (const std::string& item : items) {
    if (!list.empty())
      list += ',';
    list += platform::queryEscape(item);
  }
  return list;
}

} // namespace

const platform::json::Fields<RecordError>& RecordError::jsonFields() {
  static const platform::json::Fields<RecordError> fields{
      {"statusCode", &RecordError::statusCode},
      {"message", &RecordError::message},
      {"fields", &RecordError::fields},
  };
  return fields;
}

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
  int major = 0;
  const auto [end, problem] =
      std::from_chars(version.data(), version.data() + version.size(), major);
  return problem == std::errc() && major >= 42;
}

Result<std::vector<RecordResult>> createRecords(Client& client, const std::vector<SObject>& records,
                                                bool allOrNone) {
  Result<std::vector<RecordResult>> results =
      writeCollection(client, records, allOrNone, Write::Create);
  if (!results)
    return results;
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
  return writeCollection(client, records, allOrNone, Write::Update);
}

Result<std::vector<std::optional<SObject>>>
retrieveRecords(Client& client, std::string_view typeName, const std::vector<std::string>& ids,
                const std::vector<std::string>& fields) {
  std::vector<std::optional<SObject>> records;
  if (ids.empty())
    return records;
  const std::string url =
      client.makeUrl(std::string(kCollectionResource) + "/" + std::string(typeName)) +
      "?ids=" + commaList(ids) + "&fields=" + commaList(fields);
  const Result<std::string> body = wholeBody(client.httpRequest("GET", url));
  if (!body) {
    client.log({kTag, "http request failed,", body.error().message()});
    return body.error();
  }
  Result<platform::json::Node> tree = platform::json::parse(*body);
  auto* list = tree ? std::get_if<platform::json::Node::Array>(&tree->value) : nullptr;
  Result<void> read = tree ? Result<void>() : tree.error();
  if (read && list == nullptr)
    read = Error(ErrorKind::Unreadable,
                 std::string("json: cannot decode ") + jsonKindName(*tree) + " into records");
  else if (read && list->size() != ids.size())
    read = resultCountMismatch(ids.size(), list->size());
  if (!read) {
    client.log({kTag, "json decode failed,", read.error().message()});
    return read.error();
  }
  records.reserve(list->size());
  const std::shared_ptr<Client> session = client.shared_from_this();
  for (platform::json::Node& node : *list) {
    auto* object = std::get_if<platform::json::Node::Object>(&node.value);
    if (object == nullptr && !node.isNull()) {
      const Error problem(ErrorKind::Unreadable, std::string("json: cannot decode ") +
                                                     jsonKindName(node) + " into a record");
      client.log({kTag, "json decode failed,", problem.message()});
      return problem;
    }
    if (object != nullptr)
      records.emplace_back(SObject(session, mapFromObject(std::move(*object))));
    else
      records.emplace_back(std::nullopt);
  }
  return records;
}

} // namespace tallowmarsh
