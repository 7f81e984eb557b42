#pragma once
// Carrying out a write plan: one request per record, in the plan's order. The verdicts
// on what Salesforce did (subscriptions.hpp, firewalls.hpp) are shared with any other
// way of sending the same writes, so that each gives the same lines and outcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/progress.hpp"
#include "platform/result.hpp"
#include "salesforce/plan.hpp"
#include "tallowmarsh/client.hpp"
#include "tallowmarsh/collections.hpp"

namespace salesforce {

/// Why a record was not written, or its Name not read back.
struct WriteFailure {
  std::string code;         ///< Salesforce's errorCode, when it gave one
  std::string message;      ///< Salesforce's message, else the failure's own text
  bool interrupted = false; ///< a stop signal ended the request, or came before it
};

/// The failure that `error` describes.
WriteFailure writeFailure(const platform::Error& error);
/// The failure that a refused record's result of a collection request describes.
WriteFailure writeFailure(const tallowmarsh::RecordResult& result);
/// A record not sent because the run was asked to stop.
WriteFailure stoppedBeforeSending();
/// An update refused without a request: the plan names no record to update.
WriteFailure withoutRecordId();
/// A new record read back without a Name.
WriteFailure emptyName();

/// What Salesforce did with one record of a plan.
struct RecordOutcome {
  bool written = false; ///< the update or the create was accepted
  std::string id;       ///< after a create: the new record's id
  std::string name;     ///< after a create: the Name read back; empty when it could not be read
  /// Why the write, or after a create the Name's read-back, failed; none when neither did
  /// or when the record was not sent after an earlier refusal of its owner.
  std::optional<WriteFailure> failure;
};

/// One record of a tenant or firewall, as its error line names it.
struct RecordName {
  std::string_view object;     ///< kSubscriptionObject or kFirewallObject
  std::string_view category;   ///< "Workstation" or "Server" for subscriptions; else empty
  std::string_view externalId; ///< the tenant's or firewall's id
};

/// A record whose write, or after a create whose Name's read-back, failed.
struct RecordFailure {
  RecordName record;
  WriteFailure failure;
};

/// What the run did with one tenant's or firewall's records.
struct PushResult {
  bool written = false; ///< every record was accepted (a Name not read back included)
  /// The verdict's error: a refusal or a Name not read back (its text is the run's fatal
  /// line), or Interrupted.
  std::optional<platform::Error> failure;
  /// When the verdict failed: each record that failed, as its error line names it.
  std::vector<RecordFailure> recordFailures;

  /// `written`, with the error of `verdict` when it failed.
  static PushResult of(bool written, const platform::Result<void>& verdict);

  /// Salesforce refused a record, or a record's fate is unknown: neither created nor
  /// updated.
  bool refused() const;
};

/// What the writes of a plan did, as values the driver, the report and the run log read.
struct WriteResult {
  std::vector<PushResult> tenants;   ///< one per tenant of the plan, in its order
  std::vector<PushResult> firewalls; ///< one per firewall of the plan, in its order

  /// The first failure in plan order (tenants, then firewalls) other than a stop: the
  /// run ends on its text. Null when there is none.
  const platform::Error* firstFailure() const;
  /// Whether a stop signal ended the writes: the records not reported written may or may
  /// not have been.
  bool stopped() const;
  /// Tenants and firewalls refused (`PushResult::refused`).
  std::int64_t refusedCount() const;
};

/// The pushes counted as the report counts them (plannedCounts), of the tenants and
/// firewalls whose records were all written.
PushCounts writtenCounts(const WritePlan& plan, const WriteResult& result);

/// Tells a run's progress the records of a plan sent so far.
class WriteProgress {
public:
  /// Tells `progress` that none of the plan's records is sent yet.
  WriteProgress(platform::Progress& progress, const WritePlan& plan);
  /// `records` more were sent (whatever Salesforce did with them).
  void sent(std::size_t records);

private:
  platform::Progress& progress_;
  std::size_t total_;
  std::size_t sent_ = 0;
};

/// Writes every record of `plan`. With `batchSize` 1, or an API version without sObject
/// Collections (below 42.0): each tenant's records, then each firewall's, one request
/// each. Otherwise up to `batchSize` records per request (writePlanInBatches). A tenant
/// or firewall whose writes were refused writes its lines and stops nothing else; after
/// a stop signal no further record is sent. `progress` is told the records sent of those
/// the plan writes.
WriteResult writePlan(tallowmarsh::Client& client, const WritePlan& plan, std::size_t batchSize,
                      platform::Progress& progress = platform::noProgress());

/// Sends `record`'s fields to the existing record `id` (nothing is sent without an id).
RecordOutcome updateRecord(tallowmarsh::SObject record, std::string_view id);

/// Creates `record` in the account `accountId`.
RecordOutcome createRecord(tallowmarsh::SObject record, std::string_view accountId);

/// Reads the Name that Salesforce gave the new record of `object` that `outcome` holds.
void readBackName(tallowmarsh::Client& client, std::string_view object, RecordOutcome& outcome);

/// When `outcome` holds a failure: writes its error line ("Échec d'écriture dans
/// Salesforce : ...") naming the record, the operation (`write`, or the Name's read-back
/// after a create) and Salesforce's errorCode and message.
void logWriteFailure(const RecordName& record, RecordWrite write, const RecordOutcome& outcome);

} // namespace salesforce
