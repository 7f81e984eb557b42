#include "run.hpp"

#include <mutex>
#include <new>

#include <unistd.h>

#include "notifs/report.hpp"
#include "platform/interruption.hpp"
#include "platform/retry.hpp"
#include "platform/run_log.hpp"
#include "platform/time.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/plan_text.hpp"
#include "salesforce/session.hpp"
#include "salesforce/writer.hpp"
#include "sophos/access.hpp"
#include "sophos/collect.hpp"

namespace flb {

using platform::Result;

namespace {

/// A run that SIGINT or SIGTERM stopped ends here, whatever failed after the signal.
void endIfStopped() {
  if (const int signal = platform::stopSignal(); signal != 0)
    platform::fatalWithStatus(128 + signal, "Exécution interrompue par le signal " +
                                                platform::signalName(signal));
}

/// The value of a step that succeeded; a failed step ends the run with its fatal line.
template <class T> T orEndRun(Result<T> result) {
  if (!result)
    endRun(result.error());
  return std::move(result).value();
}

void orEndRun(const Result<void>& result) {
  if (!result)
    endRun(result.error());
}

salesforce::Login loginOf(const Settings& settings) {
  return {settings.salesforceUrl, settings.salesforceClientId, settings.salesforceApiVersion,
          settings.salesforceLogin};
}

/// The Salesforce client's diagnostic lines go to the run log's plain lines.
void plainLogLine(const std::string& line) {
  platform::plainLine(line);
}

/// What a dry run prints instead of writing: the plan, then the report's counts.
void showPlan(const salesforce::WritePlan& plan, const notifs::Report& report) {
  platform::writeAll(
      STDOUT_FILENO,
      salesforce::planText(plan) + "Objets externes : " + std::to_string(report.countOnExternal) +
          "\nObjets ajoutés dans Salesforce : " + std::to_string(report.createdInSalesforce) +
          "\nObjets mis à jour dans Salesforce : " + std::to_string(report.updatedInSalesforce) +
          "\n");
}

/// The existing records; a failed query ends the run right after its error line,
/// without a fatal line.
salesforce::ExistingRecords loadOrEndRun(tallowmarsh::Client& client, const Settings& settings,
                                         salesforce::LoadedFields fields) {
  Result<salesforce::ExistingRecords> loaded =
      salesforce::loadExistingRecords(client, settings.salesforceAccountField, fields);
  if (!loaded) {
    endIfStopped();
    platform::logMessage(platform::Level::Error, loaded.error().message());
    platform::exitAfterError();
  }
  return std::move(loaded).value();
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

/// Carries out the plan, then posts the report.
void writeAndReport(tallowmarsh::Client& client, const salesforce::WritePlan& plan,
                    notifs::Report& report, platform::Transport& transport,
                    const Settings& settings) {
  orEndRun(
      salesforce::writePlan(client, plan, static_cast<std::size_t>(settings.salesforceBatchSize)));
  report.endDate = platform::now();
  // A signal during the last write must not let the report out.
  endIfStopped();
  if (!orEndRun(
          notifs::sendTeamsReport(transport, report, settings.teamsUrl, settings.teamsFormat)))
    platform::logMessage(platform::Level::Error,
                         "Echec de la notification du report dans Teams ⚔️");
}

/// Set aside at start-up and given back when memory runs out, so that the fatal line
/// can still be composed.
char* memoryReserve = nullptr;
constexpr std::size_t kMemoryReserveBytes = std::size_t{1} << 20;

void onAllocationFailure() {
  thread_local bool handling = false;
  if (handling) // even the fatal line found no memory
    platform::exitAfterError();
  handling = true;
  // A second thread out of memory waits here while the first one ends the process.
  static std::mutex oneFatalLine;
  oneFatalLine.lock();
  delete[] memoryReserve;
  memoryReserve = nullptr;
  endRun(platform::Error(platform::ErrorKind::TooLarge,
                         "Mémoire insuffisante : le traitement s'arrête"));
}

} // namespace

std::unique_ptr<platform::Transport> makeTransport(const Settings& settings,
                                                   platform::ConcurrencyLimit& sophosConcurrency) {
  platform::CurlSettings curl{
      .limits = {}, .trustStore = settings.trustStore, .proxy = settings.proxy};
  curl.limits.idle = settings.httpTimeout;
  platform::RetryPolicy policy;
  policy.retries = settings.httpRetries;
  // Sophos Central asks for fewer requests at once: fewer tenants for the rest of the run.
  policy.onTooManyRequests = [&sophosConcurrency](const platform::Request& request,
                                                  const platform::Response&) {
    if (!sophos::isSophosCentralAddress(request.url))
      return;
    if (const std::optional<int> lowered = sophosConcurrency.halve())
      platform::logFormattedTo(request.heldLines, platform::Level::Warn,
                               "Sophos Central reçoit trop de requêtes : %v tenant(s) à la fois "
                               "pour la suite de l'exécution",
                               *lowered);
  };
  return platform::makeRetryingTransport(
      platform::makeCurlTransport(std::move(curl), platform::processStopSignal()),
      std::move(policy));
}

void endRun(const platform::Error& error) {
  endIfStopped();
  platform::fatal(error.message());
}

void endRunOnAllocationFailure() {
  memoryReserve = new char[kMemoryReserveBytes];
  std::set_new_handler(&onAllocationFailure);
}

void runOnce(const Settings& settings, platform::Transport& transport, RunMode mode,
             const platform::ConcurrencyLimit& concurrency) {
  const bool dryRun = mode == RunMode::DryRun;
  notifs::Report report;
  report.appName = std::string(kAppName);
  report.beginDate = platform::now();
  platform::logFormatted(platform::Level::Info, "Nouvelle execution pour %s", kAppName);
  if (dryRun)
    platform::logMessage(platform::Level::Info,
                         "Essai à blanc : rien ne sera écrit dans Salesforce ni envoyé à Teams");

  const std::shared_ptr<tallowmarsh::Client> client =
      orEndRun(salesforce::logIn(transport, loginOf(settings), plainLogLine));
  const salesforce::ExistingRecords existing = loadOrEndRun(
      *client, settings,
      dryRun ? salesforce::LoadedFields::WithQuantities : salesforce::LoadedFields::ForWriting);

  const inventory::Inventory collected = orEndRun(
      sophos::collectInventory(transport, settings.sophosId, settings.sophosSecret, concurrency));

  const salesforce::WritePlan plan = salesforce::planWrites(
      collected, existing, {settings.salesforceDefaultAccountId, settings.salesforceAccountField});
  warnOfAccountConflicts(plan);
  const salesforce::PushCounts counts = salesforce::plannedCounts(plan);
  report.countOnExternal =
      static_cast<std::int64_t>(collected.tenants.size() + collected.firewalls.size());
  report.updatedInSalesforce = counts.updated;
  report.createdInSalesforce = counts.created;
  if (dryRun)
    showPlan(plan, report);
  else
    writeAndReport(*client, plan, report, transport, settings);
  platform::logFormatted(
      platform::Level::Info, "Traitement terminé en %s pour %s",
      platform::durationText(platform::elapsed(report.beginDate, platform::now())), kAppName);
}

} // namespace flb
