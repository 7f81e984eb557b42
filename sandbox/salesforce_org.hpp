#pragma once
// A small Salesforce organisation held in memory: the SOAP login, sessions, and
// the two custom objects of the inventory with SOQL queries, create, update and
// read, answering as the REST data API does.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/exchange.hpp"
#include "sandbox/json.hpp"
#include "sandbox/org_schema.hpp"
#include "sandbox/scenario.hpp"

namespace sandbox {

class SalesforceOrg {
public:
  /// Starts from the state file when it exists, else from the scenario's records.
  /// An empty `statePath` keeps everything in memory. Throws on a bad state or record.
  SalesforceOrg(const SalesforceAccount& account, std::string statePath);

  /// POST /services/Soap/u/{version}: a loginResponse envelope, or a SOAP fault.
  Reply login(std::string_view version, std::string_view envelope);
  /// A new session id, as a login gives.
  std::string openSession();
  /// The base URL that logins give for the REST calls.
  std::string instanceUrl() const;
  /// Whether an Authorization header carries a live session, counting one call on it:
  /// with `sessionExpiresAfterCalls` N, a session serves N calls and then expires.
  bool useSession(std::string_view authorization);
  /// Counts one call of the data API and gives the `Sforce-Limit-Info` value that its
  /// answer carries, as Salesforce does on every REST answer: "api-usage=N/M", N the calls
  /// of the last 24 hours, this one included.
  std::string countApiCall();

  Reply query(std::string_view version, std::string_view soql);
  Reply queryMore(std::string_view version, std::string_view locator);
  Reply create(std::string_view type, std::string_view body);
  Reply update(std::string_view type, std::string_view id, std::string_view body);
  Reply read(std::string_view version, std::string_view type, std::string_view id);

  /// sObject Collections: POST and PATCH /composite/sobjects with {"allOrNone", "records"}
  /// (at most 200, each with attributes.type; an update names its record by "id"),
  /// answered with one result per record in request order.
  Reply createCollection(std::string_view body);
  Reply updateCollection(std::string_view body);
  /// GET /composite/sobjects/<type>?ids=a,b&fields=Name: the records in the order of
  /// `ids`, null for an id that names none.
  Reply retrieveCollection(std::string_view version, std::string_view type, const std::string& ids,
                           const std::string& fieldList);

  /// A copy of every record, by object type.
  std::vector<ObjectRecords> snapshot() const;

private:
  struct Cursor {
    std::vector<Json> rows;
  };
  Reply queryPage(std::string_view version, const std::string& locator, std::size_t offset);
  /// The field of that API name (compared without case) as this org has it: null when
  /// the schema lacks it or the scenario removed it from the org.
  const FieldSchema* orgField(const ObjectSchema& schema, std::string_view name) const;
  /// Id, Name and every custom field of the object that this org has.
  std::vector<std::string> orgFields(const ObjectSchema& schema) const;
  void save() const;
  void loadState();
  void loadScenarioRecords(const Json& records);
  /// The record of that type with that id (18 characters, or the 15 of its case-sensitive
  /// form); null when there is none. The lock is held by the caller, as below.
  StoredRecord* find(std::string_view type, std::string_view id);
  /// `input`'s fields written over `fields` as the org stores them, or why the record is
  /// refused: one of its fields, or a refusal rule of the scenario.
  /// `input` is an object, `fields` the object of the record's fields.
  std::optional<RecordError> applyWrite(const ObjectSchema& schema, const Json& input,
                                        Json& fields) const;
  /// A new record with the next id and Name of its object.
  StoredRecord& insert(const ObjectSchema& schema, Json fields);
  StoredRecord& add(const std::string& type, StoredRecord record);

  SalesforceAccount account_;
  std::string statePath_;
  mutable std::mutex mutex_;
  std::map<std::string, ObjectRecords> objects_;
  std::map<std::string, int> counters_;
  /// Every record's place: its object type and its position among that type's records.
  std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> recordIndex_;
  std::map<std::string, int, std::less<>> sessionCalls_; ///< calls made on each session
  std::map<std::string, Cursor> cursors_;
  int nextCursor_ = 1;
  std::int64_t apiUsed_ = 0;
};

/// The user that every login of the org logs in as.
inline constexpr std::string_view kIntegrationUserId = "0057Q000003BcDeQAK";

/// Salesforce's REST error body: [{"message":..., "errorCode":..., "fields":[...]}].
Reply salesforceError(int status, std::string_view errorCode, std::string_view message,
                      std::vector<std::string> fields = {});
/// 404 NOT_FOUND "The requested resource does not exist".
Reply notFound();
/// 401 [{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}].
Reply invalidSession();

/// The records as a readable table, one block per object type.
std::string recordsTable(const std::vector<ObjectRecords>& objects);

} // namespace sandbox
