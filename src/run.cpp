#include "run.hpp"

#include <mutex>
#include <new>

#include "notifs/report.hpp"
#include "platform/run_log.hpp"
#include "platform/time.hpp"
#include "salesforce/firewalls.hpp"
#include "salesforce/session.hpp"
#include "salesforce/subscriptions.hpp"
#include "sophos/collect.hpp"

namespace flb {

using platform::Result;

namespace {

/// The value of a step that succeeded; a failed step ends the run with its fatal line.
template <class T> T orEndRun(Result<T> result) {
  if (!result)
    endRun(result.error());
  return std::move(result).value();
}

void count(bool updated, notifs::Report& report) {
  ++(updated ? report.updatedInSalesforce : report.createdInSalesforce);
}

salesforce::Login loginOf(const Settings& settings) {
  return {settings.salesforceUrl,  settings.salesforceClientId, settings.salesforceApiVersion,
          settings.salesforceUser, settings.salesforcePassword, settings.salesforceSecurityToken};
}

/// The Salesforce client's diagnostic lines go to the run log's plain lines.
void plainLogLine(const std::string& line) {
  platform::plainLine(line);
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

void endRun(const platform::Error& error) {
  platform::fatal(error.message());
}

void endRunOnAllocationFailure() {
  memoryReserve = new char[kMemoryReserveBytes];
  std::set_new_handler(&onAllocationFailure);
}

void runOnce(const Settings& settings, platform::Transport& transport) {
  notifs::Report report;
  report.appName = std::string(kAppName);
  report.beginDate = platform::now();
  platform::logFormatted(platform::Level::Info, "Nouvelle execution pour %s", kAppName);

  const std::shared_ptr<tallowmarsh::Client> client =
      orEndRun(salesforce::logIn(transport, loginOf(settings), plainLogLine));
  Result<salesforce::ExistingRecords> loaded = salesforce::loadExistingRecords(*client);
  if (!loaded) {
    // A failed query ends the run right after its error line, without a fatal line.
    platform::logMessage(platform::Level::Error, loaded.error().message());
    platform::exitAfterError();
  }
  const salesforce::ExistingRecords existing = std::move(loaded).value();

  const inventory::Inventory collected =
      orEndRun(sophos::collectInventory(transport, settings.sophosId, settings.sophosSecret));

  report.countOnExternal =
      static_cast<std::int64_t>(collected.tenants.size() + collected.firewalls.size());
  for (const inventory::Tenant& tenant : collected.tenants)
    count(orEndRun(salesforce::pushTenant(*client, tenant, existing.subscriptions)), report);
  for (const inventory::Firewall& firewall : collected.firewalls)
    count(orEndRun(salesforce::pushFirewall(*client, firewall, existing.firewalls)), report);
  report.endDate = platform::now();

  if (!orEndRun(notifs::sendTeamsReport(transport, report, settings.teamsUrl)))
    platform::logMessage(platform::Level::Error,
                         "Echec de la notification du report dans Teams ⚔️");
  platform::logFormatted(
      platform::Level::Info, "Traitement terminé en %s pour %s",
      platform::durationText(platform::elapsed(report.beginDate, platform::now())), kAppName);
}

} // namespace flb
