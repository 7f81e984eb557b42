#pragma once
// sObject Collections (API 42.0 and later): many records created, updated or read back
// in one request, each record with its own result.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_read.hpp"
#include "platform/result.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/record.hpp"

namespace tallowmarsh {

/// The most records one create or update request may carry.
inline constexpr std::size_t kCollectionLimit = 200;

/// Why Salesforce refused one record.
struct RecordError {
  std::string statusCode; ///< "FIELD_CUSTOM_VALIDATION_EXCEPTION"...
  std::string message;
  std::vector<std::string> fields;

  static const platform::json::Fields<RecordError>& jsonFields();
};

/// What became of one record of a collection request.
struct RecordResult {
  std::string id; ///< the record's id; empty when refused
  bool success = false;
  std::vector<RecordError> errors;

  static const platform::json::Fields<RecordResult>& jsonFields();
};

/// Whether the session's API version offers the collection requests (42.0 or later).
bool offersCollections(const Client& client);

/// Creates `records` in one request (POST composite/sobjects), each with the fields its
/// single create would send, and stores each new id in its record. One result per record
/// in request order; with `allOrNone` false, a refused record leaves the others written.
/// More than kCollectionLimit records, a record without type or session, a refused
/// request or an answer without one result per record is an error. No records: no request.
/// The request is sent again only when it cannot have reached Salesforce, or after a 429.
platform::Result<std::vector<RecordResult>>
createRecords(Client& client, const std::vector<SObject>& records, bool allOrNone = false);

/// Updates `records`, each named by its "Id", in one request (PATCH composite/sobjects),
/// with the fields its single update would send. Results and errors as for createRecords.
platform::Result<std::vector<RecordResult>>
updateRecords(Client& client, const std::vector<SObject>& records, bool allOrNone = false);

/// Reads `fields` of the records of type `typeName` named by `ids`, in one request
/// (GET composite/sobjects/<type>?ids=...&fields=...): one entry per id in order, empty
/// for an id that names no record. A refused request or an answer that is not such a
/// list is an error. No ids: no request.
platform::Result<std::vector<std::optional<SObject>>>
retrieveRecords(Client& client, std::string_view typeName, const std::vector<std::string>& ids,
                const std::vector<std::string>& fields);

} // namespace tallowmarsh
