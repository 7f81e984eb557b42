/*
 * Carries out a write plan and turns what Salesforce did into values that the driver, the report
 * and the log read. writePlan builds one WriteProgress for the plan, then either hands the plan to
 * the batch writer or writes each tenant's records and then each firewall's, one request each;
 * after a stop, every later push is marked Interrupted. updateRecord, createRecord and
 * readBackName each fill a RecordOutcome whose failure comes from the writeFailure helpers, and
 * logWriteFailure turns that failure into the error line. WriteResult's queries are read after the
 * writes: the first failure other than a stop, whether a stop happened, and how many pushes were
 * refused.
 */
#include "salesforce/writer.hpp"

#include <algorithm>

#include "platform/run_log.hpp"
#include "salesforce/batch_writer.hpp"
#include "salesforce/firewalls.hpp"
#include "salesforce/subscriptions.hpp"

namespace salesforce {

using platform::Error;
using platform::ErrorKind;

namespace {

/// The pushes from `from` on, not sent once a stop signal ended an earlier one.
void markStopped(std::vector<PushResult>& pushes, std::size_t from) {
  // Marking starts at `from`, so callers pass i + 1 to leave the push that carried the stop
  // untouched, and pass 0 to mark a whole list, as the firewalls are when a tenant stopped.
  for (std::size_t i = from; i < pushes.size(); ++i)
    pushes[i].failure = Error(ErrorKind::Interrupted, "écriture non envoyée : arrêt demandé");
}

std::string operationName(RecordWrite write, const RecordOutcome& outcome) {
  // An outcome that is already written can only hold a failure from the Name's read-back, because
  // updateRecord and createRecord set `written` only when they record no failure.
  if (outcome.written)
    return "relecture du Name";
  return write == RecordWrite::Update ? "mise à jour" : "création";
}

bool isStop(const PushResult& push) {
  // Only an Interrupted failure counts as a stop; refusals and unread Names have other kinds.
  return push.failure && push.failure->kind() == ErrorKind::Interrupted;
}

/// Each tenant's records one request at a time, then each firewall's; nothing after a
/// stop signal.
WriteResult writeOneByOne(tallowmarsh::Client& client, const WritePlan& plan,
                          WriteProgress& progress) {
  // Both vectors are sized to the plan before any request is sent, so each index matches the
  // plan's order even on an early return; entries that are never sent get their stop failure from
  // markStopped.
  WriteResult result{std::vector<PushResult>(plan.tenants.size()),
                     std::vector<PushResult>(plan.firewalls.size())};
  for (std::size_t i = 0; i < plan.tenants.size(); ++i) {
    result.tenants[i] =
        writeTenant(client, plan.tenants[i], plan.accountOf(plan.tenants[i].account));
    // A tenant that writes counts every category, matching the total that WriteProgress computed,
    // whether Salesforce accepted the records or not; a held or kept tenant adds nothing.
    if (plan.tenants[i].writes())
      progress.sent(std::size(kCategories));
    // The stop is checked after progress is counted, so the interrupted tenant still counts as
    // sent.
    if (isStop(result.tenants[i])) {
      markStopped(result.tenants, i + 1);
      markStopped(result.firewalls, 0);
      return result;
    }
  }
  for (std::size_t i = 0; i < plan.firewalls.size(); ++i) {
    result.firewalls[i] =
        writeFirewall(client, plan.firewalls[i], plan.accountOf(plan.firewalls[i].account));
    // Every firewall counts one record, as every firewall is in WriteProgress's total.
    progress.sent(1);
    if (isStop(result.firewalls[i])) {
      markStopped(result.firewalls, i + 1);
      return result;
    }
  }
  return result;
}

} // namespace

WriteFailure writeFailure(const platform::Error& error) {
  // Salesforce's own message, when the error carries one, is preferred over the error's text;
  // `interrupted` follows the error's kind.
  return {error.code(), error.peerMessage().empty() ? error.message() : error.peerMessage(),
          error.kind() == ErrorKind::Interrupted};
}

WriteFailure writeFailure(const tallowmarsh::RecordResult& result) {
  // A refusal with an empty error list gets a fixed message and no code; otherwise only the first
  // error is kept.
  if (result.errors.empty())
    return {"", "refusé sans raison donnée", false};
  return {result.errors.front().statusCode, result.errors.front().message, false};
}

WriteFailure stoppedBeforeSending() {
  return {"", "non envoyé : arrêt demandé", true};
}

WriteFailure withoutRecordId() {
  return {"", "aucun Id d'enregistrement à mettre à jour", false};
}

WriteFailure emptyName() {
  return {"", "le Name lu est vide", false};
}

PushResult PushResult::of(bool written, const platform::Result<void>& verdict) {
  // `written` is kept as given whatever the verdict, so a push whose Name was not read back is
  // written and still carries a failure; recordFailures is left empty.
  if (verdict)
    return {written, std::nullopt, {}};
  return {written, verdict.error(), {}};
}

bool PushResult::refused() const {
  // A stopped push is not refused, and a written push is not refused even with a failure.
  return !written && failure && failure->kind() != ErrorKind::Interrupted;
}

const platform::Error* WriteResult::firstFailure() const {
  // Tenants are scanned before firewalls, so any tenant's failure wins over a firewall's; the
  // pointer refers into this result and lives only as long as it does.
  for (const std::vector<PushResult>* pushes : {&tenants, &firewalls})
    for (const PushResult& push : *pushes)
      if (push.failure && push.failure->kind() != ErrorKind::Interrupted)
        return &*push.failure;
  return nullptr;
}

bool WriteResult::stopped() const {
  return std::any_of(tenants.begin(), tenants.end(), isStop) ||
         std::any_of(firewalls.begin(), firewalls.end(), isStop);
}

std::int64_t WriteResult::refusedCount() const {
  const auto refused = [](const PushResult& push) { return push.refused(); };
  // Each push counts once, whatever number of records it held.
  return std::count_if(tenants.begin(), tenants.end(), refused) +
         std::count_if(firewalls.begin(), firewalls.end(), refused);
}

PushCounts writtenCounts(const WritePlan& plan, const WriteResult& result) {
  // A copy of the plan that keeps only the fully written tenants and firewalls lets plannedCounts
  // count them the way it counts a plan; for example, with three tenants where only the second
  // failed, the copy holds the first and the third. The result's vectors must be as long as the
  // plan's.
  WritePlan written;
  for (std::size_t i = 0; i < plan.tenants.size(); ++i)
    if (result.tenants[i].written)
      written.tenants.push_back(plan.tenants[i]);
  for (std::size_t i = 0; i < plan.firewalls.size(); ++i)
    if (result.firewalls[i].written)
      written.firewalls.push_back(plan.firewalls[i]);
  return plannedCounts(written);
}

// The total is the number of firewalls plus the number of categories times the number of tenants
// that write; for example, 5 firewalls and 3 writing tenants give 5 + 3 × size(kCategories).
WriteProgress::WriteProgress(platform::Progress& progress, const WritePlan& plan)
    : progress_(progress),
      total_(plan.firewalls.size() +
             std::size(kCategories) *
                 static_cast<std::size_t>(
                     std::count_if(plan.tenants.begin(), plan.tenants.end(),
                                   [](const TenantPlan& tenant) { return tenant.writes(); }))) {
  // Reporting 0 of the total shows the step before the first request goes out.
  progress_.advance(platform::ProgressStep::Writes, 0, total_);
}

void WriteProgress::sent(std::size_t records) {
  sent_ += records;
  // sent_ only grows, so each report carries the running count against the fixed total.
  progress_.advance(platform::ProgressStep::Writes, sent_, total_);
}

WriteResult writePlan(tallowmarsh::Client& client, const WritePlan& plan, std::size_t batchSize,
                      platform::Progress& progress) {
  WriteProgress written(progress, plan);
  // Batching needs both more than one record per request and a client that offers collections;
  // both paths share the same WriteProgress.
  if (batchSize > 1 && tallowmarsh::offersCollections(client))
    return writePlanInBatches(client, plan, batchSize, written);
  return writeOneByOne(client, plan, written);
}

RecordOutcome updateRecord(tallowmarsh::SObject record, std::string_view id) {
  RecordOutcome outcome;
  // With an empty id, no request is sent and the outcome stays unwritten.
  if (id.empty()) {
    outcome.failure = withoutRecordId();
    return outcome;
  }
  // The record is taken by value, so setting Id changes only this copy.
  record.set("Id", id);
  if (const platform::Result<void> updated = record.update(); !updated)
    outcome.failure = writeFailure(updated.error());
  else
    outcome.written = true;
  return outcome;
}

RecordOutcome createRecord(tallowmarsh::SObject record, std::string_view accountId) {
  record.set("Compte__c", accountId);
  // On failure, the id and the name stay empty; on success, the id is read from the record after
  // the create, and the name is left for readBackName.
  if (const platform::Result<void> created = record.create(); !created)
    return {false, "", "", writeFailure(created.error())};
  return {true, record.id(), "", std::nullopt};
}

void readBackName(tallowmarsh::Client& client, std::string_view object, RecordOutcome& outcome) {
  // outcome.id must already hold the created record's id; a failed read sets a failure but leaves
  // `written` true.
  tallowmarsh::SObject created = client.newRecord(object);
  if (const platform::Result<void> read = created.get(outcome.id); !read) {
    outcome.failure = writeFailure(read.error());
    return;
  }
  outcome.name = created.stringField("Name");
  // An empty Name is a failure even though the record exists.
  if (outcome.name.empty())
    outcome.failure = emptyName();
}

void logWriteFailure(const RecordName& record, RecordWrite write, const RecordOutcome& outcome) {
  if (!outcome.failure)
    return;
  const WriteFailure& failure = *outcome.failure;
  std::string object(record.object);
  // For subscriptions the category follows in parentheses, for example "(Server)".
  if (!record.category.empty())
    object += " (" + std::string(record.category) + ")";
  // The reason is "code : message" when Salesforce gave a code, or the message alone.
  const std::string reason =
      failure.code.empty() ? failure.message : failure.code + " : " + failure.message;
  platform::logMessage(platform::Level::Error,
                       "Échec d'écriture dans Salesforce : " + operationName(write, outcome) +
                           " de " + object + " pour l'ExternalId " +
                           std::string(record.externalId) + " : " + reason);
}

} // namespace salesforce
