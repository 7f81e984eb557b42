/*
 * Turns a run's Report into the ReportSummary that every Teams form shows, and sends it. summarise
 * fills the summary's parts in member order, with reconciliationLists and largestMoves ranking and
 * trimming the tenant lists; sendTeamsReport then picks the connector message or the Workflows
 * card from the format and the URL.
 */
#include "notifs/report.hpp"

#include <algorithm>

#include "notifs/connector.hpp"
#include "notifs/workflows.hpp"

namespace notifs {

namespace {

// A name long enough to be read; a longer one would only weigh on the card.
constexpr std::size_t kNameBytes = 100;

/// `text` cut to at most `bytes` bytes, on a character boundary, marked with "…".
std::string shortened(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes)
    return text;
  std::size_t end = bytes;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character: if
  // byte 100 continues a two-byte character begun at 99, end becomes 99. The result may exceed
  // `bytes` by the mark's length.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end) + "…";
}

/// The largest moves first, up to kListedTenants, then how many are left out.
std::vector<std::string> largestMoves(const std::vector<TenantMove>& moves) {
  // Sorting pointers leaves `moves` and its order untouched; stable_sort keeps tenants of equal
  // size in their report order.
  std::vector<const TenantMove*> order;
  order.reserve(moves.size());
  for (const TenantMove& move : moves)
    order.push_back(&move);
  std::stable_sort(order.begin(), order.end(),
                   [](const TenantMove* a, const TenantMove* b) { return a->size > b->size; });
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < order.size() && i < kListedTenants; ++i)
    lines.push_back(shortened(order[i]->tenantName, kNameBytes) + " : " + order[i]->quantities);
  // With 13 moves, 10 lines are listed, then "… et 3 autres".
  if (order.size() > kListedTenants)
    lines.push_back("… et " + std::to_string(order.size() - kListedTenants) + " autres");
  return lines;
}

std::vector<TextList> reconciliationLists(const Report& report) {
  std::vector<TextList> lists;
  if (!report.changes.empty())
    lists.push_back({"Quantités modifiées", largestMoves(report.changes)});
  if (!report.held.empty())
    lists.push_back({"Mises à jour retenues", largestMoves(report.held)});
  return lists;
}

} // namespace

ReportSummary summarise(const Report& report) {
  const std::string duration =
      platform::durationText(platform::elapsed(report.beginDate, report.endDate));
  std::vector<Fact> records{{"Enregistrements orphelins", std::to_string(report.orphanRecords)},
                            {"Enregistrements en double", std::to_string(report.duplicateRecords)},
                            {"Enregistrements refusés", std::to_string(report.refusedRecords)}};
  // The API calls fact appears only when an answer gave them, and the alert only when a tenant
  // failed, so either may be absent.
  if (const std::optional<ApiCalls>& calls = report.salesforceApiCalls)
    records.push_back({"Appels API Salesforce",
                       std::to_string(calls->used) + " / " + std::to_string(calls->limit)});
  std::vector<Fact> alerts;
  if (report.failedTenants > 0)
    alerts.push_back({"Tenants en échec", std::to_string(report.failedTenants)});
  // The braces follow ReportSummary's member order: title, counts, alerts, times, lists, records.
  return {"Résumé pour la tâche " + report.appName,
          {{"Objets externes", std::to_string(report.countOnExternal)},
           {"Objets ajoutés dans Salesforce", std::to_string(report.createdInSalesforce)},
           {"Objets mis à jour dans Salesforce", std::to_string(report.updatedInSalesforce)}},
          std::move(alerts),
          {{"Date de début", platform::formatDayFirst(report.beginDate)},
           {"Date de fin", platform::formatDayFirst(report.endDate)},
           {"Durée", duration}},
          reconciliationLists(report),
          std::move(records)};
}

platform::Result<bool> sendTeamsReport(platform::Transport& transport, const Report& report,
                                       const std::string& url, TeamsFormat format) {
  const ReportSummary summary = summarise(report);
  // Connector posts go as plain HTML text; any other chosen format gets the card, whose encoding
  // can fail before anything is sent.
  if (chooseTeamsFormat(format, url) == TeamsFormat::Connector)
    return postTeamsMessage(transport, connectorMessage(summary), url);
  platform::Result<std::string> envelope = cardEnvelope(summary);
  if (!envelope)
    return envelope.error();
  return postCard(transport, *envelope, url);
}

} // namespace notifs
