#include "notifs/report.hpp"

#include "notifs/connector.hpp"
#include "notifs/workflows.hpp"

namespace notifs {

ReportSummary summarise(const Report& report) {
  const std::string duration =
      platform::durationText(platform::elapsed(report.beginDate, report.endDate));
  std::vector<Fact> alerts;
  if (report.failedTenants > 0)
    alerts.push_back({"Tenants en échec", std::to_string(report.failedTenants)});
  return {"Résumé pour la tâche " + report.appName,
          {{"Objets externes", std::to_string(report.countOnExternal)},
           {"Objets ajoutés dans Salesforce", std::to_string(report.createdInSalesforce)},
           {"Objets mis à jour dans Salesforce", std::to_string(report.updatedInSalesforce)}},
          std::move(alerts),
          {{"Date de début", platform::formatDayFirst(report.beginDate)},
           {"Date de fin", platform::formatDayFirst(report.endDate)},
           {"Durée", duration}}};
}

platform::Result<bool> sendTeamsReport(platform::Transport& transport, const Report& report,
                                       const std::string& url, TeamsFormat format) {
  const ReportSummary summary = summarise(report);
  if (chooseTeamsFormat(format, url) == TeamsFormat::Connector)
    return postTeamsMessage(transport, connectorMessage(summary), url);
  platform::Result<std::string> envelope = cardEnvelope(summary);
  if (!envelope)
    return envelope.error();
  return postCard(transport, *envelope, url);
}

} // namespace notifs
