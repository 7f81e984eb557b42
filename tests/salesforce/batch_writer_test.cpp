// Writing a plan in batches: how records are grouped into requests, that a refusal
// inside a batch gives the lines and result of one request per record and stops nothing
// else, and that a stop signal ends the writes without lines of its own.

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
  inventory::Inventory inventory;
  salesforce::ExistingRecords existing;
};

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
    if (n < existingTenants)
      for (const char* category : {"Workstation", "Server"})
        made.existing.subscriptions.push_back({.id = "s-" + id + "-" + category,
                                               .externalId = id,
                                               .name = {},
                                               .account = {},
                                               .category = category,
                                               .quantity = std::nullopt});
  }
  for (int f = 0; f < existingFirewalls; ++f) {
    const std::string& id = made.inventory.firewalls[static_cast<std::size_t>(f)].id;
    made.existing.firewalls.push_back({.id = "f-" + id,
                                       .externalId = id,
                                       .name = {},
                                       .account = {},
                                       .category = {},
                                       .quantity = std::nullopt});
  }
  return made;
}

/// Each collection request as "METHOD object records".
std::vector<std::string> shapes(const FakeSalesforce& fake) {
  std::vector<std::string> out;
  for (const SentRequest& r : fake.requests) {
    if (r.url.find("/composite/sobjects") == std::string::npos)
      continue;
    std::size_t records = 0;
    if (r.method == "GET") {
      const std::string ids = r.url.substr(r.url.find("ids=") + 4);
      records = 1 + static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ','));
    } else {
      for (std::size_t at = r.body.find("\"attributes\""); at != std::string::npos;
           at = r.body.find("\"attributes\"", at + 1))
        ++records;
    }
    const bool subscriptions = r.url.find("Cybersecurity") != std::string::npos ||
                               r.body.find("Cybersecurity") != std::string::npos;
    out.push_back(r.method + (subscriptions ? " subscriptions " : " firewalls ") +
                  std::to_string(records));
  }
  return out;
}

/// The outcome of writing the plan (the first failure's text, which pushes were written),
/// and its lines without their time.
struct Written {
  std::string error;
  std::vector<bool> tenants, firewalls;
  std::vector<std::string> lines;
  salesforce::WriteResult result;
};

std::vector<bool> writtenFlags(const std::vector<salesforce::PushResult>& pushes) {
  std::vector<bool> flags;
  for (const salesforce::PushResult& push : pushes)
    flags.push_back(push.written);
  return flags;
}

Written write(FakeSalesforce& fake, const Org& made, std::size_t batchSize,
              std::optional<int> maxQuantityDrop = std::nullopt) {
  auto client = loggedIn(fake);
  const salesforce::WritePlan plan =
      salesforce::planWrites(made.inventory, made.existing, {kAccount, "", maxQuantityDrop});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr(); // the client's diagnostic lines
  salesforce::WriteResult result = salesforce::writePlan(*client, plan, batchSize);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const platform::Error* failure = result.firstFailure();
  Written written{failure != nullptr ? failure->message() : "",
                  writtenFlags(result.tenants),
                  writtenFlags(result.firewalls),
                  {},
                  std::move(result)};
  static const std::regex time(R"(\d{4}/\d\d/\d\d \d\d:\d\d )");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    written.lines.push_back(std::regex_replace(line, time, ""));
  return written;
}

/// `lines` with the reason cut from each failure line: a Name that a batch cannot read
/// back has no error code, one read alone has Salesforce's.
std::vector<std::string> withoutReasons(std::vector<std::string> lines) {
  static const std::regex reason(
      "(Échec d'écriture dans Salesforce : .* pour l'ExternalId [^ ]+) : .*");
  for (std::string& line : lines)
    line = std::regex_replace(line, reason, "$1");
  return lines;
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
    Org made = org((count + 1) / 2, (count + 1) / 2, 0);
    made.inventory.firewalls.resize(static_cast<std::size_t>(count));
    return made;
  };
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

TEST(WritePlan, SendsNothingOfAHeldOrAKeptTenant) {
  Org made = org(3, 3, 0);
  made.existing.subscriptions[1].category = "Workstation"; // t-0: no Server record, kept
  made.existing.subscriptions[2].quantity = 100;           // t-1: 100 → 0, held
  for (const std::size_t batchSize : {1u, 200u}) {
    SCOPED_TRACE(batchSize);
    FakeSalesforce fake;
    const Written written = write(fake, made, batchSize, 50);
    EXPECT_EQ(written.error, "");
    EXPECT_EQ(written.tenants, (std::vector<bool>{false, false, true})) << "neither written";
    EXPECT_EQ(written.result.refusedCount(), 0) << "nor refused";
    std::string sent;
    for (const SentRequest& r : fake.requests)
      sent += r.method + " " + r.url + " " + r.body + "\n";
    EXPECT_EQ(sent.find("s-t-0-"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("s-t-1-"), std::string::npos) << sent;
    EXPECT_NE(sent.find("s-t-2-Workstation"), std::string::npos) << sent;
    EXPECT_NE(sent.find("s-t-2-Server"), std::string::npos) << sent;
  }
}

TEST(BatchWriter, ARefusalGivesTheLinesAndResultOfOneRequestPerRecord) {
  using Refusal = std::function<void(FakeSalesforce&)>;
  struct Case {
    const char* name;
    Refusal refuse;
  };
  // 4 tenants (the first 2 updated, the others created: ids a01Cyb to a04Cyb), 8
  // firewalls (the first 3 updated, the others created: a05Sop to a09Sop).
  const auto updates = [](std::set<std::string> ids) -> Refusal {
    return [ids](FakeSalesforce& f) { f.refusedUpdates = ids; };
  };
  const auto creates = [](std::set<int> positions) -> Refusal {
    return [positions](FakeSalesforce& f) { f.refusedCreates = positions; };
  };
  const auto unreadable = [](std::set<std::string> ids) -> Refusal {
    return [ids](FakeSalesforce& f) { f.unreadable = ids; };
  };
  const Case cases[] = {
      {"a server update", updates({"s-t-1-Server"})},
      {"updates of two tenants", updates({"s-t-0-Workstation", "s-t-1-Server"})},
      {"a server create", creates({1})},
      {"two creates of one tenant across batches", creates({2, 3})},
      {"creates of two tenants and a firewall", creates({0, 3, 6})},
      {"a firewall update", updates({"f-fw-1-0"})},
      {"a firewall create", creates({6})},
      {"a subscription name", unreadable({"a03Cyb"})},
      {"a firewall name", unreadable({"a07Sop"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Org made = org(4, 2, 3);
    FakeSalesforce alone;
    c.refuse(alone);
    const Written expected = write(alone, made, 1);
    ASSERT_NE(expected.error, "");
    ASSERT_NE(std::count(expected.tenants.begin(), expected.tenants.end(), true) +
                  std::count(expected.firewalls.begin(), expected.firewalls.end(), true),
              0)
        << "the other pushes are written";
    for (const std::size_t batchSize : {3u, 200u}) {
      SCOPED_TRACE(batchSize);
      FakeSalesforce batched;
      c.refuse(batched);
      const Written written = write(batched, made, batchSize);
      EXPECT_EQ(written.error, expected.error);
      EXPECT_EQ(written.tenants, expected.tenants);
      EXPECT_EQ(written.firewalls, expected.firewalls);
      EXPECT_EQ(withoutReasons(written.lines), withoutReasons(expected.lines));
    }
  }
}

TEST(BatchWriter, EachFailedRecordIsNamedWithItsOwnResult) {
  // t-0 updated, t-1 created (a01Cyb, a02Cyb); fw-0-0 updated, the others created.
  FakeSalesforce fake;
  fake.refusedUpdates = {"s-t-0-Server"};
  fake.refusedCreates = {3}; // fw-1-0
  fake.unreadable = {"a02Cyb"};
  const Written written = write(fake, org(2, 1, 1), 200);
  EXPECT_EQ(written.error,
            "Erreur dans la mise à jour de le server dans Salesforce avec l'ID : s-t-0-Server");
  const std::string failed = "[ERRO] Échec d'écriture dans Salesforce : ";
  EXPECT_EQ(written.lines,
            (std::vector<std::string>{
                failed + "mise à jour de Cybersecurity_Software__c (Server) pour l'ExternalId "
                         "t-0 : REQUIRED_FIELD_MISSING : Required fields are missing",
                failed + "relecture du Name de Cybersecurity_Software__c (Server) pour "
                         "l'ExternalId t-1 : aucun enregistrement ne porte l'Id a02Cyb",
                "[ERRO] Erreur pendant la création de l'objet 'Sophos Firewall' avec "
                "l'ExternalID fw-1-0",
                failed + "création de Sophos_Firewall__c pour l'ExternalId fw-1-0 : "
                         "REQUIRED_FIELD_MISSING : Required fields are missing"}));
  // The tenant whose Name was not read back has its records: written, not refused.
  EXPECT_EQ(written.tenants, (std::vector<bool>{false, true}));
  EXPECT_EQ(written.firewalls, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(written.result.refusedCount(), 2);
}

TEST(BatchWriter, ARequestRefusedWholeRefusesEachOfItsRecordsOnly) {
  FakeSalesforce fake;
  fake.refusedCollections = {"POST"};
  const Written written = write(fake, org(4, 2, 3), 3);
  EXPECT_EQ(written.error, "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
  EXPECT_EQ(written.tenants, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(written.firewalls,
            (std::vector<bool>{true, true, true, false, false, false, false, false}));
  EXPECT_EQ(shapes(fake), (std::vector<std::string>{"PATCH subscriptions 3",
                                                    "PATCH subscriptions 1", "POST subscriptions 3",
                                                    "POST subscriptions 1", "PATCH firewalls 3",
                                                    "POST firewalls 3", "POST firewalls 2"}));
  // Each refused record has its line, with the request's refusal as its reason.
  EXPECT_EQ(std::count_if(written.lines.begin(), written.lines.end(),
                          [](const std::string& line) {
                            return line.find("Échec d'écriture dans Salesforce : création de ") !=
                                       std::string::npos &&
                                   line.ends_with(
                                       "REQUIRED_FIELD_MISSING : Required fields are missing");
                          }),
            4 + 5);
}

TEST(BatchWriter, ARefusedOwnerStopsNothingElse) {
  FakeSalesforce fake;
  fake.refusedCreates = {2}; // tenant t-1's Workstation
  const Written written = write(fake, org(3, 0, 0), 2);
  EXPECT_EQ(written.error, "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
  EXPECT_EQ(written.tenants, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(written.firewalls, std::vector<bool>(6, true));
  // t-1's Server is created too, as one by one, but no Name of t-1 is read.
  EXPECT_EQ(shapes(fake), (std::vector<std::string>{
                              "POST subscriptions 2", "POST subscriptions 2",
                              "POST subscriptions 2", "GET subscriptions 2", "GET subscriptions 2",
                              "POST firewalls 2", "POST firewalls 2", "POST firewalls 2",
                              "GET firewalls 2", "GET firewalls 2", "GET firewalls 2"}));
}

TEST(BatchWriter, AStopEndsTheWritesWithoutLinesOfItsOwn) {
  for (const std::size_t batchSize : {1u, 2u}) {
    SCOPED_TRACE(batchSize);
    FakeSalesforce fake;
    fake.stopFromRecordRequest = 1; // t-0's Server alone, or t-1's records in a batch
    const Written written = write(fake, org(3, 0, 0), batchSize);
    EXPECT_TRUE(written.result.stopped());
    EXPECT_EQ(written.error, "") << "a stop is no refusal";
    EXPECT_EQ(written.result.refusedCount(), 0);
    EXPECT_EQ(written.lines, std::vector<std::string>{});
    EXPECT_EQ(fake.recordRequests().size(), 2u) << "nothing is sent after the stop";
  }
}

} // namespace
