#include "salesforce/record_index.hpp"

#include <algorithm>
#include <cstdint>

namespace salesforce {
namespace {

/// The text of a value, moved out; empty when it is null or not text.
std::string takeText(tallowmarsh::Value& value) {
  std::string* text = value.as<std::string>();
  return text != nullptr ? std::move(*text) : std::string();
}

/// The number of a value, or none when it is null or not a number.
std::optional<double> numberOf(const tallowmarsh::Value& value) {
  if (const double* number = value.as<double>())
    return *number;
  if (const std::int64_t* whole = value.as<std::int64_t>())
    return static_cast<double>(*whole);
  return std::nullopt;
}

} // namespace

KeptFields keptFields(std::string_view externalIdField) {
  return {"Id", externalIdField, "Compte__c", "Categorie__c", "Quantite__c"};
}

LoadedRecord keptRecord(std::vector<tallowmarsh::Value>& row) {
  return {takeText(row[0]), takeText(row[1]), takeText(row[2]), takeText(row[3]), numberOf(row[4])};
}

RecordIndex::RecordIndex(const std::vector<LoadedRecord>& records) {
  entries_.reserve(records.size());
  for (const LoadedRecord& record : records)
    entries_.push_back({record.externalId, &record});
  // Stable: the records of one external id keep the order of the list.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.externalId < b.externalId; });
}

std::span<const RecordIndex::Entry> RecordIndex::find(std::string_view externalId) const {
  const auto [first, last] =
      std::equal_range(entries_.begin(), entries_.end(), Entry{externalId, nullptr},
                       [](const Entry& a, const Entry& b) { return a.externalId < b.externalId; });
  return {first, last};
}

} // namespace salesforce
