/*
 * Implements the SObject handle over a map that all its copies share. The session is stored in
 * that map under the client key, and the object type under "attributes", either as a locally set
 * SObjectAttributes or as the map read back from JSON. Get, Create and Update each need a type and
 * a session. They build a URL through the session, send one HTTP request, and return this handle,
 * or the null handle after a logged line. Bodies come from makeCopy, which leaves out the
 * reserved, external id and blacklisted keys.
 */
#include "tallowmarsh/sobject.hpp"

#include <algorithm>

#include "platform/json_read.hpp"
#include "run_log.hpp"
#include "tallowmarsh/force.hpp"
#include "tallowmarsh/json_values.hpp"

namespace tallowmarsh {

namespace {

// Prefix of every log line written here.
constexpr std::string_view tag = "[tallowmarsh]";

// The answer to a create: {"id": "...", "success": true, ...}.
struct CreateResponse {
  std::string ID;
  bool Success = false;

  // Built once, on first use, as a function-local static; maps the JSON keys "id" and "success" to
  // the members that decode fills.
  static const platform::json::Fields<CreateResponse>& jsonFields() {
    static const platform::json::Fields<CreateResponse> fields{
        {"id", &CreateResponse::ID},
        {"success", &CreateResponse::Success},
    };
    return fields;
  }
};

// Exact, case-sensitive linear search over the 15 names, so "createddate" is not caught.
bool isBlacklisted(std::string_view key) {
  return std::find(BlacklistedUpdateFields.begin(), BlacklistedUpdateFields.end(), key) !=
         BlacklistedUpdateFields.end();
}

// Gives "" both when the key is absent and when its value is not text: an Id stored as an integer
// reads as "".
std::string textEntry(const ValueMap& map, std::string_view key) {
  const auto it = map.find(key);
  if (it == map.end())
    return {};
  const std::string* text = it->second.as<std::string>();
  return text != nullptr ? *text : std::string();
}

} // namespace

// The handle is non-null; client() stays null unless the given fields already hold a session under
// the client key.
SObject SObject::fromFields(ValueMap fields) {
  return SObject(std::make_shared<ValueMap>(std::move(fields)));
}

// Every copy of this handle sees the change, because they share one map.
SObject& SObject::Set(std::string_view key, Value value) {
  fields_->insert_or_assign(std::string(key), std::move(value));
  return *this;
}

Value SObject::InterfaceField(std::string_view key) const {
  const auto it = fields_->find(key);
  return it == fields_->end() ? Value() : it->second;
}

std::string SObject::StringField(std::string_view key) const {
  return textEntry(*fields_, key);
}

std::string SObject::ID() const {
  return StringField(idKey);
}

// Reads both attribute forms through AttributesField, so the type survives a Get that replaced the
// local attributes with the JSON map.
std::string SObject::Type() const {
  const std::optional<SObjectAttributes> attributes = AttributesField();
  return attributes ? attributes->Type : std::string();
}

// Returns the null handle without a log line when the type or session is missing. The response is
// merged: each returned key overwrites the local one, and local keys that are absent from the
// response are kept.
SObject SObject::Get(std::optional<std::string_view> id) {
  const std::string type = Type();
  const std::shared_ptr<Client> session = client();
  if (type.empty() || !session)
    return {};
  const std::string recordID = id ? std::string(*id) : ID();
  if (recordID.empty()) {
    flb::plainLine(tag, "object id not found.");
    return {};
  }
  const std::string url = session->makeURL("sobjects/" + type + "/" + recordID);
  const RequestResult response = session->httpRequest("GET", url);
  if (response.error) {
    flb::plainLine(tag, "http request failed,", *response.error);
    return {};
  }
  std::string problem;
  const std::optional<platform::json::Node> tree = platform::json::parse(response.body, &problem);
  // Only a JSON object is accepted; an array or a scalar gets a message naming its kind.
  const auto* object = tree ? std::get_if<platform::json::Node::Object>(&tree->value) : nullptr;
  if (object == nullptr) {
    if (tree)
      problem = std::string("json: cannot decode ") + jsonKindName(*tree) + " into the record";
    flb::plainLine(tag, "json decode failed,", problem);
    return {};
  }
  for (auto& [key, value] : mapFromObject(*object)) {
    fields_->insert_or_assign(key, std::move(value));
  }
  return *this;
}

// The new Id is stored only after setIDFromResponseData accepts the answer; a failure there is
// logged both there and here.
SObject SObject::Create() {
  const std::string type = Type();
  const std::shared_ptr<Client> session = client();
  if (type.empty() || !session)
    return {};
  Result<std::string> body = encodeBody(makeCopy());
  if (!body) {
    flb::plainLine(tag, "failed to convert sobject to json,", body.error());
    return {};
  }
  // Always the data API: creating through the tooling API is not offered.
  const std::string url = session->makeURL("sobjects/" + type + "/");
  const RequestResult response = session->httpRequest("POST", url, std::move(body.value()));
  if (response.error) {
    flb::plainLine(tag, "failed to process http request,", *response.error);
    return {};
  }
  if (const std::optional<Error> problem = setIDFromResponseData(response.body)) {
    flb::plainLine(tag, "failed to parse response,", *problem);
    return {};
  }
  return *this;
}

// An empty Id ends the call before any request. On success the response body is not read, and the
// tooling or data path follows the session's setting.
SObject SObject::Update() {
  const std::string type = Type();
  const std::shared_ptr<Client> session = client();
  if (type.empty() || !session)
    return {};
  const std::string id = ID();
  if (id.empty())
    return {};
  Result<std::string> body = encodeBody(makeCopy());
  if (!body) {
    flb::plainLine(tag, "failed to convert sobject to json,", body.error());
    return {};
  }
  const std::string_view resource = session->useToolingAPI() ? "tooling/sobjects/" : "sobjects/";
  const std::string url = session->makeURL(std::string(resource) + type + "/" + id);
  const RequestResult response = session->httpRequest("PATCH", url, std::move(body.value()));
  if (response.error) {
    flb::plainLine(tag, "failed to process http request,", flb::Bytes{response.body}, ",",
                   *response.error);
    return {};
  }
  return *this;
}

// Keeps the earlier url only when the attributes are in local form; after a Get stored them as a
// map, the url becomes empty.
void SObject::setType(std::string_view typeName) {
  const auto it = fields_->find(attributesKey);
  const SObjectAttributes* local =
      it == fields_->end() ? nullptr : it->second.as<SObjectAttributes>();
  Set(attributesKey, SObjectAttributes{std::string(typeName), local ? local->URL : std::string()});
}

void SObject::setID(std::string_view id) {
  Set(idKey, std::string(id));
}

void SObject::setClient(std::shared_ptr<Client> client) {
  Set(clientKey, std::move(client));
}

// Null when the key is absent or holds something other than a session.
std::shared_ptr<Client> SObject::client() const {
  const auto it = fields_->find(clientKey);
  if (it == fields_->end())
    return nullptr;
  const auto* session = it->second.as<std::shared_ptr<Client>>();
  return session != nullptr ? *session : nullptr;
}

std::optional<SObjectAttributes> SObject::AttributesField() const {
  const auto it = fields_->find(attributesKey);
  if (it == fields_->end())
    return std::nullopt;
  if (const auto* local = it->second.as<SObjectAttributes>())
    return *local;
  if (const auto* map = it->second.as<ValueMap>()) {
    return SObjectAttributes{textEntry(*map, "type"), textEntry(*map, "url")};
  }
  return std::nullopt;
}

std::string SObject::ExternalIDFieldName() const {
  return StringField(externalIDFieldKey);
}

// Example: {Id, Name, CreatedDate, ExternalIDField:"Ext__c", Ext__c:"42", attributes} yields
// {Name}. Keys arrive in ascending order, so the hint at end() fits every insertion.
ValueMap SObject::makeCopy() const {
  const std::string externalIDField = ExternalIDFieldName();
  ValueMap copy;
  for (const auto& [key, value] : *fields_) {
    const bool reserved = key == clientKey || key == attributesKey || key == idKey ||
                          key == externalIDFieldKey || key == externalIDField;
    if (!reserved && !isBlacklisted(key))
      copy.emplace_hint(copy.end(), key, value);
  }
  return copy;
}

// Success needs both "success": true and a non-empty id; either one alone gives the generic error.
std::optional<Error> SObject::setIDFromResponseData(std::string_view respData) {
  CreateResponse answer;
  const platform::json::DecodeResult decoded = platform::json::decode(respData, answer);
  if (!decoded.ok()) {
    Error problem(decoded.error);
    flb::plainLine(tag, "failed to process response data,", problem);
    return problem;
  }
  if (answer.Success && !answer.ID.empty()) {
    setID(answer.ID);
    return std::nullopt;
  }
  flb::plainLine(tag, "unsuccessful");
  return Error("request was unsuccessful");
}

} // namespace tallowmarsh
