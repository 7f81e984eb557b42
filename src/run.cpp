#include "run.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include <unistd.h>

#include "notifs/report.hpp"
#include "plan_report.hpp"
#include "platform/counted_transport.hpp"
#include "platform/interruption.hpp"
#include "platform/pacing.hpp"
#include "platform/retry.hpp"
#include "platform/run_log.hpp"
#include "platform/time.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/plan_text.hpp"
#include "salesforce/reconciliation.hpp"
#include "salesforce/session.hpp"
#include "salesforce/writer.hpp"
#include "sophos/collect.hpp"

namespace flb {

using platform::Result;

namespace {

/// The transport each service's requests go through, each counting them.
struct ServiceTransports {
  platform::Transport& salesforce;
  platform::Transport& sophos;
  platform::Transport& teams;
};

/// The Salesforce client's diagnostic lines go to the run log's plain lines.
void plainLogLine(const std::string& line) {
  platform::plainLine(line);
}

/// What a dry run prints instead of writing: the plan, then the report's counts.
void showPlan(const salesforce::WritePlan& plan, const RunCounts& counts) {
  platform::writeAll(
      STDOUT_FILENO,
      salesforce::planText(plan) + "Objets externes : " + std::to_string(counts.external) +
          "\nObjets ajoutés dans Salesforce : " + std::to_string(counts.created) +
          "\nObjets mis à jour dans Salesforce : " + std::to_string(counts.updated) + "\n");
}

/// The tenants whose plan is `action`: held back by the reconciliation (Held), or whose
/// records name no Server record (Kept).
std::int64_t tenantsPlanned(const salesforce::WritePlan& plan, salesforce::TenantAction action) {
  return std::count_if(
      plan.tenants.begin(), plan.tenants.end(),
      [action](const salesforce::TenantPlan& tenant) { return tenant.action == action; });
}

RunCounts countsOf(const inventory::Inventory& collected, const salesforce::WritePlan& plan) {
  const salesforce::PushCounts planned = salesforce::plannedCounts(plan);
  RunCounts counts;
  counts.external =
      static_cast<std::int64_t>(collected.tenants.size() + collected.firewalls.size());
  counts.created = planned.created;
  counts.updated = planned.updated;
  counts.held = tenantsPlanned(plan, salesforce::TenantAction::Held);
  counts.kept = tenantsPlanned(plan, salesforce::TenantAction::Kept);
  counts.orphans = static_cast<std::int64_t>(plan.orphans.size());
  counts.duplicates = static_cast<std::int64_t>(plan.duplicates.size());
  return counts;
}

/// `outcome` ended by `error`, or by the signal when one has arrived.
RunOutcome endedOn(RunOutcome outcome, const platform::Error& error) {
  if (const int signal = platform::stopSignal(); signal != 0)
    outcome.recordInterruption(signal);
  else
    outcome.recordFailure({error.message()});
  return outcome;
}

/// A failed Salesforce query ends the run on its error line, without a fatal line.
RunOutcome endedByQuery(RunOutcome outcome, const platform::Error& error) {
  if (const int signal = platform::stopSignal(); signal != 0) {
    outcome.recordInterruption(signal);
    return outcome;
  }
  platform::logMessage(platform::Level::Error, error.message());
  outcome.recordFailure({error.message(), true});
  return outcome;
}

/// Two Accounts naming one tenant are for someone to mend in Salesforce.
void warnOfAccountConflicts(const salesforce::WritePlan& plan) {
  for (const salesforce::AccountIndex::Conflict& conflict : plan.accountConflicts)
    platform::logFormatted(platform::Level::Warn,
                           "Les comptes %s et %s portent tous deux le tenant '%s' dans %s : "
                           "les nouveaux objets du tenant vont sur %s",
                           conflict.kept, conflict.ignored, conflict.tenantId, plan.accountField,
                           conflict.kept);
}

/// The run's counts once the writes are done: what they wrote, and what they refused.
RunCounts writtenCountsOf(const RunCounts& planned, const salesforce::WritePlan& plan,
                          const salesforce::WriteResult& written) {
  const salesforce::PushCounts pushed = salesforce::writtenCounts(plan, written);
  RunCounts counts = planned;
  counts.created = pushed.created;
  counts.updated = pushed.updated;
  counts.refused = written.refusedCount();
  return counts;
}

/// The line of a run's counts, before its last line.
void logBilan(const RunCounts& counts) {
  platform::logFormatted(platform::Level::Info,
                         "Bilan : %v objets externes, %v ajoutés, %v mis à jour, %v retenus, "
                         "%v refusés",
                         counts.external, counts.created, counts.updated, counts.held,
                         counts.refused);
}

/// The Salesforce API usage as the last answer gave it: on the card, and a warning line
/// when it is high.
void noteApiUsage(const tallowmarsh::Client& client, notifs::Report& report) {
  const std::optional<tallowmarsh::ApiUsage> usage = client.apiUsage();
  if (usage)
    report.salesforceApiCalls = notifs::ApiCalls{usage->used, usage->limit};
  warnOfApiUsage(usage);
}

/// Carries out the plan, then posts the report: `outcome` as the run goes on or ends. A
/// refused record stops nothing: it is recorded, the report is sent, and the run ends on
/// the first failure. A report that Teams did not accept is an error line, not a failure.
RunOutcome writeAndReport(RunOutcome outcome, tallowmarsh::Client& client,
                          const salesforce::WritePlan& plan, notifs::Report& report,
                          platform::Transport& transport, const Settings& settings,
                          const platform::WallClock& clock, platform::Progress& progress) {
  const salesforce::WriteResult written = salesforce::writePlan(
      client, plan, static_cast<std::size_t>(settings.salesforceBatchSize), progress);
  progress.end();
  if (const platform::Error* failure = written.firstFailure())
    outcome.recordFailure({failure->message()});
  outcome.counts = writtenCountsOf(outcome.counts, plan, written);
  outcome.details = detailsOf(plan, &written);
  report.createdInSalesforce = outcome.counts.created;
  report.updatedInSalesforce = outcome.counts.updated;
  report.refusedRecords = outcome.counts.refused;
  salesforce::logReconciliation(plan, written);
  noteApiUsage(client, report);
  report.endDate = clock();
  // A signal during the last write must not let the report out.
  if (const int signal = platform::stopSignal(); signal != 0) {
    outcome.recordInterruption(signal);
    return outcome;
  }
  const Result<bool> accepted =
      notifs::sendTeamsReport(transport, report, settings.teamsUrl, settings.teamsFormat);
  if (!accepted)
    outcome = endedOn(std::move(outcome), accepted.error());
  else if (!*accepted)
    platform::logMessage(platform::Level::Error,
                         "Echec de la notification du report dans Teams ⚔️");
  logBilan(outcome.counts);
  return outcome;
}

/// Set aside at start-up and given back when memory runs out, so that the fatal line
/// can still be composed.
char* memoryReserve = nullptr;
constexpr std::size_t kMemoryReserveBytes = std::size_t{1} << 20;

void onAllocationFailure() {
  thread_local bool handling = false;
  if (handling) // even the fatal line found no memory
    std::_Exit(1);
  handling = true;
  // A second thread out of memory waits here while the first one ends the process.
  static std::mutex oneFatalLine;
  oneFatalLine.lock();
  delete[] memoryReserve;
  memoryReserve = nullptr;
  const RunOutcome outcome = endedBy(platform::Error(
      platform::ErrorKind::TooLarge, "Mémoire insuffisante : le traitement s'arrête"));
  writeEndLine(outcome);
  // No stack to unwind into: an allocation failed somewhere below, on any thread.
  std::_Exit(outcome.exitStatus());
}

} // namespace

salesforce::Login salesforceLogin(const Settings& settings) {
  return {settings.salesforceUrl, settings.salesforceClientId, settings.salesforceApiVersion,
          settings.salesforceLogin};
}

void RunOutcome::recordFailure(RunFailure failure) {
  if (!firstFailure)
    firstFailure = std::move(failure);
}

void RunOutcome::recordInterruption(int stopSignal) {
  if (signal == 0)
    signal = stopSignal;
}

RunEnd RunOutcome::end() const {
  if (signal != 0)
    return RunEnd::Interrupted;
  return firstFailure ? RunEnd::Failed : RunEnd::Completed;
}

int RunOutcome::exitStatus() const {
  switch (end()) {
  case RunEnd::Completed:
    return 0;
  case RunEnd::Failed:
    return 1;
  case RunEnd::Interrupted:
    break;
  }
  return 128 + signal;
}

std::string RunOutcome::endLineText() const {
  switch (end()) {
  case RunEnd::Completed:
    return {};
  case RunEnd::Failed:
    return firstFailure->text;
  case RunEnd::Interrupted:
    break;
  }
  return "Exécution interrompue par le signal " + platform::signalName(signal);
}

RunOutcome endedBy(const platform::Error& error) {
  return endedOn(RunOutcome{}, error);
}

void writeEndLine(const RunOutcome& outcome) {
  const RunEnd end = outcome.end();
  if (end == RunEnd::Completed || (end == RunEnd::Failed && outcome.firstFailure->errorLineWritten))
    return;
  platform::logMessage(platform::Level::Fatal, outcome.endLineText());
}

RunTransports makeTransports(const Settings& settings,
                             platform::ConcurrencyLimit& sophosConcurrency,
                             RequestCounts& requests) {
  platform::CurlSettings curl{
      .limits = {}, .trustStore = settings.trustStore, .proxy = settings.proxy};
  curl.limits.idle = settings.httpTimeout;
  platform::RetryPolicy policy;
  policy.retries = settings.httpRetries;
  policy.onRetry = [&requests](const platform::Request&) { ++requests.retries; };
  RunTransports transports;
  transports.main = platform::makeRetryingTransport(
      platform::makeCurlTransport(curl, platform::processStopSignal()), policy);

  // Sophos Central asks for fewer requests at once: fewer tenants, until it has had a
  // minute without asking.
  policy.onTooManyRequests = [&sophosConcurrency](const platform::Request& request,
                                                  const platform::Response&) {
    if (const std::optional<int> lowered = sophosConcurrency.halve())
      platform::logFormattedTo(request.heldLines, platform::Level::Warn,
                               "Sophos Central reçoit trop de requêtes : %v tenant(s) à la fois, "
                               "un de plus après chaque minute sans refus",
                               *lowered);
  };
  // Inside the retries: a retry is one more request that Sophos Central counts.
  transports.sophos = platform::makeRetryingTransport(
      platform::makePacedTransport(
          platform::makeCurlTransport(std::move(curl), platform::processStopSignal()),
          {.perSecond = settings.sophosRateLimit}),
      std::move(policy));
  return transports;
}

void endRunOnAllocationFailure() {
  memoryReserve = new char[kMemoryReserveBytes];
  std::set_new_handler(&onAllocationFailure);
}

void warnOfApiUsage(const std::optional<tallowmarsh::ApiUsage>& usage) {
  // Above four fifths of the allowance, in whole numbers.
  if (!usage || usage->used * 5 <= usage->limit * 4)
    return;
  platform::logFormatted(platform::Level::Warn,
                         "Appels API Salesforce : %v sur %v autorisés sur 24 heures glissantes, "
                         "plus de 80 %% de la limite de l'org",
                         usage->used, usage->limit);
}

namespace {

RunOutcome runSteps(RunOutcome outcome, const Settings& settings, const ServiceTransports& to,
                    const platform::ConcurrencyLimit& concurrency, const platform::WallClock& clock,
                    std::shared_ptr<tallowmarsh::Client>& session, platform::Progress& progress) {
  const bool dryRun = outcome.dryRun;
  notifs::Report report;
  report.appName = std::string(kAppName);
  report.beginDate = outcome.start;
  platform::logFormatted(platform::Level::Info, "Nouvelle execution pour %s", kAppName);
  if (dryRun)
    platform::logMessage(platform::Level::Info,
                         "Essai à blanc : rien ne sera écrit dans Salesforce ni envoyé à Teams");

  const Result<std::shared_ptr<tallowmarsh::Client>> client =
      salesforce::logIn(to.salesforce, salesforceLogin(settings), plainLogLine, clock);
  if (!client)
    return endedOn(std::move(outcome), client.error());
  session = *client;
  const Result<salesforce::ExistingRecords> existing =
      salesforce::loadExistingRecords(**client, settings.salesforceAccountField);
  if (!existing)
    return endedByQuery(std::move(outcome), existing.error());

  const Result<inventory::Inventory> collected = sophos::collectInventory(
      to.sophos, settings.sophosId, settings.sophosSecret, concurrency, clock, progress);
  if (!collected)
    return endedOn(std::move(outcome), collected.error());
  // A tenant that could not be collected costs only itself: the others are written and
  // reported, then the run ends on the first such failure.
  if (const platform::Error* failed = collected->firstFailure())
    outcome.recordFailure({failed->message()});

  const salesforce::WritePlan plan =
      salesforce::planWrites(*collected, *existing,
                             {settings.salesforceDefaultAccountId, settings.salesforceAccountField,
                              settings.maxQuantityDrop});
  warnOfAccountConflicts(plan);
  outcome.counts = countsOf(*collected, plan);
  report.countOnExternal = outcome.counts.external;
  report.updatedInSalesforce = outcome.counts.updated;
  report.createdInSalesforce = outcome.counts.created;
  report.failedTenants = collected->failedTenants();
  addReconciliation(report, plan);
  if (dryRun) {
    progress.end();
    outcome.details = detailsOf(plan, nullptr);
    showPlan(plan, outcome.counts);
    warnOfApiUsage((*client)->apiUsage());
  } else {
    outcome = writeAndReport(std::move(outcome), **client, plan, report, to.teams, settings, clock,
                             progress);
  }
  if (outcome.end() != RunEnd::Completed)
    return outcome;
  platform::logFormatted(platform::Level::Info, "Traitement terminé en %s pour %s",
                         platform::durationText(platform::elapsed(report.beginDate, clock())),
                         kAppName);
  return outcome;
}

} // namespace

RunOutcome runOnce(const Settings& settings, platform::Transport& transport,
                   platform::Transport& sophosTransport, RunMode mode,
                   const platform::ConcurrencyLimit& concurrency, const platform::WallClock& clock,
                   RequestCounts& requests, platform::Progress& progress) {
  platform::CountedTransport toSalesforce(transport, requests.salesforce);
  platform::CountedTransport toSophos(sophosTransport, requests.sophos);
  platform::CountedTransport toTeams(transport, requests.teams);
  RunOutcome outcome;
  outcome.dryRun = mode == RunMode::DryRun;
  outcome.start = clock();
  // The session outlives the steps, so that a failed run still tells the API usage seen.
  std::shared_ptr<tallowmarsh::Client> session;
  outcome = runSteps(std::move(outcome), settings, {toSalesforce, toSophos, toTeams}, concurrency,
                     clock, session, progress);
  if (session)
    outcome.salesforceApiUsage = session->apiUsage();
  return outcome;
}

} // namespace flb
