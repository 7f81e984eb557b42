#include "notifs/report.hpp"

#include "notifs/teams.hpp"

namespace notifs {

namespace {

TeamsMessage summary(const Report& report) {
  const std::string duration =
      platform::durationText(platform::elapsed(report.beginDate, report.endDate));
  std::string text;
  text.reserve(320);
  text += "Objets externes : <b>";
  text += std::to_string(report.countOnExternal);
  text += "</b></br>";
  text += "Objets ajoutés dans Salesforce : <b>";
  text += std::to_string(report.createdInSalesforce);
  text += "</b></br>";
  text += "Objets mis à jour dans Salesforce : <b>";
  text += std::to_string(report.updatedInSalesforce);
  text += "</b></br>";
  text += "__________</br>";
  text += "Date de début : <i>";
  text += platform::formatDayFirst(report.beginDate);
  text += "</i></br>";
  text += "Date de fin : <i>";
  text += platform::formatDayFirst(report.endDate);
  text += "</i></br>";
  text += "Durée : <i>";
  text += duration;
  text += "</i>";
  return {"Résumé pour la tâche " + report.appName, std::move(text)};
}

} // namespace

platform::Result<bool> sendTeamsReport(platform::Transport& transport, const Report& report,
                                       const std::string& url) {
  return postTeamsMessage(transport, summary(report), url);
}

} // namespace notifs
