#pragma once
// The loaded records of one object, kept small and looked up by external id without
// scanning the list.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowmarsh/value.hpp"

namespace salesforce {

/// What a run keeps of a loaded record: the fields that matching and a dry run read.
/// A large org has thousands; the whole record would weigh several times more.
struct LoadedRecord {
  std::string id;
  std::string externalId;
  std::string account;            ///< "Compte__c"
  std::string category;           ///< "Categorie__c"
  std::optional<double> quantity; ///< "Quantite__c", when loaded and a number
};

/// The fields a record is kept from, in the order `keptRecord` reads them: "Id", the
/// external id field, "Compte__c", "Categorie__c" and "Quantite__c".
using KeptFields = std::array<std::string_view, 5>;
KeptFields keptFields(std::string_view externalIdField);

/// What is kept of a record from the values of its `keptFields` (its texts are moved
/// out): a field that is absent or not text gives an empty text, one that is not a
/// number no quantity.
LoadedRecord keptRecord(std::vector<tallowmarsh::Value>& row);

/// An index of records by their external id, built once. It points into the records,
/// which must outlive it and stay unchanged.
class RecordIndex {
public:
  /// One indexed record and the external id it is filed under.
  struct Entry {
    std::string_view externalId;
    const LoadedRecord* record;
  };

  /// Indexes `records` by external id, compared byte for byte.
  explicit RecordIndex(const std::vector<LoadedRecord>& records);

  /// The records filed under `externalId`, in the order of the list they came from, so
  /// that `front()` is the first match and `back()` the last.
  std::span<const Entry> find(std::string_view externalId) const;

private:
  std::vector<Entry> entries_; ///< by external id, then list order
};

} // namespace salesforce
