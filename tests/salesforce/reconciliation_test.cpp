// The reconciliation's lines in the run log, as an operator reads them.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "fake_salesforce.hpp"
#include "salesforce/plan.hpp"
#include "salesforce/reconciliation.hpp"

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

// Name is SW- plus the Id, the form the orphan and duplicate lines quote.
ValueMap subscription(const char* id, const char* externalId, const char* category,
                      tallowmarsh::Value quantity) {
  return {{"Id", id},
          {"Name", std::string("SW-") + id},
          {"ExternalId__c", externalId},
          {"Categorie__c", category},
          {"Quantite__c", std::move(quantity)}};
}

// Levelled lines without their time, which the test cannot fix.
std::string withoutTimes(const std::string& log) {
  // Captures the four-letter level tag and drops the date and minutes after it, so "[INFO]
  // 2024/01/02 03:04 x" becomes "[INFO] x".
  static const std::regex time(R"((\[[A-Z]{4}\]) \d{4}/\d\d/\d\d \d\d:\d\d )");
  return std::regex_replace(log, time, "$1 ");
}

TEST(LogReconciliation, WritesTenantsInOrderThenOrphansThenDuplicates) {
  inventory::Inventory inventory{{tenant("t-b", "Bravo", 12, 2), tenant("t-c", "Charlie", 1, 1),
                                  tenant("t-d", "Delta\r\n[FTAL] x", 4, 0),
                                  tenant("t-e", "Echo", 3, 4), tenant("t-f", "Foxtrot", 2, 1),
                                  tenant("t-g", "Golf", 9, 9)},
                                 {},
                                 {}};
  // x1 points at no listed tenant, so it becomes the orphan line; t-b has two Server records, b2
  // and b3, and the log names b2 as the duplicate left alone.
  const salesforce::ExistingRecords existing{
      salesforce_test::keptRecords(records({subscription("x1", "t-gone", "Server", 1.0),
                                            subscription("b1", "t-b", "Workstation", 10.0),
                                            subscription("b2", "t-b", "Server", 2.0),
                                            subscription("d1", "t-d", "Workstation", 10.0),
                                            subscription("d2", "t-d", "Server", 20.0),
                                            subscription("e1", "t-e", "Workstation", nullptr),
                                            subscription("e2", "t-e", "Server", 4.0),
                                            subscription("f1", "t-f", "server", 2.0),
                                            subscription("f2", "t-f", "Workstation", 1.0),
                                            subscription("f3", "t-f", "Workstation", 1.0),
                                            subscription("b3", "t-b", "Server", 2.0),
                                            subscription("g1", "t-g", "Workstation", 9.0),
                                            subscription("g2", "t-g", "Server", 9.0)}),
                                   "ExternalId__c"),
      {}};
  // 50 is the drop limit the log prints as MAX_QUANTITY_DROP; the empty field name means no
  // Account lookup.
  const salesforce::WritePlan plan =
      salesforce::planWrites(inventory, existing, {"001000000000042AAA", "", 50});

  testing::internal::CaptureStdout();
  salesforce::logReconciliation(plan);
  // t-c has no record and t-g has no change, so neither logs. t-d's drops, 10 to 4 (60 %) and 20
  // to 0 (100 %), exceed 50, so the update is held; its \r and \n each print as a space. t-e's
  // null quantity shows as vide, and t-f's lowercase "server" does not count as Server.
  EXPECT_EQ(
      withoutTimes(testing::internal::GetCapturedStdout()),
      "[INFO] Quantités modifiées pour le tenant 'Bravo' (t-b) : Workstation 10 → 12, Server 2 "
      "→ 2\n"
      "[WARN] Mise à jour retenue pour le tenant 'Delta  [FTAL] x' (t-d) : Workstation 10 → 4 "
      "(baisse de 60 %, MAX_QUANTITY_DROP=50), Server 20 → 0 (baisse de 100 %, "
      "MAX_QUANTITY_DROP=50)\n"
      "[INFO] Quantités modifiées pour le tenant 'Echo' (t-e) : Workstation vide → 3, Server 4 "
      "→ 4\n"
      "[ERRO] Aucun enregistrement de catégorie Server pour le tenant 'Foxtrot' (t-f) parmi ses "
      "enregistrements f1, f2, f3 : le tenant n'est pas mis à jour\n"
      "[WARN] Enregistrement orphelin Cybersecurity_Software__c x1 'SW-x1' : l'identifiant "
      "externe 't-gone' n'est plus listé par Sophos Central\n"
      "[WARN] Enregistrement en double b2 'SW-b2' du tenant 'Bravo' (t-b) : il n'est pas mis à "
      "jour\n");
}

TEST(HeldLine, RoundsTheDropUpSoThatItNeverShowsAsTheLimit) {
  const inventory::Inventory inventory{{tenant("t", "T", 2, 1)}, {}, {}};
  const salesforce::ExistingRecords existing{
      salesforce_test::keptRecords(records({subscription("w", "t", "Workstation", 3.0),
                                            subscription("s", "t", "Server", 1.0)}),
                                   "ExternalId__c"),
      {}};
  const salesforce::WritePlan plan =
      salesforce::planWrites(inventory, existing, {"001000000000042AAA", "", 33});
  // 3 to 2 is a 33.3 % drop, printed as 34 % rather than 33, so a held drop never reads as equal
  // to the limit.
  EXPECT_EQ(salesforce::heldLine(plan.tenants.at(0), 33),
            "Mise à jour retenue pour le tenant 'T' (t) : Workstation 3 → 2 (baisse de 34 %, "
            "MAX_QUANTITY_DROP=33)");
}

} // namespace
