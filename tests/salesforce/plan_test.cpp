#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/plan_text.hpp"

namespace {

using salesforce_test::records;
using tallowmarsh::ValueMap;

inventory::Tenant tenant(std::string id, std::string name, std::int64_t workstations,
                         std::int64_t servers) {
  inventory::Tenant t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.workstations.count = workstations;
  t.servers.count = servers;
  return t;
}

inventory::Firewall firewall(std::string id, std::string name) {
  inventory::Firewall f;
  f.id = std::move(id);
  f.name = std::move(name);
  return f;
}

ValueMap subscription(const char* id, const char* externalId, const char* category,
                      tallowmarsh::Value quantity) {
  return {{"Id", id},
          {"ExternalId__c", externalId},
          {"Categorie__c", category},
          {"Quantite__c", std::move(quantity)}};
}

// One tenant or firewall of each kind, against the records a dry run loads.
struct DryRunFixture {
  inventory::Inventory inventory{
      {tenant("t-up", "Alpha", 42, 7), tenant("t-heal", "Beta\n& Co", 3, 2),
       tenant("t-new", "Gamma", 0, 1), tenant("t-noserver", "Delta", 5, 5)},
      {firewall("fw-up", "edge"), firewall("fw-new", "branch")}};
  salesforce::ExistingRecords existing{
      salesforce_test::keptRecords(
          records({subscription("s1", "t-up", "Workstation", 40.0),
                   subscription("s2", "t-up", "Server", 7.0),
                   subscription("s3", "t-heal", "Server", 2.5),
                   subscription("s4", "t-noserver", "server", 5.0),
                   subscription("s5", "t-noserver", "Workstation", nullptr)}),
          "ExternalId__c"),
      salesforce_test::keptRecords(records({{{"Id", "f1"}, {"ExternalID__c", "fw-up"}}}),
                                   "ExternalID__c")};
  salesforce::WritePlan plan = salesforce::planWrites(inventory, existing, "001000000000042AAA");
};

TEST(PlanText, ShowsOneLinePerTenantAndFirewall) {
  const DryRunFixture fixture;
  EXPECT_EQ(salesforce::planText(fixture.plan),
            "Tenant t-up \"Alpha\" : mise à jour, Workstation s1 40 → 42, Server s2 7 → 7\n"
            "Tenant t-heal \"Beta & Co\" : réparation, Workstation nouveau → 3, Server s3 2.5 → 2\n"
            "Tenant t-new \"Gamma\" : création, Workstation nouveau → 0, Server nouveau → 1\n"
            "Tenant t-noserver \"Delta\" : mise à jour, Workstation sans Id vide → 5, Server "
            "sans Id vide → 5\n"
            "Firewall fw-up \"edge\" : mise à jour, f1\n"
            "Firewall fw-new \"branch\" : création\n");
}

TEST(PlannedCounts, CountAHealedTenantAsCreated) {
  const DryRunFixture fixture;
  const salesforce::PushCounts counts = salesforce::plannedCounts(fixture.plan);
  EXPECT_EQ(counts.updated, 3);
  EXPECT_EQ(counts.created, 3);
}

TEST(Plan, TenantsWhoseRecordsAreInDoubtKeepThem) {
  inventory::Tenant unpublished = tenant("t-late", "Late", 1, 1);
  unpublished.billingNotPublished = true;
  inventory::Tenant countsFailed = tenant("t-up", "Alpha", 1, 1);
  countsFailed.countsFailure = platform::Error(platform::ErrorKind::Refused, "refused");
  inventory::Tenant firewallsFailed = tenant("t-new", "Gamma", 0, 1);
  firewallsFailed.firewallsFailure = platform::Error(platform::ErrorKind::Refused, "refused");
  inventory::Tenant bothFailed = tenant("t-heal", "Beta", 3, 2);
  bothFailed.countsFailure = bothFailed.firewallsFailure =
      platform::Error(platform::ErrorKind::Refused, "refused");
  DryRunFixture fixture;
  fixture.inventory.tenants = {unpublished, countsFailed, firewallsFailed, bothFailed};
  fixture.inventory.firewalls = {firewall("fw-up", "edge")};
  const salesforce::WritePlan plan =
      salesforce::planWrites(fixture.inventory, fixture.existing, "001000000000042AAA");

  // Only the tenant whose counts are known is written; the others' records stay as they are.
  EXPECT_EQ(salesforce::planText(plan),
            "Tenant t-new \"Gamma\" : création, Workstation nouveau → 0, Server nouveau → 1\n"
            "Tenant t-late \"Late\" : gardé, rapport de facturation pas encore publié\n"
            "Tenant t-up \"Alpha\" : gardé, collecte des quantités en échec\n"
            "Tenant t-new \"Gamma\" : firewalls gardés, collecte des firewalls en échec\n"
            "Tenant t-heal \"Beta\" : gardé, collecte des quantités en échec\n"
            "Tenant t-heal \"Beta\" : firewalls gardés, collecte des firewalls en échec\n"
            "Firewall fw-up \"edge\" : mise à jour, f1\n");
  const salesforce::PushCounts counts = salesforce::plannedCounts(plan);
  EXPECT_EQ(counts.updated, 1);
  EXPECT_EQ(counts.created, 1);
}

} // namespace
