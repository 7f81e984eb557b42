#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/plan_text.hpp"

namespace {

using salesforce::Category;
using salesforce::TenantAction;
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

inventory::Firewall firewall(std::string id, std::string name, std::string tenantId) {
  inventory::Firewall f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.tenantId = std::move(tenantId);
  return f;
}

ValueMap subscription(const char* id, const char* externalId, const char* category,
                      tallowmarsh::Value quantity, tallowmarsh::Value account = nullptr) {
  return {{"Id", id},
          {"Name", std::string("SW-") + id},
          {"ExternalId__c", externalId},
          {"Categorie__c", category},
          {"Quantite__c", std::move(quantity)},
          {"Compte__c", std::move(account)}};
}

constexpr const char* kDefaultAccount = "001000000000042AAA";
constexpr const char* kAccountField = "Sophos_Tenant_ID__c";

ValueMap firewallRecord(const char* id, const char* externalId) {
  return {{"Id", id}, {"Name", std::string("FW-") + id}, {"ExternalID__c", externalId}};
}

// One tenant or firewall of each kind, against the records a run loads: a tenant held
// back, one kept, a third record, orphans of both objects, a tenant listed without API
// host, a firewall with two records.
struct Fixture {
  inventory::Inventory inventory{
      {tenant("t-up", "Alpha", 42, 7), tenant("t-heal", "Beta\n& Co", 3, 2),
       tenant("t-new", "Gamma", 0, 1), tenant("t-noserver", "Delta", 5, 5),
       tenant("t-drop", "Epsilon", 10, 20), tenant("t-same", "Zeta", 4, 1)},
      {firewall("fw-up", "edge", "t-noserver"), firewall("fw-new", "branch", "t-up")},
      {"t-nohost"}};
  salesforce::ExistingRecords existing{
      salesforce_test::keptRecords(
          records({subscription("s1", "t-up", "Workstation", 40.0),
                   subscription("s2", "t-up", "Server", 7.0),
                   subscription("s3", "t-heal", "Server", 2.5, "001000000000007AAA"),
                   subscription("s4", "t-noserver", "server", 5.0),
                   subscription("s5", "t-noserver", "Workstation", nullptr),
                   subscription("s6", "t-gone", "Server", 3.0),
                   subscription("s7", "t-drop", "Workstation", 100.0),
                   subscription("s8", "t-drop", "Server", 20.0),
                   subscription("s9", "t-up", "Workstation", 1.0),
                   subscription("s10", "t-nohost", "Server", 1.0),
                   subscription("s11", "t-same", "Server", 1.0),
                   subscription("s12", "", "Workstation", nullptr),
                   subscription("s13", "t-same", "Workstation", 4.0)}),
          "ExternalId__c"),
      salesforce_test::keptRecords(
          records({firewallRecord("f1", "fw-up"), firewallRecord("f2", "fw-gone"),
                   firewallRecord("f3", "fw-up")}),
          "ExternalID__c"),
      {{"001000000000009AAA", "t-new"}}};

  salesforce::WritePlan plan(std::optional<int> maxDrop) const {
    return salesforce::planWrites(inventory, existing, {kDefaultAccount, kAccountField, maxDrop});
  }
};

TEST(PlanText, ShowsEveryTenantAndFirewallThenTheRecordsLeftAside) {
  const Fixture fixture;
  EXPECT_EQ(
      salesforce::planText(fixture.plan(50)),
      "Tenant t-up \"Alpha\" : mise à jour, Workstation s1 40 → 42, Server s2 7 → 7, "
      "compte 001000000000042AAA (compte par défaut)\n"
      "Tenant t-heal \"Beta & Co\" : réparation, Workstation nouveau → 3, Server s3 2.5 → 2, "
      "compte 001000000000007AAA (compte du tenant)\n"
      "Tenant t-new \"Gamma\" : création, Workstation nouveau → 0, Server nouveau → 1, "
      "compte 001000000000009AAA (champ Sophos_Tenant_ID__c)\n"
      "Tenant t-noserver \"Delta\" : laissé tel quel, aucun enregistrement Server parmi s4, s5\n"
      "Tenant t-drop \"Epsilon\" : retenu, Workstation s7 100 → 10, Server s8 20 → 20\n"
      "Tenant t-same \"Zeta\" : mise à jour, Workstation s13 4 → 4, Server s11 1 → 1\n"
      "Firewall fw-up \"edge\" : mise à jour, f1\n"
      "Firewall fw-new \"branch\" : création\n"
      "Enregistrement orphelin Cybersecurity_Software__c s6 'SW-s6' : l'identifiant externe "
      "'t-gone' n'est plus listé par Sophos Central\n"
      "Enregistrement orphelin Cybersecurity_Software__c s12 'SW-s12' : l'identifiant externe "
      "'' n'est plus listé par Sophos Central\n"
      "Enregistrement orphelin Sophos_Firewall__c f2 'FW-f2' : l'identifiant externe 'fw-gone' "
      "n'est plus listé par Sophos Central\n"
      "Enregistrement en double s9 'SW-s9' du tenant 'Alpha' (t-up) : il n'est pas mis à jour\n"
      "Enregistrement en double f3 'FW-f3' du firewall 'edge' (fw-up) : il n'est pas mis à "
      "jour\n");
}

TEST(PlanWrites, ListsTheUpdatedTenantsWhoseQuantitiesChange) {
  const Fixture fixture;
  // t-up changes; t-same holds its quantities; t-heal and t-new are created, t-drop held.
  EXPECT_EQ(fixture.plan(50).changes, std::vector<std::size_t>{0});
  // Without the guard the dropped tenant is an update like any other.
  EXPECT_EQ(fixture.plan(std::nullopt).changes, (std::vector<std::size_t>{0, 4}));
}

TEST(PlannedCounts, CountAHealedTenantAsCreatedAndHeldOrKeptAsNeither) {
  const Fixture fixture;
  const salesforce::PushCounts counts = salesforce::plannedCounts(fixture.plan(50));
  EXPECT_EQ(counts.updated, 3); // t-up, t-same, fw-up
  EXPECT_EQ(counts.created, 3); // t-heal, t-new, fw-new
  const salesforce::PushCounts unguarded = salesforce::plannedCounts(fixture.plan(std::nullopt));
  EXPECT_EQ(unguarded.updated, 4);
}

TEST(PlanWrites, HoldsATenantWhoseQuantityDropsBeyondTheLimit) {
  struct Case {
    const char* name;
    tallowmarsh::Value oldWorkstations;
    std::int64_t newWorkstations;
    std::optional<int> limit;
    TenantAction action;
  } cases[] = {
      {"no limit", 100.0, 10, std::nullopt, TenantAction::Update},
      {"drop of 90 % under 50", 100.0, 10, 50, TenantAction::Held},
      {"drop of 90 % under 95", 100.0, 10, 95, TenantAction::Update},
      {"exactly the limit", 100.0, 50, 50, TenantAction::Update},
      {"just past the limit", 100.0, 49, 50, TenantAction::Held},
      {"a third of 3 under 33", 3.0, 2, 33, TenantAction::Held},
      {"a rise", 10.0, 1000, 1, TenantAction::Update},
      {"to zero under 100", 7.0, 0, 100, TenantAction::Update},
      {"to zero under 99", 7.0, 0, 99, TenantAction::Held},
      {"no old quantity", nullptr, 0, 1, TenantAction::Update},
      {"old quantity zero", 0.0, 0, 1, TenantAction::Update},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const inventory::Inventory inventory{{tenant("t", "T", c.newWorkstations, 5)}, {}, {}};
    const salesforce::ExistingRecords existing{
        salesforce_test::keptRecords(
            records({subscription("w", "t", "Workstation", c.oldWorkstations),
                     subscription("s", "t", "Server", 5.0)}),
            "ExternalId__c"),
        {},
        {}};
    const salesforce::WritePlan plan =
        salesforce::planWrites(inventory, existing, {"001000000000042AAA", "", c.limit});
    EXPECT_EQ(plan.tenants.at(0).action, c.action);
  }
}

TEST(PlanWrites, HoldsAHealedTenantWhoseRemainingRecordDrops) {
  const inventory::Inventory inventory{{tenant("t", "T", 3, 1)}, {}, {}};
  const salesforce::ExistingRecords existing{
      salesforce_test::keptRecords(records({subscription("s", "t", "Server", 10.0)}),
                                   "ExternalId__c"),
      {},
      {}};
  const salesforce::WritePlan plan =
      salesforce::planWrites(inventory, existing, {"001000000000042AAA", "", 50});
  EXPECT_EQ(plan.tenants.at(0).action, TenantAction::Held);
  EXPECT_EQ(salesforce::droppedCategories(plan.tenants[0], 50),
            std::vector<Category>{Category::Server});
  EXPECT_EQ(salesforce::plannedCounts(plan).created, 0);
}

TEST(PlanWrites, ChoosesTheAccountOfATenantsNewRecordsAndFirewalls) {
  struct Case {
    const char* name;
    std::vector<ValueMap> subscriptions;
    std::vector<salesforce::TenantAccount> accounts;
    salesforce::AccountSource source;
    std::string account;
    const char* defaultAccount = kDefaultAccount;
  } cases[] = {
      {"no record and no Account", {}, {}, salesforce::AccountSource::Default, kDefaultAccount},
      {"the Workstation record's account",
       {subscription("s1", "t", "Workstation", 1.0, "001X00000000001AAA")},
       {},
       salesforce::AccountSource::Tenant,
       "001X00000000001AAA"},
      {"the Server record's, the Workstation's being the default",
       {subscription("s1", "t", "Server", 1.0, "001X00000000002AAA"),
        subscription("s2", "t", "Workstation", 1.0, kDefaultAccount)},
       {},
       salesforce::AccountSource::Tenant,
       "001X00000000002AAA"},
      {"the default named by its 15-character form",
       {subscription("s1", "t", "Workstation", 1.0, kDefaultAccount)},
       {},
       salesforce::AccountSource::Default,
       "001000000000042",
       "001000000000042"},
      {"a record without account",
       {subscription("s1", "t", "Server", 1.0)},
       {},
       salesforce::AccountSource::Default,
       kDefaultAccount},
      {"an Account holding the tenant id, over the record's account",
       {subscription("s1", "t", "Workstation", 1.0, "001X00000000001AAA")},
       {{"001Y00000000001AAA", "other"}, {"001Y00000000002AAA", "t"}},
       salesforce::AccountSource::Field,
       "001Y00000000002AAA"},
      {"an Account holding the id in another case or with a space",
       {},
       {{"001Y00000000001AAA", "T"}, {"001Y00000000002AAA", "t "}},
       salesforce::AccountSource::Default,
       kDefaultAccount},
      {"the first of two Accounts holding the tenant id",
       {},
       {{"001Y00000000003AAA", "t"}, {"001Y00000000001AAA", "t"}},
       salesforce::AccountSource::Field,
       "001Y00000000003AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const inventory::Inventory inventory{
        {tenant("t", "T", 1, 1)}, {firewall("fw", "edge", "t")}, {}};
    const salesforce::ExistingRecords existing{
        salesforce_test::keptRecords(records(c.subscriptions), "ExternalId__c"), {}, c.accounts};
    const salesforce::WritePlan plan =
        salesforce::planWrites(inventory, existing, {c.defaultAccount, kAccountField, {}});
    EXPECT_EQ(plan.tenants[0].account.source, c.source);
    EXPECT_EQ(plan.accountOf(plan.tenants[0].account), c.account);
    EXPECT_EQ(plan.firewalls[0].account.source, c.source);
    EXPECT_EQ(plan.accountOf(plan.firewalls[0].account), c.account);
  }
}

TEST(PlanWrites, NamesEveryAccountThatRepeatsATenantIdWithTheFirst) {
  const inventory::Inventory inventory{{tenant("t", "T", 1, 1)}, {}, {}};
  const salesforce::ExistingRecords existing{
      {}, {}, {{"001A", "t"}, {"001B", "u"}, {"001C", "t"}, {"001D", "t"}, {"001E", "v"}}};
  const salesforce::WritePlan plan =
      salesforce::planWrites(inventory, existing, {kDefaultAccount, kAccountField, {}});
  std::vector<std::string> conflicts;
  for (const salesforce::AccountIndex::Conflict& c : plan.accountConflicts)
    conflicts.push_back(std::string(c.tenantId) + " " + std::string(c.kept) + " " +
                        std::string(c.ignored));
  EXPECT_EQ(conflicts, (std::vector<std::string>{"t 001A 001C", "t 001A 001D"}));
}

TEST(Plan, TenantsWhoseRecordsAreInDoubtKeepThem) {
  Fixture fixture;
  std::vector<inventory::Tenant>& tenants = fixture.inventory.tenants;
  tenants[4].billingNotPublished = true; // t-drop: held back otherwise
  tenants[0].countsFailure = platform::Error(platform::ErrorKind::Refused, "refused");
  tenants[3].firewallsFailure = platform::Error(platform::ErrorKind::Refused, "refused");
  fixture.inventory.firewalls = {firewall("fw-new", "branch", "t-up")};
  const salesforce::WritePlan plan = fixture.plan(50);

  EXPECT_EQ(plan.tenants.at(4).action, TenantAction::NotPublished);
  EXPECT_EQ(plan.tenants.at(0).action, TenantAction::Failed);
  EXPECT_FALSE(plan.tenants[4].writes());
  EXPECT_FALSE(plan.tenants[0].writes());
  const std::string text = salesforce::planText(plan);
  for (const char* line :
       {"Tenant t-drop \"Epsilon\" : gardé, rapport de facturation pas encore publié\n",
        "Tenant t-up \"Alpha\" : gardé, collecte des quantités en échec, compte "
        "001000000000042AAA (compte par défaut)\n",
        "Tenant t-noserver \"Delta\" : firewalls gardés, collecte des firewalls en échec\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // A firewall that a failed list did not name is no orphan; subscriptions still are.
  EXPECT_EQ(text.find("orphelin Sophos_Firewall__c"), std::string::npos) << text;
  EXPECT_NE(text.find("orphelin Cybersecurity_Software__c s6"), std::string::npos) << text;
  const salesforce::PushCounts counts = salesforce::plannedCounts(plan);
  EXPECT_EQ(counts.updated, 1);
  EXPECT_EQ(counts.created, 3);
}

} // namespace
