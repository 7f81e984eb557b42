/*
 * Tests two text forms written to Salesforce fields. salesforceTime writes a timestamp as a UTC
 * instant to the second, and clusterSummary turns a firewall cluster into an enabled flag plus a
 * text with numbered peers.
 */
#include <gtest/gtest.h>

#include "salesforce/text_forms.hpp"

namespace {

using salesforce::clusterSummary;
using salesforce::ClusterSummary;

TEST(SalesforceTime, WritesTheInstantInUtc) {
  // Every case keeps 7 s and 120 ms, so the expected texts also show that the fraction is dropped.
  const auto at = [](int year, int month, int day, int hour, int minute, int offsetSeconds) {
    return platform::Timestamp{year, month,       day,           hour, minute,
                               7,    120'000'000, offsetSeconds, "",   {}};
  };
  // The offset is subtracted. 00:30 at +01:00 on 1 March 2024 becomes 23:30 on 29 February, and
  // 22:30 at −05:00 on 31 December becomes 03:30 on New Year's Day. +05:30 (19800 s) moves 05:00
  // back to 23:30 the day before.
  const struct {
    const char* name;
    platform::Timestamp value;
    const char* text;
  } cases[] = {
      {"UTC", at(2024, 3, 3, 9, 5, 0), "2024-03-03T09:05:07Z"},
      {"a clock in Paris, winter", at(2024, 3, 3, 9, 5, 3600), "2024-03-03T08:05:07Z"},
      {"back over a leap day", at(2024, 3, 1, 0, 30, 3600), "2024-02-29T23:30:07Z"},
      {"forward over a new year", at(2023, 12, 31, 22, 30, -5 * 3600), "2024-01-01T03:30:07Z"},
      {"a half-hour zone", at(2024, 7, 1, 5, 0, 19800), "2024-06-30T23:30:07Z"},
      {"the empty timestamp", platform::zeroTimestamp(), "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(salesforce::salesforceTime(c.value), c.text) << c.name;
}

TEST(ClusterSummary, NumbersEachPeer) {
  const std::vector<inventory::ClusterPeer> threePeers{{"P1", "N1"}, {"P2", "N2"}, {"P3", "N3"}};
  struct Case {
    const char* name;
    inventory::Cluster cluster;
    bool enabled;
    std::string text;
  };
  // Only a cluster with neither id nor peers is disabled, with an empty text. Otherwise peers are
  // numbered from 1 and separated by a blank line, and with no peers the text stops after 'Pairs
  // du cluster :' with no newline.
  const Case cases[] = {
      {"no id and no peers: no cluster, whatever mode and status",
       {"", "activePassive", "ok", {}},
       false,
       ""},
      {"no id but a peer",
       {"", "M", "S", {{"P1", "N1"}}},
       true,
       "ID du cluster : \nMode de cluster : M\nStatut du cluster : S\n\nPairs du cluster :\n"
       "(1) ID Firewall : P1\n(1) N° de série : N1\n"},
      {"id and no peers",
       {"X", "M", "S", {}},
       true,
       "ID du cluster : X\nMode de cluster : M\nStatut du cluster : S\n\nPairs du cluster :"},
      {"two peers",
       {"X", "M", "S", {{"P1", "N1"}, {"P2", "N2"}}},
       true,
       "ID du cluster : X\nMode de cluster : M\nStatut du cluster : S\n\nPairs du cluster :\n"
       "(1) ID Firewall : P1\n(1) N° de série : N1\n\n"
       "(2) ID Firewall : P2\n(2) N° de série : N2\n"},
      {"three peers",
       {"X", "", "", threePeers},
       true,
       "ID du cluster : X\nMode de cluster : \nStatut du cluster : \n\nPairs du cluster :\n"
       "(1) ID Firewall : P1\n(1) N° de série : N1\n\n"
       "(2) ID Firewall : P2\n(2) N° de série : N2\n\n"
       "(3) ID Firewall : P3\n(3) N° de série : N3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterSummary summary = clusterSummary(c.cluster);
    EXPECT_EQ(summary.enabled, c.enabled);
    EXPECT_EQ(summary.text, c.text);
  }
}

} // namespace
