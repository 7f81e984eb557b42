/*
 * Writes a plan's subscription records and then its firewall records to Salesforce, in batches of
 * at most batchSize records per request. For each object, the records are gathered as pending
 * records tagged with their owner's place in the plan, and each builds its fields only when its
 * batch is sent. Steps then sends the updates, then the creates, then reads back the Names of the
 * created records, each step in owner order. A refusal stops the sending after its owner, in that
 * step and in later ones. Verdicts are then taken owner by owner up to the first refused one, and
 * the first failing verdict ends the write.
 */
#include "salesforce/batch_writer.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "salesforce/firewalls.hpp"
#include "salesforce/subscriptions.hpp"
#include "tallowmarsh/collections.hpp"

namespace salesforce {

using platform::Result;
using tallowmarsh::OutgoingRecord;

namespace {

// Means no owner is refused yet. As the largest size_t, std::min with any owner replaces it, and
// the verdict loops' bound owner <= firstRefused then covers every owner.
constexpr std::size_t kNoRefusal = std::numeric_limits<std::size_t>::max();

/// One record of a step: its owner (the tenant's or firewall's place in the plan), how
/// to build it, and where what Salesforce did with it goes. An update without a record
/// id is refused without a request, as it is when sent alone.
struct PendingRecord {
  std::size_t owner;
  // Called only when the record's batch goes out. The lambdas hold references into the plan, which
  // must outlive the steps.
  std::function<OutgoingRecord()> build;
  RecordOutcome* outcome;
  // False for an update whose record id is empty: Steps counts its owner as refused and does not
  // send it.
  bool sendable = true;
};

using Batch = std::vector<const PendingRecord*>;

/// A new record of `object` holding `fields` and the account it belongs to, placed so
/// that fields listed in name order stay so.
OutgoingRecord inAccount(std::vector<tallowmarsh::OutgoingField> fields, std::string_view object,
                         std::string_view accountId) {
  // upper_bound places Compte__c after any field already of that name and before the first name
  // above it. For fields Alpha and Zeta, it lands between them.
  const auto place =
      std::upper_bound(fields.begin(), fields.end(), std::string_view("Compte__c"),
                       [](std::string_view name, const tallowmarsh::OutgoingField& field) {
                         return name < field.name;
                       });
  fields.insert(place, {"Compte__c", accountId});
  // The empty second member leaves the new record without a record id.
  return {object, {}, std::move(fields)};
}

std::vector<OutgoingRecord> built(const Batch& batch) {
  std::vector<OutgoingRecord> records;
  records.reserve(batch.size());
  for (const PendingRecord* record : batch)
    records.push_back(record->build());
  return records;
}

void sendUpdates(tallowmarsh::Client& client, const Batch& batch) {
  const Result<std::vector<tallowmarsh::RecordResult>> results =
      tallowmarsh::updateOutgoing(client, built(batch));
  // A failed request marks every record of the batch as unwritten. Otherwise each record takes its
  // own result by position.
  for (std::size_t i = 0; i < batch.size(); ++i)
    batch[i]->outcome->written = results && (*results)[i].success;
}

void sendCreates(tallowmarsh::Client& client, const Batch& batch) {
  const Result<std::vector<tallowmarsh::RecordResult>> results =
      tallowmarsh::createOutgoing(client, built(batch));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    RecordOutcome& outcome = *batch[i]->outcome;
    outcome.written = results && (*results)[i].success;
    // The new id is kept only for a written record, and readNames later asks for the Names by
    // these ids.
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
    // A failed read, a missing value, or a value that as<std::string>() gives no string for leaves
    // the Name empty. The names step counts an empty Name as a refusal of that owner.
    std::string* name = read && (*read)[i] ? (*read)[i]->as<std::string>() : nullptr;
    batch[i]->outcome->name = name != nullptr ? std::move(*name) : std::string();
  }
}

bool notWritten(const RecordOutcome& outcome) {
  return !outcome.written;
}

bool nameMissing(const RecordOutcome& outcome) {
  return outcome.name.empty();
}

/// The steps of one object's writes, and the first owner whose writes were refused.
class Steps {
public:
  // With a batch size of zero, a batch's size never matches after a push, so all of a step's
  // records go out in the final flush.
  explicit Steps(std::size_t batchSize) : batchSize_(batchSize) {}

  std::size_t firstRefused() const { return firstRefused_; }

  /// Sends `records` in batches through `send`, in order, and notes the owners whose
  /// outcome is `refused`. Owners refused in an earlier step, and owners after a
  /// refusal, send nothing; the refused owner's other records still go, as one request
  /// per record would send them.
  void run(const std::vector<PendingRecord>& records, const std::function<void(const Batch&)>& send,
           bool (*refused)(const RecordOutcome&)) {
    // The refusals of earlier steps, read before this step starts: owners at or past that point
    // send nothing in this step.
    const std::size_t refusedBefore = firstRefused_;
    Batch batch;
    const auto flush = [&] {
      if (batch.empty())
        return;
      send(batch);
      // A refusal is known only once its batch returns, so owners after it in the same batch were
      // already sent. min keeps the earliest refused owner.
      for (const PendingRecord* record : batch)
        if (refused(*record->outcome))
          firstRefused_ = std::min(firstRefused_, record->owner);
      batch.clear();
    };
    for (const PendingRecord& record : records) {
      // Records arrive in owner order. If owner 3 is refused, owner 3's other records still go,
      // and the first record of owner 4 ends the step.
      if (record.owner >= refusedBefore || record.owner > firstRefused_)
        break;
      if (!record.sendable) {
        firstRefused_ = std::min(firstRefused_, record.owner);
        continue;
      }
      batch.push_back(&record);
      if (batch.size() == batchSize_)
        flush();
    }
    // Sends the last, possibly partial, batch.
    flush();
  }

  /// Updates, then creates, then the Names of the created records.
  void writeAll(tallowmarsh::Client& client, std::string_view object,
                const std::vector<PendingRecord>& updates,
                const std::vector<PendingRecord>& creates) {
    // Updates go first; the creates and the Name reads then stop after any owner that the updates
    // refused.
    run(
        updates, [&](const Batch& batch) { sendUpdates(client, batch); }, notWritten);
    run(
        creates, [&](const Batch& batch) { sendCreates(client, batch); }, notWritten);
    // A created record whose Name comes back empty counts as refused in this step.
    run(
        creates, [&](const Batch& batch) { readNames(client, object, batch); }, nameMissing);
  }

private:
  std::size_t batchSize_;
  std::size_t firstRefused_ = kNoRefusal;
};

Result<void> writeSubscriptions(tallowmarsh::Client& client, const WritePlan& plan,
                                std::size_t batchSize) {
  // One outcome per tenant, holding one RecordOutcome per category that the pending records reach
  // through pointers. The vector is sized once, so those pointers stay valid.
  std::vector<TenantOutcome> outcomes(plan.tenants.size());
  std::vector<PendingRecord> updates;
  std::vector<PendingRecord> creates;
  for (std::size_t owner = 0; owner < plan.tenants.size(); ++owner) {
    const TenantPlan& tenant = plan.tenants[owner];
    for (const Category category : kCategories) {
      const SubscriptionPlan& record = tenant.record(category);
      RecordOutcome* outcome = &outcomes[owner].of(category);
      // Every record whose write is not Update is created in the Account that the plan gives the
      // tenant.
      if (record.write == RecordWrite::Update) {
        updates.push_back({owner,
                           [&tenant, &record, category] {
                             return OutgoingRecord{kSubscriptionObject, std::string(record.id),
                                                   subscriptionFields(*tenant.tenant, category)};
                           },
                           outcome, !record.id.empty()});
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
  Steps steps(batchSize);
  steps.writeAll(client, kSubscriptionObject, updates, creates);
  // Verdicts run in owner order up to and including the first refused tenant, and tenants after it
  // are not judged. The first failing verdict is returned.
  for (std::size_t owner = 0; owner < plan.tenants.size() && owner <= steps.firstRefused(); ++owner)
    if (Result<void> verdict = tenantVerdict(plan.tenants[owner], outcomes[owner]); !verdict)
      return verdict;
  return {};
}

Result<void> writeFirewalls(tallowmarsh::Client& client, const WritePlan& plan,
                            std::size_t batchSize) {
  // Firewalls follow the same steps as subscriptions, with one record per owner.
  std::vector<RecordOutcome> outcomes(plan.firewalls.size());
  std::vector<PendingRecord> updates;
  std::vector<PendingRecord> creates;
  for (std::size_t owner = 0; owner < plan.firewalls.size(); ++owner) {
    const FirewallPlan& firewall = plan.firewalls[owner];
    if (firewall.write == RecordWrite::Update) {
      updates.push_back({owner,
                         [&firewall] {
                           return OutgoingRecord{kFirewallObject, std::string(firewall.id),
                                                 firewallFields(*firewall.firewall)};
                         },
                         &outcomes[owner], !firewall.id.empty()});
    } else {
      creates.push_back({owner,
                         [&firewall, &plan] {
                           return inAccount(firewallFields(*firewall.firewall), kFirewallObject,
                                            plan.accountOf(firewall.account));
                         },
                         &outcomes[owner]});
    }
  }
  Steps steps(batchSize);
  steps.writeAll(client, kFirewallObject, updates, creates);
  for (std::size_t owner = 0; owner < plan.firewalls.size() && owner <= steps.firstRefused();
       ++owner)
    if (Result<void> verdict = firewallVerdict(plan.firewalls[owner], outcomes[owner]); !verdict)
      return verdict;
  return {};
}

} // namespace

Result<void> writePlanInBatches(tallowmarsh::Client& client, const WritePlan& plan,
                                std::size_t batchSize) {
  // Firewalls are written only once every subscription verdict has passed. A subscription error is
  // returned as it is.
  if (Result<void> written = writeSubscriptions(client, plan, batchSize); !written)
    return written;
  return writeFirewalls(client, plan, batchSize);
}

} // namespace salesforce
