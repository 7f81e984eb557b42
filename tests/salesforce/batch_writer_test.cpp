// Writing a plan in batches: how records are grouped into requests, and that a refusal
// inside a batch ends the writes with the lines and error of one request per record.

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/writer.hpp"

namespace {

using namespace salesforce_test;
using tallowmarsh::SObject;
using tallowmarsh::ValueMap;

constexpr const char* kAccount = "001000000000042AAA";

/// `tenants` tenants with two firewalls each; the first `existingTenants` tenants and
/// the first `existingFirewalls` firewalls already have their records.
struct Org {
  // Tenants and their firewalls; each firewall names its tenant through tenantName.
  inventory::Inventory inventory;
  // Records that already exist: two subscriptions, one per category, for each existing tenant, and
  // one record for each existing firewall.
  salesforce::ExistingRecords existing;
};

// For example, org(3, 1, 2) gives tenants t-0 to t-2 with firewalls fw-0-0 to fw-2-1,
// subscriptions s-t-0-Workstation and s-t-0-Server, and firewall records f-fw-0-0 and f-fw-0-1.
Org org(int tenants, int existingTenants, int existingFirewalls) {
  Org made;
  for (int n = 0; n < tenants; ++n) {
    const std::string id = "t-" + std::to_string(n);
    inventory::Tenant& tenant = made.inventory.tenants.emplace_back();
    tenant.id = id;
    tenant.name = "Tenant " + std::to_string(n);
    for (int f = 0; f < 2; ++f) {
      inventory::Firewall& firewall = made.inventory.firewalls.emplace_back();
      firewall.id = "fw-" + std::to_string(n) + "-" + std::to_string(f);
      firewall.tenantName = tenant.name;
    }
    // Existing subscriptions carry the tenant id as their external id.
    if (n < existingTenants)
      for (const char* category : {"Workstation", "Server"})
        made.existing.subscriptions.push_back({.id = "s-" + id + "-" + category,
                                               .externalId = id,
                                               .account = {},
                                               .category = category,
                                               .quantity = std::nullopt});
  }
  // Firewall records follow inventory order across tenants: 3 covers fw-0-0, fw-0-1 and fw-1-0.
  for (int f = 0; f < existingFirewalls; ++f) {
    const std::string& id = made.inventory.firewalls[static_cast<std::size_t>(f)].id;
    made.existing.firewalls.push_back({.id = "f-" + id,
                                       .externalId = id,
                                       .account = {},
                                       .category = {},
                                       .quantity = std::nullopt});
  }
  return made;
}

/// Each collection request as "METHOD object records".
std::vector<std::string> shapes(const FakeSalesforce& fake) {
  std::vector<std::string> out;
  // Only composite collection requests are counted, so the login and single-record requests are
  // skipped.
  for (const SentRequest& r : fake.requests) {
    if (r.url.find("/composite/sobjects") == std::string::npos)
      continue;
    std::size_t records = 0;
    if (r.method == "GET") {
      // A GET lists its records after ids=, so there is one more record than there are commas.
      const std::string ids = r.url.substr(r.url.find("ids=") + 4);
      records = 1 + static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ','));
    } else {
      // A POST or PATCH body holds one "attributes" key per record.
      for (std::size_t at = r.body.find("\"attributes\""); at != std::string::npos;
           at = r.body.find("\"attributes\"", at + 1))
        ++records;
    }
    // "Cybersecurity" in the URL or body marks a subscription request; anything else counts as
    // firewalls.
    const bool subscriptions = r.url.find("Cybersecurity") != std::string::npos ||
                               r.body.find("Cybersecurity") != std::string::npos;
    out.push_back(r.method + (subscriptions ? " subscriptions " : " firewalls ") +
                  std::to_string(records));
  }
  return out;
}

/// The outcome of writing the plan, and its lines without their time.
struct Written {
  std::string error;
  std::vector<std::string> lines;
};

// Logs in, plans the writes, and runs writePlan with batchSize while both streams are captured. It
// returns the error text, "" on success, and the stdout lines with their time removed.
Written write(FakeSalesforce& fake, const Org& made, std::size_t batchSize) {
  auto client = loggedIn(fake);
  const salesforce::WritePlan plan =
      salesforce::planWrites(made.inventory, made.existing, {kAccount, ""});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr(); // the client's diagnostic lines
  const platform::Result<void> written = salesforce::writePlan(*client, plan, batchSize);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  Written result{written ? "" : written.error().message(), {}};
  // Removes a "YYYY/MM/DD HH:MM " stamp wherever it appears, so lines from runs at different times
  // compare equal.
  static const std::regex time(R"(\d{4}/\d\d/\d\d \d\d:\d\d )");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    result.lines.push_back(std::regex_replace(line, time, ""));
  return result;
}

TEST(BatchWriter, GroupsEachStepsRecordsIntoBatches) {
  using Shapes = std::vector<std::string>;
  struct Case {
    const char* name;
    Org made;
    std::size_t batchSize;
    Shapes expected;
  };
  // Firewalls only: tenants whose two records already exist, and as many new firewalls.
  const auto firewalls = [](int count) {
    // ceil(count/2) tenants, all existing, with no firewall records, then the firewall list is cut
    // to count. For 201 that is 101 tenants and 202 subscriptions to update, hence PATCH 200 then
    // 2, and 201 new firewalls.
    Org made = org((count + 1) / 2, (count + 1) / 2, 0);
    made.inventory.firewalls.resize(static_cast<std::size_t>(count));
    return made;
  };
  // Each step sends updates, then creates, then reads of as many records as were created,
  // subscriptions first. org(3, 1, 2) with batch 4 gives 2 subscription updates, 4 subscription
  // creates for t-1 and t-2, 2 firewall updates and 4 firewall creates.
  const Case cases[] = {
      {"no record", org(0, 0, 0), 200, {}},
      {"one record",
       firewalls(1),
       200,
       {"PATCH subscriptions 2", "POST firewalls 1", "GET firewalls 1"}},
      {"200 records",
       firewalls(200),
       200,
       {"PATCH subscriptions 200", "POST firewalls 200", "GET firewalls 200"}},
      {"201 records",
       firewalls(201),
       200,
       {"PATCH subscriptions 200", "PATCH subscriptions 2", "POST firewalls 200",
        "POST firewalls 1", "GET firewalls 200", "GET firewalls 1"}},
      {"updates, then creates, then names; subscriptions first",
       org(3, 1, 2),
       4,
       {"PATCH subscriptions 2", "POST subscriptions 4", "GET subscriptions 4", "PATCH firewalls 2",
        "POST firewalls 4", "GET firewalls 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    const Written written = write(fake, c.made, c.batchSize);
    EXPECT_EQ(written.error, "");
    EXPECT_EQ(shapes(fake), c.expected);
  }
}

TEST(BatchWriter, ARefusalGivesTheLinesAndErrorOfOneRequestPerRecord) {
  using Refusal = std::function<void(FakeSalesforce&)>;
  struct Case {
    const char* name;
    Refusal refuse;
    Refusal oneByOne; // the same refusal when each record goes alone
  };
  // 4 tenants (the first 2 updated, the others created: ids a01Cyb to a04Cyb), 8
  // firewalls (the first 3 updated, the others created: a05Sop to a09Sop).
  const auto updates = [](std::set<std::string> ids) -> Refusal {
    // Each helper returns a setter, so a case can apply the same refusal to a fresh fake for every
    // run.
    return [ids](FakeSalesforce& f) { f.refusedUpdates = ids; };
  };
  const auto creates = [](std::set<int> positions) -> Refusal {
    return [positions](FakeSalesforce& f) { f.refusedCreates = positions; };
  };
  const auto unreadable = [](std::set<std::string> ids) -> Refusal {
    return [ids](FakeSalesforce& f) { f.unreadable = ids; };
  };
  // Refuses every collection request of one method with the fake's 400 refusal.
  const auto whole = [](std::string method) -> Refusal {
    return [method](FakeSalesforce& f) { f.refusedCollections = {method}; };
  };
  const Case cases[] = {
      {"a server update", updates({"s-t-1-Server"}), updates({"s-t-1-Server"})},
      {"updates of two tenants", updates({"s-t-0-Workstation", "s-t-1-Server"}),
       updates({"s-t-0-Workstation", "s-t-1-Server"})},
      {"a server create", creates({1}), creates({1})},
      {"two creates of one tenant across batches", creates({2, 3}), creates({2, 3})},
      {"a firewall update", updates({"f-fw-1-0"}), updates({"f-fw-1-0"})},
      {"a firewall create", creates({6}), creates({6})},
      {"a subscription name", unreadable({"a03Cyb"}), unreadable({"a03Cyb"})},
      {"a firewall name", unreadable({"a07Sop"}), unreadable({"a07Sop"})},
      {"an update batch refused whole", whole("PATCH"), updates({"s-t-0-Workstation"})},
      {"a create batch refused whole", whole("POST"), creates({0})},
      {"a name read refused whole", whole("GET"), unreadable({"a01Cyb"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // org(4, 2, 3): tenants t-0 and t-1 are updated, and fw-0-0, fw-0-1 and fw-1-0 are updated.
    const Org made = org(4, 2, 3);
    FakeSalesforce alone;
    c.oneByOne(alone);
    // Batch size 1 gives the reference: the error and lines when each record goes in its own
    // request.
    const Written expected = write(alone, made, 1);
    // The reference run must fail, or matching it would prove nothing.
    ASSERT_NE(expected.error, "");
    // Batches of 3 split the records across requests, while 200 holds each step's records in one
    // request; both must reproduce the reference exactly.
    for (const std::size_t batchSize : {3u, 200u}) {
      SCOPED_TRACE(batchSize);
      FakeSalesforce batched;
      c.refuse(batched);
      const Written written = write(batched, made, batchSize);
      EXPECT_EQ(written.error, expected.error);
      EXPECT_EQ(written.lines, expected.lines);
    }
  }
}

TEST(BatchWriter, NothingAfterTheRefusedOwnerIsSent) {
  FakeSalesforce fake;
  // Creates are numbered from 0 in order: t-0's two subscriptions are 0 and 1, and t-1's
  // Workstation is 2.
  fake.refusedCreates = {2}; // tenant t-1's Workstation
  // 200 new tenants in batches of 2, so each create batch holds one tenant's two subscriptions.
  const Written written = write(fake, org(200, 0, 0), 2);
  EXPECT_EQ(written.error, "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
  // t-0 in the first batch, t-1 in the second (its Server created too, as one by one),
  // its Names never read, and nothing after.
  EXPECT_EQ(shapes(fake), (std::vector<std::string>{"POST subscriptions 2", "POST subscriptions 2",
                                                    "GET subscriptions 2"}));
}

} // namespace
