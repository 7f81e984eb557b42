/*
 * Tests the write plan built from an inventory and the records already in Salesforce. planWrites
 * decides, for each tenant and firewall, whether to update, create or heal, and which account new
 * records go to. planText renders that plan as dry-run lines, plannedCounts tallies it, and
 * accountConflicts lists Accounts that repeat a tenant id. No request is sent; records and
 * keptRecords from the fake only shape the existing records, subscriptions kept by ExternalId__c
 * and firewalls by ExternalID__c.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/plan_text.hpp"

namespace {

using salesforce_test::records;
using tallowmarsh::ValueMap;

// Only id, name and the two counts are set; the tests need nothing else from a tenant.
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

// account defaults to nullptr, a null Compte__c, which the plan treats like no account, falling
// back to the default.
ValueMap subscription(const char* id, const char* externalId, const char* category,
                      tallowmarsh::Value quantity, tallowmarsh::Value account = nullptr) {
  return {{"Id", id},
          {"ExternalId__c", externalId},
          {"Categorie__c", category},
          {"Quantite__c", std::move(quantity)},
          {"Compte__c", std::move(account)}};
}

constexpr const char* kDefaultAccount = "001000000000042AAA";
// Account field holding a tenant id; an Account matching on it wins over any record's account,
// with source Field.
constexpr const char* kAccountField = "Sophos_Tenant_ID__c";

// One tenant or firewall of each kind, against the records a dry run loads.
struct DryRunFixture {
  // t-heal's name holds a newline, which planText prints as a space ("Beta & Co").
  inventory::Inventory inventory{
      {tenant("t-up", "Alpha", 42, 7), tenant("t-heal", "Beta\n& Co", 3, 2),
       tenant("t-new", "Gamma", 0, 1), tenant("t-noserver", "Delta", 5, 5)},
      {firewall("fw-up", "edge", "t-noserver"), firewall("fw-new", "branch", "t-up")}};
  // Subscriptions, firewalls, then Accounts: t-up has both records, t-heal only a Server record
  // with its own account, t-new no record but an Account holding its id.
  salesforce::ExistingRecords existing{
      salesforce_test::keptRecords(
          records({subscription("s1", "t-up", "Workstation", 40.0),
                   subscription("s2", "t-up", "Server", 7.0),
                   subscription("s3", "t-heal", "Server", 2.5, "001000000000007AAA"),
                   subscription("s4", "t-noserver", "server", 5.0),
                   subscription("s5", "t-noserver", "Workstation", nullptr)}),
          "ExternalId__c"),
      salesforce_test::keptRecords(records({{{"Id", "f1"}, {"ExternalID__c", "fw-up"}}}),
                                   "ExternalID__c"),
      {{"001000000000009AAA", "t-new"}}};
  salesforce::WritePlan plan =
      salesforce::planWrites(inventory, existing, {kDefaultAccount, kAccountField});
};

TEST(PlanText, ShowsOneLinePerTenantAndFirewall) {
  const DryRunFixture fixture;
  // A tenant with something to create, a record or a firewall, shows its new records'
  // account.
  EXPECT_EQ(salesforce::planText(fixture.plan),
            "Tenant t-up \"Alpha\" : mise à jour, Workstation s1 40 → 42, Server s2 7 → 7, "
            "compte 001000000000042AAA (compte par défaut)\n"
            "Tenant t-heal \"Beta & Co\" : réparation, Workstation nouveau → 3, Server s3 2.5 → 2, "
            "compte 001000000000007AAA (compte du tenant)\n"
            "Tenant t-new \"Gamma\" : création, Workstation nouveau → 0, Server nouveau → 1, "
            "compte 001000000000009AAA (champ Sophos_Tenant_ID__c)\n"
            "Tenant t-noserver \"Delta\" : mise à jour, Workstation sans Id vide → 5, Server "
            "sans Id vide → 5\n"
            "Firewall fw-up \"edge\" : mise à jour, f1\n"
            "Firewall fw-new \"branch\" : création\n");
}

TEST(PlannedCounts, CountAHealedTenantAsCreated) {
  const DryRunFixture fixture;
  const salesforce::PushCounts counts = salesforce::plannedCounts(fixture.plan);
  // Updated: t-up, t-noserver and fw-up; created: t-heal, as healed, t-new and fw-new.
  EXPECT_EQ(counts.updated, 3);
  EXPECT_EQ(counts.created, 3);
}

TEST(PlanWrites, ChoosesTheAccountOfATenantsNewRecordsAndFirewalls) {
  struct Case {
    const char* name;
    std::vector<ValueMap> subscriptions;
    std::vector<salesforce::TenantAccount> accounts;
    salesforce::AccountSource source;
    std::string account;
    // Defaults to the 18-character account; only the 15-character case overrides it.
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
    const inventory::Inventory inventory{{tenant("t", "T", 1, 1)}, {firewall("fw", "edge", "t")}};
    const salesforce::ExistingRecords existing{
        salesforce_test::keptRecords(records(c.subscriptions), "ExternalId__c"), {}, c.accounts};
    const salesforce::WritePlan plan =
        salesforce::planWrites(inventory, existing, {c.defaultAccount, kAccountField});
    // The tenant's firewall is planned with the same account source and account as the tenant's
    // new records.
    EXPECT_EQ(plan.tenants[0].account.source, c.source);
    EXPECT_EQ(plan.accountOf(plan.tenants[0].account), c.account);
    EXPECT_EQ(plan.firewalls[0].account.source, c.source);
    EXPECT_EQ(plan.accountOf(plan.firewalls[0].account), c.account);
  }
}

TEST(PlanWrites, NamesEveryAccountThatRepeatsATenantIdWithTheFirst) {
  const inventory::Inventory inventory{{tenant("t", "T", 1, 1)}, {}};
  const salesforce::ExistingRecords existing{
      {}, {}, {{"001A", "t"}, {"001B", "u"}, {"001C", "t"}, {"001D", "t"}, {"001E", "v"}}};
  const salesforce::WritePlan plan =
      salesforce::planWrites(inventory, existing, {kDefaultAccount, kAccountField});
  std::vector<std::string> conflicts;
  for (const salesforce::AccountIndex::Conflict& c : plan.accountConflicts)
    conflicts.push_back(std::string(c.tenantId) + " " + std::string(c.kept) + " " +
                        std::string(c.ignored));
  // 001A, the first Account for t, is kept, and each later one for t gives its own conflict; u and
  // v appear once each and give none.
  EXPECT_EQ(conflicts, (std::vector<std::string>{"t 001A 001C", "t 001A 001D"}));
}

} // namespace
