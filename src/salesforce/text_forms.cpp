#include "salesforce/text_forms.hpp"

#include <cstdio>

namespace salesforce {

std::string salesforceTime(const platform::Timestamp& local) {
  // "Z" names UTC: the fields are moved there first, whatever zone the value was read in.
  const platform::Timestamp t = platform::toUtc(local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

ClusterSummary clusterSummary(const inventory::Cluster& cluster) {
  if (cluster.id.empty() && cluster.peers.empty())
    return {};
  std::string text = "ID du cluster : " + cluster.id + "\nMode de cluster : " + cluster.mode +
                     "\nStatut du cluster : " + cluster.status + "\n\nPairs du cluster :";
  for (std::size_t i = 0; i < cluster.peers.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    text += "\n(" + n + ") ID Firewall : " + cluster.peers[i].id + "\n(" + n +
            ") N° de série : " + cluster.peers[i].serialNumber + "\n";
  }
  return {.enabled = true, .text = std::move(text)};
}

} // namespace salesforce
