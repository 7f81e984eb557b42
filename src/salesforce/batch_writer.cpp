#include "salesforce/batch_writer.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "salesforce/firewalls.hpp"
#include "salesforce/subscriptions.hpp"
#include "tallowmarsh/collections.hpp"

namespace salesforce {

using platform::Result;
using tallowmarsh::OutgoingRecord;

namespace {

/// One record of a step: its owner (the tenant's or firewall's place in the plan), how
/// to build it, and where what Salesforce did with it goes. An update without a record
/// id is refused without a request, as it is when sent alone.
struct PendingRecord {
  std::size_t owner;
  std::function<OutgoingRecord()> build;
  RecordOutcome* outcome;
  bool sendable = true;
};

using Batch = std::vector<const PendingRecord*>;

/// A new record of `object` holding `fields` and the account it belongs to, placed so
/// that fields listed in name order stay so.
OutgoingRecord inAccount(std::vector<tallowmarsh::OutgoingField> fields, std::string_view object,
                         std::string_view accountId) {
  const auto place =
      std::upper_bound(fields.begin(), fields.end(), std::string_view("Compte__c"),
                       [](std::string_view name, const tallowmarsh::OutgoingField& field) {
                         return name < field.name;
                       });
  fields.insert(place, {"Compte__c", accountId});
  return {object, {}, std::move(fields)};
}

std::vector<OutgoingRecord> built(const Batch& batch) {
  std::vector<OutgoingRecord> records;
  records.reserve(batch.size());
  for (const PendingRecord* record : batch)
    records.push_back(record->build());
  return records;
}

/// Notes in `outcome` what became of the `i`-th record of a write request: its own
/// result, or the refusal of the whole request.
void noteWrite(RecordOutcome& outcome,
               const Result<std::vector<tallowmarsh::RecordResult>>& results, std::size_t i) {
  outcome.written = results && (*results)[i].success;
  if (!results)
    outcome.failure = writeFailure(results.error());
  else if (!outcome.written)
    outcome.failure = writeFailure((*results)[i]);
}

void sendUpdates(tallowmarsh::Client& client, const Batch& batch) {
  const Result<std::vector<tallowmarsh::RecordResult>> results =
      tallowmarsh::updateOutgoing(client, built(batch));
  for (std::size_t i = 0; i < batch.size(); ++i)
    noteWrite(*batch[i]->outcome, results, i);
}

void sendCreates(tallowmarsh::Client& client, const Batch& batch) {
  const Result<std::vector<tallowmarsh::RecordResult>> results =
      tallowmarsh::createOutgoing(client, built(batch));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    RecordOutcome& outcome = *batch[i]->outcome;
    noteWrite(outcome, results, i);
    outcome.id = outcome.written ? (*results)[i].id : std::string();
  }
}

void readNames(tallowmarsh::Client& client, std::string_view object, const Batch& batch) {
  std::vector<std::string> ids;
  ids.reserve(batch.size());
  for (const PendingRecord* record : batch)
    ids.push_back(record->outcome->id);
  Result<std::vector<std::optional<tallowmarsh::Value>>> read =
      tallowmarsh::retrieveField(client, object, ids, "Name");
  for (std::size_t i = 0; i < batch.size(); ++i) {
    RecordOutcome& outcome = *batch[i]->outcome;
    if (!read) {
      outcome.failure = writeFailure(read.error());
      continue;
    }
    if (!(*read)[i]) {
      outcome.failure = WriteFailure{"", "aucun enregistrement ne porte l'Id " + outcome.id, false};
      continue;
    }
    std::string* name = (*read)[i]->as<std::string>();
    outcome.name = name != nullptr ? std::move(*name) : std::string();
    if (outcome.name.empty())
      outcome.failure = emptyName();
  }
}

bool notWritten(const RecordOutcome& outcome) {
  return !outcome.written;
}

bool nameMissing(const RecordOutcome& outcome) {
  return outcome.name.empty();
}

bool isStop(const RecordOutcome& outcome) {
  return outcome.failure && outcome.failure->interrupted;
}

/// The steps of one object's writes, the owners whose writes were refused, and whether a
/// stop signal ended them.
class Steps {
public:
  Steps(std::size_t batchSize, std::size_t owners, bool stopped)
      : batchSize_(batchSize), refused_(owners, false), stopped_(stopped) {}

  bool stopped() const { return stopped_; }

  /// Sends `records` in batches through `send`, in order, and notes the owners whose
  /// outcome is `refused`. An owner refused in an earlier step sends nothing more, as one
  /// request per record would send nothing more for it; the other owners go on. After a
  /// stop signal nothing is sent: the records left are marked not sent.
  void run(const std::vector<PendingRecord>& records, const std::function<void(const Batch&)>& send,
           bool (*refused)(const RecordOutcome&), WriteProgress* progress = nullptr) {
    const std::vector<bool> refusedBefore = refused_;
    Batch batch;
    const auto flush = [&] {
      if (batch.empty())
        return;
      send(batch);
      if (progress != nullptr)
        progress->sent(batch.size());
      for (const PendingRecord* record : batch) {
        if (refused(*record->outcome))
          refused_[record->owner] = true;
        stopped_ = stopped_ || isStop(*record->outcome);
      }
      batch.clear();
    };
    for (const PendingRecord& record : records) {
      if (refusedBefore[record.owner])
        continue;
      if (stopped_) {
        record.outcome->failure = stoppedBeforeSending();
      } else if (!record.sendable) {
        refused_[record.owner] = true;
        record.outcome->failure = withoutRecordId();
      } else {
        batch.push_back(&record);
        if (batch.size() == batchSize_)
          flush();
      }
    }
    flush();
  }

  /// Updates, then creates, then the Names of the created records.
  void writeAll(tallowmarsh::Client& client, std::string_view object,
                const std::vector<PendingRecord>& updates,
                const std::vector<PendingRecord>& creates, WriteProgress& progress) {
    run(
        updates, [&](const Batch& batch) { sendUpdates(client, batch); }, notWritten, &progress);
    run(
        creates, [&](const Batch& batch) { sendCreates(client, batch); }, notWritten, &progress);
    run(
        creates, [&](const Batch& batch) { readNames(client, object, batch); }, nameMissing);
  }

private:
  std::size_t batchSize_;
  std::vector<bool> refused_;
  bool stopped_;
};

/// The subscription records; returns whether a stop signal ended the writes.
bool writeSubscriptions(tallowmarsh::Client& client, const WritePlan& plan, std::size_t batchSize,
                        std::vector<PushResult>& pushes, WriteProgress& progress) {
  std::vector<TenantOutcome> outcomes(plan.tenants.size());
  std::vector<PendingRecord> updates;
  std::vector<PendingRecord> creates;
  for (std::size_t owner = 0; owner < plan.tenants.size(); ++owner) {
    const TenantPlan& tenant = plan.tenants[owner];
    if (!tenant.writes())
      continue;
    for (const Category category : kCategories) {
      const SubscriptionPlan& record = tenant.record(category);
      RecordOutcome* outcome = &outcomes[owner].of(category);
      if (record.write == RecordWrite::Update) {
        updates.push_back({owner,
                           [&tenant, &record, category] {
                             return OutgoingRecord{kSubscriptionObject, std::string(record.id()),
                                                   subscriptionFields(*tenant.tenant, category)};
                           },
                           outcome, !record.id().empty()});
      } else {
        creates.push_back({owner,
                           [&tenant, &plan, category] {
                             return inAccount(subscriptionFields(*tenant.tenant, category),
                                              kSubscriptionObject, plan.accountOf(tenant.account));
                           },
                           outcome});
      }
    }
  }
  Steps steps(batchSize, plan.tenants.size(), false);
  steps.writeAll(client, kSubscriptionObject, updates, creates, progress);
  for (std::size_t owner = 0; owner < plan.tenants.size(); ++owner)
    if (plan.tenants[owner].writes())
      pushes[owner] = tenantVerdict(plan.tenants[owner], outcomes[owner]);
  return steps.stopped();
}

void writeFirewalls(tallowmarsh::Client& client, const WritePlan& plan, std::size_t batchSize,
                    bool stopped, std::vector<PushResult>& pushes, WriteProgress& progress) {
  std::vector<RecordOutcome> outcomes(plan.firewalls.size());
  std::vector<PendingRecord> updates;
  std::vector<PendingRecord> creates;
  for (std::size_t owner = 0; owner < plan.firewalls.size(); ++owner) {
    const FirewallPlan& firewall = plan.firewalls[owner];
    if (firewall.write == RecordWrite::Update) {
      updates.push_back({owner,
                         [&firewall] {
                           return OutgoingRecord{kFirewallObject, std::string(firewall.id()),
                                                 firewallFields(*firewall.firewall)};
                         },
                         &outcomes[owner], !firewall.id().empty()});
    } else {
      creates.push_back({owner,
                         [&firewall, &plan] {
                           return inAccount(firewallFields(*firewall.firewall), kFirewallObject,
                                            plan.accountOf(firewall.account));
                         },
                         &outcomes[owner]});
    }
  }
  Steps steps(batchSize, plan.firewalls.size(), stopped);
  steps.writeAll(client, kFirewallObject, updates, creates, progress);
  for (std::size_t owner = 0; owner < plan.firewalls.size(); ++owner)
    pushes[owner] = firewallVerdict(plan.firewalls[owner], outcomes[owner]);
}

} // namespace

WriteResult writePlanInBatches(tallowmarsh::Client& client, const WritePlan& plan,
                               std::size_t batchSize, WriteProgress& progress) {
  WriteResult result{std::vector<PushResult>(plan.tenants.size()),
                     std::vector<PushResult>(plan.firewalls.size())};
  const bool stopped = writeSubscriptions(client, plan, batchSize, result.tenants, progress);
  writeFirewalls(client, plan, batchSize, stopped, result.firewalls, progress);
  return result;
}

} // namespace salesforce
