#include "salesforce/org_check.hpp"

#include <algorithm>

#include "inventory/inventory.hpp"
#include "platform/text.hpp"
#include "salesforce/firewalls.hpp"
#include "salesforce/session.hpp"
#include "salesforce/subscriptions.hpp"

namespace salesforce {

using platform::Error;
using platform::Result;

namespace {

/// The names of `written` that `fields` lacks, added to it. SOQL reads names without
/// case, and refuses a field selected twice.
void addWritten(std::vector<std::string>& fields,
                const std::vector<tallowmarsh::OutgoingField>& written) {
  for (const tallowmarsh::OutgoingField& field : written)
    if (std::none_of(fields.begin(), fields.end(), [&](const std::string& listed) {
          return platform::equalsIgnoringCase(listed, field.name);
        }))
      fields.emplace_back(field.name);
}

/// The column that an INVALID_FIELD refusal names ("No such column 'X' on entity ..."),
/// or "" when it names none.
std::string missingColumn(const Error& error) {
  constexpr std::string_view kLead = "No such column '";
  if (error.code() != "INVALID_FIELD")
    return {};
  const std::string& message = error.peerMessage();
  const std::size_t start = message.find(kLead);
  if (start == std::string::npos)
    return {};
  const std::size_t begin = start + kLead.size();
  const std::size_t end = message.find('\'', begin);
  return end == std::string::npos ? std::string() : message.substr(begin, end - begin);
}

} // namespace

std::vector<std::string> fieldsUsed(std::string_view object) {
  std::vector<std::string> fields;
  if (object == kFirewallObject) {
    fields.assign(kFirewallFieldsLoaded.begin(), kFirewallFieldsLoaded.end());
    addWritten(fields, firewallFields(inventory::Firewall{}));
  } else {
    fields.assign(kSubscriptionFieldsLoaded.begin(), kSubscriptionFieldsLoaded.end());
    addWritten(fields, subscriptionFields(inventory::Tenant{}, Category::Server));
  }
  return fields;
}

FieldsCheck checkFields(tallowmarsh::Client& client, std::string_view object,
                        std::vector<std::string> fields) {
  FieldsCheck check;
  while (!fields.empty()) {
    const std::string soql =
        "SELECT " + platform::commaSeparated(fields) + " FROM " + std::string(object) + " LIMIT 1";
    const Result<tallowmarsh::QueryRows> read = client.queryFields(soql, {});
    if (read)
      return check;
    const std::string column = missingColumn(read.error());
    // Salesforce echoes the name as the query wrote it; any other answer ends the check,
    // so that a refusal naming no field of the list cannot repeat the same query.
    const auto named = std::find_if(fields.begin(), fields.end(), [&](const std::string& field) {
      return !column.empty() && platform::equalsIgnoringCase(field, column);
    });
    if (named == fields.end()) {
      check.failure = read.error();
      return check;
    }
    check.missing.push_back(*named);
    fields.erase(named);
  }
  return check;
}

Result<void> checkAccount(tallowmarsh::Client& client, std::string_view accountId) {
  const Result<platform::Response> answer =
      client.httpRequest("GET", client.makeUrl("sobjects/Account/" + std::string(accountId)));
  if (!answer)
    return answer.error();
  if (answer->outcome == platform::Response::Outcome::BrokenBody)
    return Error(platform::ErrorKind::Transport, answer->error);
  return {};
}

} // namespace salesforce
