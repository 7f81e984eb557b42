/*
 * Builds a Salesforce record on a shared field map and sends it with the data API: get merges a
 * fetched record, create posts one and stores the returned Id, update patches it. Each send needs
 * a type from the attributes entry and a Client; without them it fails before any request. The
 * request body is the map minus the attributes, Id, external id entries and the blacklisted
 * fields, filtered by isBodyField through forEachBodyField and makeCopy. A reply whose body broke
 * off is turned into a Transport error by wholeBody.
 */
#include "tallowmarsh/record.hpp"

#include <algorithm>

#include "platform/json_read.hpp"
#include "platform/text.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/json_values.hpp"

namespace tallowmarsh {

using platform::Error;
using platform::ErrorKind;
using platform::Result;

namespace {

constexpr std::string_view kTag = "[tallowmarsh]";

// The answer to a create: {"id": "...", "success": true, ...}.
struct CreateResponse {
  // id and success are the only parts of the answer read; any other members are left undecoded.
  std::string id;
  bool success = false;

  static const platform::json::Fields<CreateResponse>& jsonFields() {
    static const platform::json::Fields<CreateResponse> fields{
        {"id", &CreateResponse::id},
        {"success", &CreateResponse::success},
    };
    return fields;
  }
};

// A missing key and a value that is not text both give an empty string, so callers cannot tell
// them apart.
std::string textEntry(const ValueMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end())
    return {};
  const std::string* text = it->second.as<std::string>();
  return text != nullptr ? *text : std::string();
}

/// The body of an answer that came whole; a body that broke off is a transport error.
Result<std::string> wholeBody(Result<platform::Response> answer) {
  if (!answer)
    return answer.error();
  if (answer->outcome == platform::Response::Outcome::BrokenBody)
    return Error(ErrorKind::Transport, answer->error);
  return std::move(answer->body);
}

// Returned before any request when a record has no type or no client.
Error notSendable() {
  return Error(ErrorKind::Invalid, "record without type or session");
}

} // namespace

bool isBodyField(std::string_view key, std::string_view externalIdField) {
  // Excluded from every body are the attributes, the Id, the key that names the external id field
  // and the field it names. If "ExtKey" names "Code__c", then "Code__c" is also left out.
  const bool reserved = key == kAttributesKey || key == kIdKey || key == kExternalIdFieldKey ||
                        key == externalIdField;
  return !reserved && std::find(kBlacklistedUpdateFields.begin(), kBlacklistedUpdateFields.end(),
                                key) == kBlacklistedUpdateFields.end();
}

// The fields are moved into a freshly allocated map held through a shared pointer.
SObject::SObject(std::shared_ptr<Client> client, ValueMap fields)
    : client_(std::move(client)), fields_(std::make_shared<ValueMap>(std::move(fields))) {}

SObject SObject::fromFields(ValueMap fields) {
  return SObject(nullptr, std::move(fields));
}

SObject& SObject::set(std::string_view key, Value value) {
  // insert_or_assign replaces an existing value under the same key.
  fields_->insert_or_assign(std::string(key), std::move(value));
  return *this;
}

SObject& SObject::remove(std::string_view key) {
  // Removing a key that is absent does nothing.
  if (const auto it = fields_->find(key); it != fields_->end())
    fields_->erase(it);
  return *this;
}

Value SObject::field(std::string_view key) const {
  const auto it = fields_->find(key);
  // A missing key gives a default Value, not an error.
  return it == fields_->end() ? Value() : it->second;
}

std::string SObject::stringField(std::string_view key) const {
  return textEntry(*fields_, key);
}

std::string SObject::id() const {
  return stringField(kIdKey);
}

std::string SObject::type() const {
  const std::optional<SObjectAttributes> attributes = this->attributes();
  return attributes ? attributes->type : std::string();
}

// An id passed in takes precedence over the record's own Id; the type is always read from the
// record's attributes.
Result<void> SObject::get(std::optional<std::string_view> id) {
  const std::string typeName = type();
  if (typeName.empty() || !client_)
    return notSendable();
  const std::string recordId = id ? std::string(*id) : this->id();
  if (recordId.empty()) {
    client_->log({kTag, "object id not found."});
    return Error(ErrorKind::Invalid, "object id not found");
  }
  const std::string url = client_->makeUrl("sobjects/" + typeName + "/" + recordId);
  const Result<std::string> body = wholeBody(client_->httpRequest("GET", url));
  if (!body) {
    client_->log({kTag, "http request failed,", body.error().message()});
    return body.error();
  }
  Result<platform::json::Node> tree = platform::json::parse(*body);
  auto* object = tree ? std::get_if<platform::json::Node::Object>(&tree->value) : nullptr;
  if (object == nullptr) {
    const Error problem =
        tree ? Error(ErrorKind::Unreadable,
                     std::string("json: cannot decode ") + jsonKindName(*tree) + " into the record")
             : tree.error();
    client_->log({kTag, "json decode failed,", problem.message()});
    return problem;
  }
  // Fetched fields are merged into the record: fields the answer lacks are kept and fields it has
  // overwrite. Its attributes arrive as a map, which type() still reads.
  for (auto& [key, value] : mapFromObject(std::move(*object)))
    fields_->insert_or_assign(key, std::move(value));
  return {};
}

Result<void> SObject::create() {
  const std::string typeName = type();
  if (typeName.empty() || !client_)
    return notSendable();
  // makeCopy leaves out the attributes and Id, so neither goes in the body; the type travels in
  // the URL.
  Result<std::string> body = encodeBody(makeCopy());
  if (!body) {
    client_->log({kTag, "failed to convert sobject to json,", body.error().message()});
    return body.error();
  }
  // Always the data API: creating through the tooling API is not offered.
  const std::string url = client_->makeUrl("sobjects/" + typeName + "/");
  // A create sent twice may make two records.
  const Result<std::string> answer = wholeBody(
      client_->httpRequest("POST", url, std::move(body).value(), platform::Resend::IfNotSent));
  if (!answer) {
    client_->log({kTag, "failed to process http request,", answer.error().message()});
    return answer.error();
  }
  if (const Result<void> stored = setIdFromResponseData(*answer); !stored) {
    client_->log({kTag, "failed to parse response,", stored.error().message()});
    return stored.error();
  }
  return {};
}

Result<void> SObject::update() {
  const std::string typeName = type();
  if (typeName.empty() || !client_)
    return notSendable();
  const std::string recordId = id();
  if (recordId.empty())
    return Error(ErrorKind::Invalid, "record without id");
  Result<std::string> body = encodeBody(makeCopy());
  if (!body) {
    client_->log({kTag, "failed to convert sobject to json,", body.error().message()});
    return body.error();
  }
  const std::string url = client_->makeUrl("sobjects/" + typeName + "/" + recordId);
  // The raw response is kept here, unlike in create, so that bytesRead can be taken from it before
  // wholeBody checks it.
  const Result<platform::Response> answer =
      client_->httpRequest("PATCH", url, std::move(body).value());
  // The line shows the bytes of a body that broke off.
  const std::string bytesRead = platform::byteList(answer ? std::string_view(answer->body) : "");
  if (const Result<std::string> whole = wholeBody(answer); !whole) {
    client_->log(
        {kTag, "failed to process http request,", bytesRead, ",", whole.error().message()});
    return whole.error();
  }
  return {};
}

void SObject::setType(std::string_view typeName) {
  // A type set on a record whose attributes came from the server as a map starts with an empty
  // url, because only a local SObjectAttributes keeps its url.
  const auto it = fields_->find(kAttributesKey);
  const SObjectAttributes* local =
      it == fields_->end() ? nullptr : it->second.as<SObjectAttributes>();
  set(kAttributesKey, SObjectAttributes{std::string(typeName), local ? local->url : std::string()});
}

void SObject::setId(std::string_view id) {
  set(kIdKey, std::string(id));
}

std::optional<SObjectAttributes> SObject::attributes() const {
  const auto it = fields_->find(kAttributesKey);
  if (it == fields_->end())
    return std::nullopt;
  // attributes can be a local SObjectAttributes or the map decoded from a server answer, and both
  // are read into the same shape.
  if (const auto* local = it->second.as<SObjectAttributes>())
    return *local;
  if (const auto* map = it->second.as<ValueMap>())
    return SObjectAttributes{textEntry(*map, "type"), textEntry(*map, "url")};
  return std::nullopt;
}

std::string SObject::externalIdFieldName() const {
  return stringField(kExternalIdFieldKey);
}

ValueMap SObject::makeCopy() const {
  ValueMap copy;
  forEachBodyField([&](const std::string& key, const Value& value) {
    // Keys arrive in the order of the source map, so the end hint places each one without
    // searching.
    copy.emplace_hint(copy.end(), key, value);
  });
  return copy;
}

void SObject::forEachBodyField(
    const std::function<void(const std::string& key, const Value& value)>& use) const {
  // The name of the external id field is looked up once, before the loop, and an absent or
  // non-text value means no named field is excluded.
  const auto named = fields_->find(kExternalIdFieldKey);
  const std::string* externalIdText =
      named == fields_->end() ? nullptr : named->second.as<std::string>();
  const std::string_view externalIdField = externalIdText ? *externalIdText : std::string_view();
  for (const auto& [key, value] : *fields_)
    if (isBodyField(key, externalIdField))
      use(key, value);
}

Result<void> SObject::setIdFromResponseData(std::string_view responseData) {
  CreateResponse answer;
  if (const Result<void> decoded = platform::json::decode(responseData, answer); !decoded) {
    if (client_)
      client_->log({kTag, "failed to process response data,", decoded.error().message()});
    return decoded.error();
  }
  // success without an id, or an id without success, is treated as a refusal, and the record's Id
  // is left untouched.
  if (answer.success && !answer.id.empty()) {
    setId(answer.id);
    return {};
  }
  if (client_)
    client_->log({kTag, "unsuccessful"});
  return Error(ErrorKind::Refused, "request was unsuccessful");
}

} // namespace tallowmarsh
