#pragma once
// sObject Collections (API 42.0 and later): many records created, updated or read back
// in one request, each record with its own result.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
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

/// One field of an OutgoingRecord. The name is a view: it must outlive the request, as a
/// literal does.
struct OutgoingField {
  std::string_view name;
  Value value;
};

/// A field list holding `fields`, moved (a list built from an initializer list copies
/// every value), with room for `spare` more.
template <std::size_t N>
std::vector<OutgoingField> fieldList(OutgoingField (&&fields)[N], std::size_t spare = 0) {
  std::vector<OutgoingField> list;
  list.reserve(N + spare);
  std::move(std::begin(fields), std::end(fields), std::back_inserter(list));
  return list;
}

/// A record built only to be sent in a collection request: no session, no shared map,
/// so it is much cheaper to make than an SObject. Its body carries the fields as an
/// SObject's would: in ascending byte order of names, the later of two equal names,
/// the reserved and blacklisted names left out.
struct OutgoingRecord {
  std::string_view type; ///< a view, like the field names
  std::string id;        ///< the record an update names; a create sends none
  std::vector<OutgoingField> fields;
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

/// `createRecords` for records built only to be sent: the same request and results; the
/// new ids are in the results only.
platform::Result<std::vector<RecordResult>>
createOutgoing(Client& client, std::span<const OutgoingRecord> records, bool allOrNone = false);

/// `updateRecords` for records built only to be sent: the same request and results.
platform::Result<std::vector<RecordResult>>
updateOutgoing(Client& client, std::span<const OutgoingRecord> records, bool allOrNone = false);

/// Reads `fields` of the records of type `typeName` named by `ids`, in one request
/// (GET composite/sobjects/<type>?ids=...&fields=...): one entry per id in order, empty
/// for an id that names no record. A refused request or an answer that is not such a
/// list is an error. No ids: no request.
platform::Result<std::vector<std::optional<SObject>>>
retrieveRecords(Client& client, std::string_view typeName, const std::vector<std::string>& ids,
                const std::vector<std::string>& fields);

/// `retrieveRecords` of one field, without building records: one entry per id in order,
/// empty for an id that names no record, else the field's value (null when the record
/// does not hold it). The same request, errors and lines.
platform::Result<std::vector<std::optional<Value>>>
retrieveField(Client& client, std::string_view typeName, const std::vector<std::string>& ids,
              std::string_view field);

} // namespace tallowmarsh
