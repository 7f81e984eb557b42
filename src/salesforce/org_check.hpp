#pragma once
// What a check of the settings asks the org, writing nothing: that every field a run
// reads or writes can be read on its object, and that the default account exists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "tallowmarsh/client.hpp"

namespace salesforce {

/// Every field of `object` (kSubscriptionObject or kFirewallObject) that a run loads or
/// writes: those it loads first, in the order of its query, then those it only writes.
std::vector<std::string> fieldsUsed(std::string_view object);

/// What reading `fields` of an object found.
struct FieldsCheck {
  /// The fields that the object lacks (or that the user may not see), in query order.
  std::vector<std::string> missing;
  /// A failure other than a missing field: the object cannot be read at all, or the
  /// request failed. The fields not yet named missing are then unknown.
  std::optional<platform::Error> failure;
};

/// Reads one record of `object` with `fields`: "SELECT <fields> FROM <object> LIMIT 1".
/// Salesforce names one unknown field per refusal (INVALID_FIELD, "No such column
/// 'X'"), so the query is sent again without it until it passes or fails otherwise: one
/// check names every missing field.
FieldsCheck checkFields(tallowmarsh::Client& client, std::string_view object,
                        std::vector<std::string> fields);

/// Whether the Account `accountId` (a Salesforce id, its form checked at start-up) exists:
/// GET sobjects/Account/<id>. Else the error: a Refused one with status 404 and code
/// NOT_FOUND when the org has no such account (or the user may not see it).
platform::Result<void> checkAccount(tallowmarsh::Client& client, std::string_view accountId);

} // namespace salesforce
