#include "run.hpp"

#include "notifs/report.hpp"
#include "platform/time.hpp"
#include "run_log.hpp"
#include "salesforce/endpoints.hpp"
#include "salesforce/firewalls.hpp"
#include "salesforce/search.hpp"
#include "sophos/main.hpp"

namespace flb {

namespace {

void count(bool updated, notifs::Report& report) {
  if (updated) {
    ++report.UpdatedSF;
  } else {
    ++report.CreatedSF;
  }
}

} // namespace

void runOnce(const Settings& settings) {
  notifs::Report FinalReport;
  FinalReport.AppName = std::string(appName);
  FinalReport.BeginDate = platform::now();
  logFormatted(Level::Info, "Nouvelle execution pour %s", appName);

  const salesforce::SalesforceState salesforceState = salesforce::LoginAndSearchSalesforce(
      settings.sfURL, settings.sfClientID, settings.sfAPIVersion, settings.sfUser,
      settings.sfPassword, settings.sfSecurityToken);
  tallowmarsh::Client& SalesforceSession = *salesforceState.client;
  const auto& SalesforceAntivirus = salesforceState.antivirus;
  const auto& SalesforceFirewalls = salesforceState.firewall;

  const sophos::AllData sophosData = sophos::GetAllData(settings.sophosID, settings.sophosSecret);
  const auto& SophosTenantsEndpoints = sophosData.Tenants;
  const auto& SophosFirewalls = sophosData.Firewalls;

  FinalReport.CountOnExternal =
      static_cast<std::int64_t>(SophosTenantsEndpoints.size() + SophosFirewalls.size());
  for (const sophos::TenantEndpoint& tenant : SophosTenantsEndpoints) {
    count(salesforce::PushTenantEndpoint(SalesforceSession, tenant, SalesforceAntivirus),
          FinalReport);
  }
  for (const sophos::Firewall& firewall : SophosFirewalls) {
    count(salesforce::PushFirewall(SalesforceSession, firewall, SalesforceFirewalls), FinalReport);
  }
  FinalReport.EndDate = platform::now();

  if (!FinalReport.SendTeamsReport(settings.teamsURL)) {
    logMessage(Level::Error, "Echec de la notification du report dans Teams ⚔️");
  }
  logFormatted(Level::Info, "Traitement terminé en %s pour %s",
               platform::durationText(platform::elapsed(FinalReport.BeginDate, platform::now())),
               appName);
}

} // namespace flb
