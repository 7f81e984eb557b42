#include "notifs/report.hpp"

#include "notifs/teams.hpp"

namespace notifs {

namespace {

msftTeamsMessage summary(const Report& report) {
  const std::string duration =
      platform::durationText(platform::elapsed(report.BeginDate, report.EndDate));
  std::string text;
  text.reserve(320);
  text += "Objets externes : <b>";
  text += std::to_string(report.CountOnExternal);
  text += "</b></br>";
  text += "Objets ajoutés dans Salesforce : <b>";
  text += std::to_string(report.CreatedSF);
  text += "</b></br>";
  text += "Objets mis à jour dans Salesforce : <b>";
  text += std::to_string(report.UpdatedSF);
  text += "</b></br>";
  text += "__________</br>";
  text += "Date de début : <i>";
  text += platform::formatDayFirst(report.BeginDate);
  text += "</i></br>";
  text += "Date de fin : <i>";
  text += platform::formatDayFirst(report.EndDate);
  text += "</i></br>";
  text += "Durée : <i>";
  text += duration;
  text += "</i>";
  return {"Résumé pour la tâche " + report.AppName, std::move(text)};
}

} // namespace

bool Report::SendTeamsReport(const std::string& URL) const {
  return summary(*this).postTeamsMessage(URL);
}

} // namespace notifs
