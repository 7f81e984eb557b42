// Runs in which Salesforce refuses a record: the refusal costs only that record's tenant
// or firewall. Every other record is written, the report is sent with the refusals
// counted, and the run ends on today's fatal line with status 1.

#include <functional>

#include "run_fixture.hpp"
#include "sandbox/teams.hpp"

namespace e2e {
namespace {

constexpr const char* kInstance = "acme.my.salesforce.com";

sandbox::RecordRefusal refusal(std::string externalId, std::string category = "") {
  sandbox::RecordRefusal rule;
  rule.externalId = std::move(externalId);
  rule.category = std::move(category);
  rule.statusCode = "STRING_TOO_LONG";
  rule.message = "IP Externe: data value too large";
  return rule;
}

/// The records that the two tenants and fw-beta-2 already have.
sandbox::Json existingRecords() {
  return sandbox::parseOrThrow(R"({
    "Cybersecurity_Software__c": [
      {"Id": "a0B7Q0000000077AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Workstation"},
      {"Id": "a0B7Q0000000078AAA", "ExternalId__c": "tenant-term", "Categorie__c": "Server"}],
    "Sophos_Firewall__c": [{"Id": "a0C7Q0000000042AAA", "ExternalID__c": "fw-beta-2"}]})",
                               "records");
}

/// The Name read-back of the first new firewall fails, alone or in a batch.
sandbox::Fault unreadableFirewallName(bool batched) {
  return answer(kInstance, "GET",
                batched ? "/services/data/v51.0/composite/sobjects/Sophos_Firewall__c"
                        : "/services/data/v51.0/sobjects/Sophos_Firewall__c/",
                404,
                R"([{"message":"The requested resource does not exist","errorCode":"NOT_FOUND"}])");
}

struct Case {
  const char* name;
  std::function<void(sandbox::Scenario&, bool batched)> arrange;
  std::string fatal;
  std::string failure; ///< the start of the failure line, up to Salesforce's reason
  std::string reason;  ///< errorCode : message
  std::string bilan;   ///< the counts of the Bilan line
  std::size_t subscriptions, firewalls; ///< records left in the org
};

class RefusedWriteTest : public E2eTest {};

TEST_F(RefusedWriteTest, ARefusedRecordStopsNothingElse) {
  const std::string tooLong = "STRING_TOO_LONG : IP Externe: data value too large";
  const std::string failed = "Échec d'écriture dans Salesforce : ";
  const Case cases[] = {
      {"a tenant create",
       [](sandbox::Scenario& s, bool) {
         s.salesforce.refusals = {refusal("tenant-usage", "Server")};
       },
       "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶",
       failed + "création de Cybersecurity_Software__c (Server) pour l'ExternalId tenant-usage",
       tooLong, "5 objets externes, 4 ajoutés, 0 mis à jour, 0 retenus, 1 refusés", 3, 3},
      {"a tenant update",
       [](sandbox::Scenario& s, bool) {
         s.salesforce.records = existingRecords();
         s.salesforce.refusals = {refusal("tenant-term", "Workstation")};
       },
       "Erreur dans la mise à jour de la workstation dans Salesforce avec l'ID : "
       "a0B7Q0000000077AAA",
       failed + "mise à jour de Cybersecurity_Software__c (Workstation) pour l'ExternalId "
                "tenant-term",
       tooLong, "5 objets externes, 3 ajoutés, 1 mis à jour, 0 retenus, 1 refusés", 4, 3},
      {"a firewall create",
       [](sandbox::Scenario& s, bool) { s.salesforce.refusals = {refusal("fw-beta-1")}; },
       "Salesforce ne veut pas créer mon firewall 🙄.",
       failed + "création de Sophos_Firewall__c pour l'ExternalId fw-beta-1", tooLong,
       "5 objets externes, 4 ajoutés, 0 mis à jour, 0 retenus, 1 refusés", 4, 2},
      {"a firewall update",
       [](sandbox::Scenario& s, bool) {
         s.salesforce.records = existingRecords();
         s.salesforce.refusals = {refusal("fw-beta-2")};
       },
       "Salesforce ne veut pas mettre à jour mon firewall 🙄.",
       failed + "mise à jour de Sophos_Firewall__c pour l'ExternalId fw-beta-2", tooLong,
       "5 objets externes, 3 ajoutés, 1 mis à jour, 0 retenus, 1 refusés", 4, 3},
      {"a Name read back: the firewall counts as created",
       [](sandbox::Scenario& s, bool batched) {
         sandbox::Fault fault = unreadableFirewallName(batched);
         fault.times = 1;
         s.faults = {fault};
       },
       "Salesforce ne veut pas créer mon firewall 🙄.",
       failed + "relecture du Name de Sophos_Firewall__c pour l'ExternalId fw-alpha-1",
       "NOT_FOUND : The requested resource does not exist",
       "5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés", 4, 3},
  };
  for (const Case& c : cases)
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (batched ? ", in batches" : ", one by one"));
      sandbox::Scenario scenario = baseScenario();
      c.arrange(scenario, batched);
      startSandbox(std::move(scenario));
      const RunResult run = runProgram({{"TEAMS_URL", workflowUrl()},
                                        {"HTTP_RETRIES", "0"},
                                        {"SALESFORCE_BATCH_SIZE", batched ? "" : "1"}});
      EXPECT_EQ(run.exitStatus, 1) << run.describe();
      const std::vector<LogLine> lines = run.lines();
      ASSERT_GE(lines.size(), 2u) << run.describe();
      EXPECT_EQ(lines.back().tag, "FTAL") << run.describe();
      EXPECT_EQ(lines.back().message, c.fatal) << run.describe();
      EXPECT_TRUE(hasLine(lines, "ERRO", c.failure + " : " + c.reason)) << run.describe();
      EXPECT_EQ(lines[lines.size() - 2].tag, "INFO");
      EXPECT_EQ(lines[lines.size() - 2].message, "Bilan : " + c.bilan);
      EXPECT_EQ(recordCount("Cybersecurity_Software__c"), c.subscriptions);
      EXPECT_EQ(recordCount("Sophos_Firewall__c"), c.firewalls);
      const std::vector<sandbox::RecordedRequest> reports = requestsTo(workflowHost);
      ASSERT_EQ(reports.size(), 1u) << "one report is sent";
      const std::string refused = c.bilan.substr(c.bilan.rfind(", ") + 2);
      EXPECT_NE(sandbox::readableMessage(reports[0].body)
                    .find("Enregistrements refusés : " + refused.substr(0, refused.find(' '))),
                std::string::npos)
          << sandbox::readableMessage(reports[0].body);
    }
}

TEST_F(RefusedWriteTest, TheRunEndsOnTheFirstFailureAndTheNextRunCompletesTheOthers) {
  sandbox::Scenario scenario = baseScenario();
  scenario.salesforce.refusals = {refusal("fw-alpha-1"), refusal("tenant-term")};
  startSandbox(std::move(scenario));
  const RunResult run = runProgram();
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  // Tenants are written before firewalls: the tenant's refusal ends the run.
  EXPECT_EQ(run.lines().back().message,
            "Salesforce ne veut pas créer mon objet 🙄. Ok je sors... 🚪 🚶");
  EXPECT_TRUE(hasLine(run.lines(), "INFO",
                      "Bilan : 5 objets externes, 3 ajoutés, 0 mis à jour, 0 retenus, 2 refusés"))
      << run.describe();
  EXPECT_EQ(requestsTo("acme.webhook.office.com").size(), 1u);
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 2u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 2u);
}

} // namespace
} // namespace e2e
