#include "salesforce/text_forms.hpp"

#include <cstdio>

namespace salesforce {

namespace {

/// Writes `value` as `width` decimal digits ending just before `end`.
void putDigits(char* end, int value, int width) {
  for (int i = 0; i < width; ++i, value /= 10)
    *--end = static_cast<char>('0' + value % 10);
}

} // namespace

std::string salesforceTime(const platform::Timestamp& local) {
  // "Z" names UTC: the fields are moved there first, whatever zone the value was read in.
  const platform::Timestamp t = platform::toUtc(local);
  if (t.year < 0 || t.year > 9999) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
  }
  // Written digit by digit: a run writes this for every record, and printf is slow at it.
  std::string text = "0000-00-00T00:00:00Z";
  putDigits(&text[4], t.year, 4);
  putDigits(&text[7], t.month, 2);
  putDigits(&text[10], t.day, 2);
  putDigits(&text[13], t.hour, 2);
  putDigits(&text[16], t.minute, 2);
  putDigits(&text[19], t.second, 2);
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
