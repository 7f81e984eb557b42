#include "salesforce/record_index.hpp"

#include <algorithm>
#include <cstdint>

namespace salesforce {
namespace {

/// The text held under `field`, as a view into the record; empty when the field is
/// absent, null or not text.
std::string_view textField(const tallowmarsh::SObject& record, std::string_view field) {
  const tallowmarsh::ValueMap& fields = record.fields();
  const auto found = fields.find(field);
  if (found == fields.end())
    return {};
  const std::string* text = found->second.as<std::string>();
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

/// The number held under `field`, or none when it is absent, null or not a number.
std::optional<double> numberField(const tallowmarsh::SObject& record, std::string_view field) {
  const tallowmarsh::ValueMap& fields = record.fields();
  const auto found = fields.find(field);
  if (found == fields.end())
    return std::nullopt;
  if (const double* number = found->second.as<double>())
    return *number;
  if (const std::int64_t* whole = found->second.as<std::int64_t>())
    return static_cast<double>(*whole);
  return std::nullopt;
}

} // namespace

std::vector<LoadedRecord> keptRecords(const std::vector<tallowmarsh::SObject>& records,
                                      std::string_view externalIdField) {
  std::vector<LoadedRecord> kept;
  kept.reserve(records.size());
  for (const tallowmarsh::SObject& record : records)
    kept.push_back(
        {std::string(textField(record, "Id")), std::string(textField(record, externalIdField)),
         std::string(textField(record, "Categorie__c")), numberField(record, "Quantite__c")});
  return kept;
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
