#pragma once
// The loaded records of one object, looked up by external id without scanning the list.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tallowmarsh/record.hpp"

namespace salesforce {

/// The text held under `field`, as a view into the record; empty when the field is
/// absent, null or not text. Valid while the record lives.
std::string_view textField(const tallowmarsh::SObject& record, std::string_view field);

/// The number held under `field`, or none when it is absent, null or not a number.
std::optional<double> numberField(const tallowmarsh::SObject& record, std::string_view field);

/// An index of records by the text of their external id field, built once. It points
/// into the records, which must outlive it and stay unchanged.
class RecordIndex {
public:
  /// One indexed record and the external id it is filed under.
  struct Entry {
    std::string_view externalId;
    const tallowmarsh::SObject* record;
  };

  /// Indexes `records` by `externalIdField` (compared byte for byte; a record without
  /// the field, or with a value that is not text, is filed under the empty text).
  RecordIndex(const std::vector<tallowmarsh::SObject>& records, std::string_view externalIdField);

  /// The records filed under `externalId`, in the order of the list they came from, so
  /// that `front()` is the first match and `back()` the last.
  std::span<const Entry> find(std::string_view externalId) const;

private:
  std::vector<Entry> entries_; ///< by external id, then list order
};

} // namespace salesforce
