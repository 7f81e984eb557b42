// Complete runs of the real program against the sandbox: creation, update,
// query batches, the Teams answers and the Workflows card.

#include <ctime>
#include <set>

#include "platform/json_read.hpp"
#include "run_fixture.hpp"
#include "sandbox/teams.hpp"

namespace e2e {
namespace {

using platform::json::Node;

// The Compte__c every created record carries in the base scenario.
constexpr const char* defaultAccount = "0012p00002MLt0VAAT";
constexpr const char* instance = "acme.my.salesforce.com";
// Create paths of the two record types; updates and read-backs are matched with starts_with on the
// same prefix, followed by a record id.
constexpr const char* softwarePath = "/services/data/v51.0/sobjects/Cybersecurity_Software__c";
// Firewall records use the key ExternalID__c with a capital D, subscription records ExternalId__c,
// as the lookups below spell them.
constexpr const char* firewallPath = "/services/data/v51.0/sobjects/Sophos_Firewall__c";

// A body that does not parse is recorded as a failure but returns an empty Node, so the test goes
// on and reports every other mismatch too.
Node parsed(const std::string& body) {
  platform::Result<Node> node = platform::json::parse(body);
  EXPECT_TRUE(node.ok()) << body;
  return node ? *node : Node{};
}

// Returns "<absent>" or "<not text>" instead of an empty string, so a missing or non-string member
// never equals an expected empty text such as Code_Produit__c's.
std::string textOf(const Node& node, std::string_view key) {
  const Node* member = node.find(key);
  if (member == nullptr)
    return "<absent>";
  if (const auto* s = std::get_if<std::string>(&member->value))
    return *s;
  return "<not text>";
}

/// The body sent for the record whose external id and category (empty: any) match.
Node sentRecord(const std::vector<sandbox::RecordedRequest>& requests, std::string_view externalKey,
                std::string_view externalId, std::string_view category = "") {
  // Returns the first match in request order; a request whose body does not parse also adds a
  // failure through parsed.
  for (const sandbox::RecordedRequest& r : requests) {
    Node body = parsed(r.body);
    if (textOf(body, externalKey) == externalId &&
        (category.empty() || textOf(body, "Categorie__c") == category))
      return body;
  }
  // On no match the empty Node makes a following expectMembers fail on its first key as well.
  ADD_FAILURE() << "no record sent for " << externalId << " " << category;
  return Node{};
}

// Only the listed members are checked and extra ones are ignored; ASSERT_NE returns from this
// helper alone, so a missing key skips the keys after it but not the rest of the test.
void expectMembers(const Node& body, const std::vector<std::pair<std::string, Node>>& expected) {
  for (const auto& [key, value] : expected) {
    const Node* member = body.find(key);
    ASSERT_NE(member, nullptr) << "missing " << key;
    EXPECT_EQ(*member, value) << key;
  }
}

Node text(const char* s) {
  return Node{std::string(s)};
}
// Counts are built as doubles, so number(7) holds 7.0.
Node number(double d) {
  return Node{d};
}
Node flag(bool b) {
  return Node{b};
}

/// The run's levelled lines (the working directory has no env file), and nothing
/// else on either channel but the login line.
void expectCleanRun(const RunResult& run) {
  // Exactly four levelled lines: the env-file note, the opening line, the Bilan with no retained
  // and no refused records, and the closing line with its duration; any warning or error changes
  // the count.
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  std::vector<LogLine> lines = run.lines();
  ASSERT_EQ(lines.size(), 4u) << run.describe();
  EXPECT_EQ(lines[0].tag, "INFO");
  EXPECT_EQ(lines[0].message, "No .env file to load");
  EXPECT_EQ(lines[1].tag, "INFO");
  EXPECT_EQ(lines[1].message, "Nouvelle execution pour fleetledgerbridge");
  EXPECT_EQ(lines[2].tag, "INFO");
  EXPECT_TRUE(std::regex_match(
      lines[2].message,
      std::regex(
          R"(Bilan : \d+ objets externes, \d+ ajoutés, \d+ mis à jour, 0 retenus, 0 refusés)")))
      << lines[2].message;
  EXPECT_EQ(lines[3].tag, "INFO");
  EXPECT_TRUE(std::regex_match(lines[3].message,
                               std::regex(R"(Traitement terminé en \d+s pour fleetledgerbridge)")))
      << lines[3].message;
  // The login line is the only output allowed outside the levelled lines.
  EXPECT_EQ(run.plainLines(),
            std::vector<std::string>{"[tallowmarsh] User integration@acme.example authenticated."})
      << run.describe();
}

/// The Bilan line of `run` holds the report's counts.
void expectBilan(const RunResult& run, int external, int created, int updated) {
  // Counts are exact, and retained and refused must both be 0.
  EXPECT_TRUE(hasLine(run.lines(), "INFO",
                      "Bilan : " + std::to_string(external) + " objets externes, " +
                          std::to_string(created) + " ajoutés, " + std::to_string(updated) +
                          " mis à jour, 0 retenus, 0 refusés"))
      << run.describe();
}

/// The Teams message of the last run: its title, and its text with the counts.
void expectTeamsReport(const sandbox::Sandbox& box, int external, int created, int updated) {
  // Only the last post is checked, so after a second run the second report is the one compared.
  std::vector<sandbox::RecordedRequest> posts;
  for (const sandbox::RecordedRequest& r : box.requests())
    if (r.host == "acme.webhook.office.com")
      posts.push_back(r);
  ASSERT_FALSE(posts.empty());
  const sandbox::RecordedRequest& post = posts.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, teamsPath);
  EXPECT_EQ(post.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(post.body.find("\\u003cb\\u003e"), std::string::npos) << post.body;
  Node message = parsed(post.body);
  EXPECT_EQ(textOf(message, "title"), "Résumé pour la tâche fleetledgerbridge");
  // A regex: the counts are exact, while dates as DD-MM-YYYY hh:mm:ss and the duration in seconds
  // may take any value.
  std::string expected =
      "Objets externes : <b>" + std::to_string(external) +
      "</b></br>Objets ajoutés dans Salesforce : <b>" + std::to_string(created) +
      "</b></br>Objets mis à jour dans Salesforce : <b>" + std::to_string(updated) +
      "</b></br>__________</br>Date de début : <i>\\d{2}-\\d{2}-\\d{4} "
      "\\d{2}:\\d{2}:\\d{2}</i></br>"
      "Date de fin : <i>\\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}</i></br>Durée : <i>\\d+s</i>";
  EXPECT_TRUE(std::regex_match(textOf(message, "text"), std::regex(expected)))
      << textOf(message, "text");
}

/// The billing request for the month before `today` (UTC, the zone of the runs):
/// December of the year before in January.
std::string billingTarget(const std::tm& today) {
  // For tm_mon 0 and tm_year Y it gives year 1900 + Y - 1 and month 12; for tm_mon 5 it gives
  // month 5, since tm_mon counts from 0 and so already names the month before. The account is
  // always tenant-usage, whose billing is the one request the base scenario's runs make.
  const bool january = today.tm_mon == 0;
  const int year = today.tm_year + 1900 - (january ? 1 : 0);
  const int month = january ? 12 : today.tm_mon;
  return "/partner/v1/billing/usage/" + std::to_string(year) + "/" + std::to_string(month) +
         "?pageSize=1000&accountId=tenant-usage&pageTotal=true";
}

// gmtime_r fills the caller's tm, so nothing depends on the shared buffer of gmtime.
std::tm utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

TEST_F(E2eTest, FirstRunCreatesEveryRecordAndSecondRunUpdatesThem) {
  // The base scenario: tenant-usage, tenant-term and three firewalls, none of them in the org yet.
  startSandbox(baseScenario());

  RunResult first = runProgram();
  expectCleanRun(first);

  // What Sophos Central was asked.
  std::vector<sandbox::RecordedRequest> token = requestsTo("id.sophos.com");
  // A single token request serves the whole run.
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].target, "/api/v2/oauth2/token");
  // The client secret's reserved characters arrive percent-encoded and its space as '+', as form
  // encoding requires.
  EXPECT_EQ(token[0].body, "client_id=8d1c-client-id&client_secret=s3cr%26t%3DSophos%2Bkey+value&"
                           "grant_type=client_credentials&scope=token");
  std::vector<sandbox::RecordedRequest> tenants =
      requestsTo("api.central.sophos.com", "GET", "/partner/v1/tenants");
  ASSERT_EQ(tenants.size(), 1u);
  // One page of 100 tenants is asked for, and no second page.
  EXPECT_EQ(tenants[0].target, "/partner/v1/tenants?page=1&pageSize=100&pageTotal=true");
  EXPECT_EQ(tenants[0].header("X-Partner-ID"), "partner-7f3a");
  std::vector<sandbox::RecordedRequest> billing =
      requestsTo("api.central.sophos.com", "GET", "/partner/v1/billing");
  ASSERT_EQ(billing.size(), 1u);
  // Billing is asked for tenant-usage only, and once.
  EXPECT_EQ(billing[0].target, billingTarget(utcNow()));
  std::vector<sandbox::RecordedRequest> endpoints =
      requestsTo("api-us01.central.sophos.com", "GET", "/endpoint/");
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].target, "/endpoint/v1/endpoints?page=1&pageSize=100&pageTotal=true");
  // The endpoints request carries tenant-term as X-Tenant-ID, and no endpoints request goes to the
  // eu01 host.
  EXPECT_EQ(endpoints[0].header("X-Tenant-ID"), "tenant-term");
  EXPECT_TRUE(requestsTo("api-eu01.central.sophos.com", "GET", "/endpoint/").empty());

  // The Salesforce login and the two queries.
  std::vector<sandbox::RecordedRequest> login = requestsTo("login.salesforce.com");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].target, "/services/Soap/u/51.0");
  EXPECT_EQ(login[0].header("SOAPAction"), "login");
  // The login body holds the escaped password immediately followed by the security token, closed
  // by the password tag.
  EXPECT_NE(login[0].body.find(std::string(sfPasswordEscaped) + sfToken + "</n1:password>"),
            std::string::npos)
      << login[0].body;
  // The two queries run concurrently, so they are compared as a set, not a sequence.
  std::set<std::string> queries;
  for (const auto& r : requestsTo(instance, "GET", "/services/data/v51.0/query"))
    queries.insert(r.target);
  EXPECT_EQ(queries,
            (std::set<std::string>{
                "/services/data/v51.0/query?q=SELECT+Name%2C+Id%2C+ExternalId__c%2C+Compte__c%2C+"
                "Categorie__c%2C+Quantite__c+FROM+Cybersecurity_Software__c",
                "/services/data/v51.0/query?q=SELECT+Name%2C+Id%2C+ExternalId__c%2C+Compte__c+FROM+"
                "Sophos_Firewall__c"}));

  // Two subscription records per tenant and one record per firewall, with their values.
  std::vector<sandbox::RecordedRequest> softwareCreates =
      requestsTo(instance, "POST", softwarePath);
  std::vector<sandbox::RecordedRequest> firewallCreates =
      requestsTo(instance, "POST", firewallPath);
  // 2 tenants × 2 categories give 4 subscription creates; the org then holds exactly what was
  // created.
  EXPECT_EQ(softwareCreates.size(), 4u);
  EXPECT_EQ(firewallCreates.size(), 3u);
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
  // tenant-usage's Server record carries the default account, the tenant's name, its billing type,
  // and the product code and description.
  Node usageServer = sentRecord(softwareCreates, "ExternalId__c", "tenant-usage", "Server");
  expectMembers(usageServer, {{"Compte__c", text(defaultAccount)},
                              {"Nom_dans_Sophos_Central__c", text("Alpha Industries")},
                              {"Quantite__c", number(7)},
                              {"Type_de_facturation__c", text("usage")},
                              {"Code_Produit__c", text("CSVR")},
                              {"Description_produit__c", text("Central Server Protection")}});
  // The run's time stamp is sent in UTC ISO 8601 form, to the second, with a trailing Z.
  EXPECT_TRUE(std::regex_match(textOf(usageServer, "Derniere_mise_jour__c"),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
  expectMembers(sentRecord(softwareCreates, "ExternalId__c", "tenant-usage", "Workstation"),
                {{"Quantite__c", number(42)}, {"Code_Produit__c", text("CIXA")}});
  // A term tenant is sent with an empty product code rather than without the member.
  expectMembers(sentRecord(softwareCreates, "ExternalId__c", "tenant-term", "Server"),
                {{"Quantite__c", number(2)},
                 {"Type_de_facturation__c", text("term")},
                 {"Code_Produit__c", text("")}});
  expectMembers(sentRecord(softwareCreates, "ExternalId__c", "tenant-term", "Workstation"),
                {{"Quantite__c", number(3)}});
  // A clustered firewall lists its cluster and both peers with their serial numbers, and its
  // external addresses are joined by a comma.
  expectMembers(
      sentRecord(firewallCreates, "ExternalID__c", "fw-alpha-1"),
      {{"Compte__c", text(defaultAccount)},
       {"Cluster_actif__c", flag(true)},
       {"Cluster_informations__c",
        text(
            "ID du cluster : cl-1\nMode de cluster : activePassive\nStatut du cluster : primary\n\n"
            "Pairs du cluster :\n(1) ID Firewall : fw-alpha-1\n(1) N° de série : C31001ABC\n\n"
            "(2) ID Firewall : fw-alpha-2\n(2) N° de série : C31002DEF\n")},
       {"Connected__c", flag(true)},
       {"Date_creation_console__c", text("2024-01-02T01:04:05Z")},
       {"IP_Externe__c", text("192.0.2.1,192.0.2.2")},
       {"Modele__c", text("XGS2100")},
       {"Nom_console__c", text("alpha-hq")},
       {"Nom_du_tenant__c", text("Alpha Industries")},
       {"Numero_de_serie__c", text("C31001ABC")},
       {"Suspended__c", flag(false)},
       {"Firmware_version__c", text("SFOS 20.0.0 GA-Build222")}});
  // An unclustered, disconnected firewall sends false flags and empty texts; the '&' in its tenant
  // name arrives unchanged.
  expectMembers(sentRecord(firewallCreates, "ExternalID__c", "fw-beta-1"),
                {{"Cluster_actif__c", flag(false)},
                 {"Cluster_informations__c", text("")},
                 {"Connected__c", flag(false)},
                 {"Suspended__c", flag(true)},
                 {"IP_Externe__c", text("")},
                 {"Date_creation_console__c", text("2023-06-30T22:15:00Z")},
                 {"Nom_du_tenant__c", text("Beta & Co")}});
  // Each new record's name is read back.
  EXPECT_EQ(requestsTo(instance, "GET", softwarePath).size(), 4u);
  EXPECT_EQ(requestsTo(instance, "GET", firewallPath).size(), 3u);
  // Connections are kept, creates included: at most one per concurrent query.
  std::set<std::uint64_t> tunnels;
  for (const auto& r : requestsTo(instance))
    tunnels.insert(r.connection);
  EXPECT_LE(tunnels.size(), 2u);
  // The report counts 5 external objects and 5 creations although 7 records were written, so its
  // counts are not per record.
  expectTeamsReport(box(), 5, 5, 0);
  expectBilan(first, 5, 5, 0);

  // Requests accumulate across runs, so the second run's are those past this index.
  std::size_t firstRunRequests = box().requests().size();
  RunResult second = runProgram();
  expectCleanRun(second);
  std::vector<sandbox::RecordedRequest> all = box().requests();
  // The cast gives the iterator arithmetic a signed offset.
  std::vector<sandbox::RecordedRequest> secondRun(all.begin() + static_cast<long>(firstRunRequests),
                                                  all.end());
  std::size_t softwarePatches = 0, firewallPatches = 0, posts = 0;
  for (const sandbox::RecordedRequest& r : secondRun) {
    if (r.host != instance)
      continue;
    if (r.method == "POST")
      ++posts;
    if (r.method == "PATCH" && r.target.starts_with(softwarePath))
      ++softwarePatches;
    if (r.method == "PATCH" && r.target.starts_with(firewallPath)) {
      ++firewallPatches;
      Node body = parsed(r.body);
      // Firewall updates leave Compte__c out of the body, and the sandbox answers each with 204.
      EXPECT_EQ(body.find("Compte__c"), nullptr) << r.body;
      EXPECT_EQ(r.status, 204);
    }
  }
  // The second run creates nothing: every record is matched and updated, and the counts stay at 4
  // and 3.
  EXPECT_EQ(posts, 0u);
  EXPECT_EQ(softwarePatches, 4u);
  EXPECT_EQ(firewallPatches, 3u);
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 3u);
  expectTeamsReport(box(), 5, 0, 5);
  expectBilan(second, 5, 0, 5);
}

/// The subscription records of a tenant, in creation order.
std::vector<sandbox::StoredRecord> subscriptionsOf(const sandbox::Sandbox& box,
                                                   const std::string& tenant) {
  // Scans every stored subscription record and keeps those whose ExternalId__c is the tenant, in
  // the order box.records() holds them.
  std::vector<sandbox::StoredRecord> found;
  for (const sandbox::ObjectRecords& object : box.records())
    if (object.type == "Cybersecurity_Software__c")
      for (const sandbox::StoredRecord& record : object.records)
        if (record.textField("ExternalId__c") == tenant)
          found.push_back(record);
  return found;
}

TEST_F(E2eTest, ATenantLeftWithOneRecordByAStoppedRunEndsWithTwo) {
  struct Case {
    const char* name;
    int refusedCreate; ///< which subscription create of the first run is refused
    const char* remaining;
  } cases[] = {
      {"Server create refused", 2, "Workstation"},
      {"Workstation create refused", 1, "Server"},
  };
  // One request at a time, so that the order below is the order of the writes.
  const std::map<std::string, std::string> oneAtATime{{"SOPHOS_CONCURRENCY", "1"},
                                                      {"SALESFORCE_BATCH_SIZE", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    // A 400 answer with an error list, aimed by nth at one subscription create, so every other
    // write of the first run goes through.
    sandbox::Fault refusal = answer(instance, "POST", softwarePath, 400,
                                    R"([{"message":"Bad value","errorCode":"INVALID_FIELD"}])");
    refusal.nth = c.refusedCreate;
    scenario.faults.push_back(refusal);
    startSandbox(std::move(scenario));
    // The refused create fails the first run with status 1, leaving tenant-usage with only the
    // other category.
    ASSERT_EQ(runProgram(oneAtATime).exitStatus, 1);
    const std::vector<sandbox::StoredRecord> left = subscriptionsOf(box(), "tenant-usage");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].textField("Categorie__c"), c.remaining);

    // Index of the second run's first request, so only its writes are read below.
    const std::size_t before = box().requests().size();
    expectCleanRun(runProgram(oneAtATime));
    // The record left is updated in its role, the missing one created and named.
    const std::vector<sandbox::RecordedRequest> all = box().requests();
    std::vector<std::string> writes;
    // The first three requests on the subscription path in the second run, in order: the update of
    // the record left, the create of the missing one, and the read of the new record's name.
    for (std::size_t i = before; i < all.size() && writes.size() < 3; ++i)
      if (all[i].host == instance && all[i].target.starts_with(softwarePath))
        writes.push_back(all[i].method + " " + all[i].path());
    EXPECT_EQ(writes,
              (std::vector<std::string>{"PATCH " + std::string(softwarePath) + "/" + left[0].id,
                                        "POST " + std::string(softwarePath) + "/",
                                        "GET " + std::string(softwarePath) + "/" +
                                            subscriptionsOf(box(), "tenant-usage")[1].id}));
    const std::vector<sandbox::StoredRecord> healed = subscriptionsOf(box(), "tenant-usage");
    ASSERT_EQ(healed.size(), 2u);
    // The survivor keeps its id and category; the new record takes the other category.
    EXPECT_EQ(healed[0].id, left[0].id);
    EXPECT_EQ(healed[0].textField("Categorie__c"), c.remaining);
    EXPECT_NE(healed[1].textField("Categorie__c"), c.remaining);
    // The refusal cost only that record: the first run wrote every other one.
    expectTeamsReport(box(), 5, 1, 4);

    // A third run finds both records and only updates: the tenant keeps two, the org four in all.
    expectCleanRun(runProgram(oneAtATime));
    EXPECT_EQ(subscriptionsOf(box(), "tenant-usage").size(), 2u);
    EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 4u);
    expectTeamsReport(box(), 5, 0, 5);
  }
}

TEST_F(E2eTest, JanuaryRunAsksForDecemberOfTheYearBefore) {
  startSandbox(baseScenario());
  // January 2 of the current year; the checks below read only its tm_year and tm_mon.
  std::tm january = utcNow();
  january.tm_mon = 0;
  january.tm_mday = 2;
  // The "@" prefix makes libfaketime start the program's clock at this absolute time and let it
  // run from there.
  const std::string fakeNow = std::to_string(january.tm_year + 1900) + "-01-02 12:00:00";

  // The real program under libfaketime: only its clock moves to January.
  RunResult run = runProgram({{"LD_PRELOAD", FLB_LIBFAKETIME},
                              {"FAKETIME", "@" + fakeNow},
                              {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  expectCleanRun(run);

  std::vector<sandbox::RecordedRequest> billing =
      requestsTo("api.central.sophos.com", "GET", "/partner/v1/billing");
  ASSERT_EQ(billing.size(), 1u);
  EXPECT_EQ(billing[0].target, billingTarget(january));
  // Spelled out apart from billingTarget, so a mistake in the helper cannot hide one in the
  // program.
  EXPECT_EQ(billing[0].target, "/partner/v1/billing/usage/" +
                                   std::to_string(january.tm_year + 1900 - 1) +
                                   "/12?pageSize=1000&accountId=tenant-usage&pageTotal=true");
}

TEST_F(E2eTest, ApiVersionWithOrWithoutVGivesTheSameRequests) {
  std::vector<std::multiset<std::string>> seen;
  for (const char* version : {"52.0", "v52.0"}) {
    SCOPED_TRACE(version);
    // Each spelling runs in a fresh sandbox against the same scenario.
    startSandbox(baseScenario());
    expectCleanRun(runProgram({{"SALESFORCE_API_VERSION", version}}));
    // The two queries run at once: compare the requests as a set.
    std::multiset<std::string> requests;
    // Only requests to Salesforce hosts are kept, with method, host and target, so query texts and
    // API paths are compared in full.
    for (const sandbox::RecordedRequest& r : box().requests())
      if (r.host.ends_with("salesforce.com"))
        requests.insert(r.method + " " + r.host + r.target);
    seen.push_back(std::move(requests));
  }
  EXPECT_EQ(seen[0], seen[1]);
  // The login path carries the bare number, so the "v" of the setting does not reach it.
  EXPECT_EQ(seen[1].count("POST login.salesforce.com/services/Soap/u/52.0"), 1u);
}

TEST_F(E2eTest, RecordsBeyondTheFirstQueryBatchAreUpdatedNotDuplicated) {
  sandbox::Scenario scenario = baseScenario();
  // Query answers come in batches of two, so the 6 subscription and 5 firewall records take three
  // batches each.
  scenario.salesforce.batchSize = 2;
  // The stored order differs from the run's: tenant-usage's Workstation comes before its Server,
  // and four records belong to nothing the run lists.
  scenario.salesforce.records = sandbox::parseOrThrow(R"({
    "Cybersecurity_Software__c": [
      {"ExternalId__c": "someone-else", "Categorie__c": "Server"},
      {"ExternalId__c": "someone-else", "Categorie__c": "Workstation"},
      {"ExternalId__c": "tenant-usage", "Categorie__c": "Workstation"},
      {"ExternalId__c": "tenant-usage", "Categorie__c": "Server"},
      {"ExternalId__c": "tenant-term", "Categorie__c": "Server"},
      {"ExternalId__c": "tenant-term", "Categorie__c": "Workstation"}],
    "Sophos_Firewall__c": [
      {"ExternalID__c": "fw-gone-1"}, {"ExternalID__c": "fw-gone-2"}, {"ExternalID__c": "fw-alpha-1"},
      {"ExternalID__c": "fw-beta-1"}, {"ExternalID__c": "fw-beta-2"}]})",
                                                      "records");
  startSandbox(std::move(scenario));

  RunResult run = runProgram();
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // The records of every batch are matched: those of nothing listed are the orphans.
  std::size_t orphans = 0;
  for (const LogLine& line : run.lines())
    orphans += line.tag == "WARN" && line.message.starts_with("Enregistrement orphelin ");
  // someone-else's two records, fw-gone-1 and fw-gone-2 make the 4 orphans warned about.
  EXPECT_EQ(orphans, 4u) << run.describe();
  // A request under "/query/", with a slash unlike the first "/query?q=", shows a later batch was
  // fetched.
  EXPECT_FALSE(requestsTo(instance, "GET", "/services/data/v51.0/query/").empty());
  // No creation: records found in later batches are matched, not created again.
  EXPECT_TRUE(requestsTo(instance, "POST").empty());
  EXPECT_EQ(requestsTo(instance, "PATCH", softwarePath).size(), 4u);
  EXPECT_EQ(requestsTo(instance, "PATCH", firewallPath).size(), 3u);
  for (const auto& r : requestsTo(instance, "PATCH"))
    EXPECT_EQ(r.status, 204) << r.target << " " << r.body;
  // Orphans are only warned about: the org still holds all 6 and 5 records.
  EXPECT_EQ(recordCount("Cybersecurity_Software__c"), 6u);
  EXPECT_EQ(recordCount("Sophos_Firewall__c"), 5u);
  expectTeamsReport(box(), 5, 0, 5);
}

TEST_F(E2eTest, TeamsAnswerDecidesTheReportLines) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::vector<LogLine>
        expectedBetween; // lines between the opening and the closing line of the run
  };
  // Status 200 with body "1" is accepted; a 400 logs the status, a blank line, the answer and the
  // failure, while a 200 with any other body, empty included, logs only the failure.
  const Case cases[] = {
      {"accepted",
       200,
       "1",
       {{"INFO", "Bilan : 5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés"}}},
      {"refused",
       400,
       "Summary or Text is required.",
       {{"ERRO", "Erreur pour la requete POST vers 'https://acme.webhook.office.com' code de "
                 "retour HTTP : 400"},
        {"", ""},
        {"ERRO", "Summary or Text is required."},
        {"ERRO", "Echec de la notification du report dans Teams ⚔️"},
        {"INFO", "Bilan : 5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés"}}},
      {"other body",
       200,
       "Webhook message delivery failed with error: Microsoft Teams endpoint returned HTTP error "
       "429",
       {{"ERRO", "Echec de la notification du report dans Teams ⚔️"},
        {"INFO", "Bilan : 5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés"}}},
      {"empty body",
       200,
       "",
       {{"ERRO", "Echec de la notification du report dans Teams ⚔️"},
        {"INFO", "Bilan : 5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.teams.status = c.status;
    scenario.teams.body = c.body;
    startSandbox(std::move(scenario));
    RunResult run = runProgram();
    // In every case the notification's outcome leaves the exit status at 0, and the Bilan still
    // follows.
    ASSERT_EQ(run.exitStatus, 0) << run.describe();
    std::vector<LogLine> lines = run.lines();
    // Three lines surround the expected ones: the env-file note, the opening line at index 1 and
    // the closing line.
    ASSERT_EQ(lines.size(), c.expectedBetween.size() + 3) << run.describe();
    EXPECT_EQ(lines[1].message, "Nouvelle execution pour fleetledgerbridge");
    for (std::size_t i = 0; i < c.expectedBetween.size(); ++i) {
      EXPECT_EQ(lines[i + 2].tag, c.expectedBetween[i].tag) << run.describe();
      EXPECT_EQ(lines[i + 2].message, c.expectedBetween[i].message) << run.describe();
    }
    EXPECT_TRUE(lines.back().message.starts_with("Traitement terminé en ")) << run.describe();
  }
}

TEST_F(E2eTest, WorkflowsTriggerGetsTheReportCard) {
  startSandbox(baseScenario());
  expectCleanRun(runProgram({{"TEAMS_URL", workflowUrl()}}));

  // With a trigger URL nothing goes to the connector host.
  EXPECT_TRUE(requestsTo("acme.webhook.office.com").empty());
  const std::vector<sandbox::RecordedRequest> posts = requestsTo(workflowHost);
  ASSERT_EQ(posts.size(), 1u);
  const sandbox::RecordedRequest& post = posts[0];
  EXPECT_EQ(post.method, "POST");
  // An empty problem means the sandbox raised no complaint about the body it accepted with 202.
  EXPECT_EQ(post.status, 202);
  EXPECT_EQ(post.problem, "") << post.body;
  // Unlike the connector post, no charset is named, and no Authorization header is sent.
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.header("Authorization"), "");
  // The card carries more than the connector text: the orphan, duplicate and refused counts and
  // the Salesforce API calls out of 15000.
  const std::string card = sandbox::readableMessage(post.body);
  const std::string date = R"(\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2})";
  EXPECT_TRUE(std::regex_match(card, std::regex("Résumé pour la tâche fleetledgerbridge\n"
                                                "Objets externes : 5\n"
                                                "Objets ajoutés dans Salesforce : 5\n"
                                                "Objets mis à jour dans Salesforce : 0\n"
                                                "Date de début : " +
                                                date + "\nDate de fin : " + date +
                                                "\nDurée : \\d+s\nEnregistrements orphelins : 0\n"
                                                "Enregistrements en double : 0\n"
                                                "Enregistrements refusés : 0\n"
                                                "Appels API Salesforce : \\d+ / 15000\n\n")))
      << card;

  // Debug lines hold nothing of the address either (runProgram checks every run).
  RunResult debug = runProgram({{"TEAMS_URL", workflowUrl()}, {"LOG_LEVEL", "debug"}});
  EXPECT_EQ(debug.exitStatus, 0) << debug.describe();
  EXPECT_EQ(requestsTo(workflowHost).back().problem, "");
}

TEST_F(E2eTest, WorkflowsFailuresNameOnlyTheTriggerHost) {
  // The logged target holds only the trigger's host and port 443; neither path nor signature may
  // appear.
  const std::string refused = std::string("Erreur pour la requete POST vers 'https://") +
                              workflowHost + ":443' code de retour HTTP : ";
  const std::string notified = "Echec de la notification du report dans Teams ⚔️";
  struct Case {
    const char* name;
    std::string teamsUrl;
    std::vector<sandbox::Fault> faults;
    int exitStatus;
    std::vector<LogLine> lastLines; ///< an empty message matches any text
  };
  // A bad signature gives 401 and a relay's 404 echoes path and signature, which the logged answer
  // shows as ***; both runs still end with 0, while a reset ends the run with status 1 and a FTAL
  // line.
  const Case cases[] = {
      {"wrong signature",
       workflowUrl("forged-signature-0f9e8d7c6b"),
       {},
       0,
       {{"ERRO", refused + "401"},
        {"", ""},
        {"ERRO", R"({"error":{"code":"DirectApiInvalidAuthorizationSignature",)"
                 R"("message":"The provided authorization signature is not valid."}})"},
        {"ERRO", notified},
        {"INFO", "Bilan : 5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés"},
        {"INFO", ""}}},
      {"relay echoing the address",
       workflowUrl(),
       {answer(workflowHost, "POST", workflowPath, 404,
               std::string("No route for ") + workflowPath + " (sig=" + workflowSig + ")")},
       0,
       {{"ERRO", refused + "404"},
        {"", ""},
        {"ERRO", "No route for *** (sig=***)"},
        {"ERRO", notified},
        {"INFO", "Bilan : 5 objets externes, 5 ajoutés, 0 mis à jour, 0 retenus, 0 refusés"},
        {"INFO", ""}}},
      {"connection reset", workflowUrl(), {reset(workflowHost, workflowPath)}, 1, {{"FTAL", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Scenario scenario = baseScenario();
    scenario.faults = c.faults;
    startSandbox(std::move(scenario));
    // Each failure is met once: retries are resilience_test.cpp's.
    RunResult run = runProgram({{"TEAMS_URL", c.teamsUrl}, {"HTTP_RETRIES", "0"}});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.describe();
    std::vector<LogLine> lines = run.lines();
    ASSERT_GE(lines.size(), c.lastLines.size()) << run.describe();
    // The expected lines are the last of the run: with 6 expected and 12 produced, the comparison
    // starts at index 6.
    const std::size_t offset = lines.size() - c.lastLines.size();
    for (std::size_t i = 0; i < c.lastLines.size(); ++i) {
      EXPECT_EQ(lines[offset + i].tag, c.lastLines[i].tag) << run.describe();
      // An empty expected message accepts any text, as for the closing line's duration or the
      // fatal message.
      if (!c.lastLines[i].message.empty()) {
        EXPECT_EQ(lines[offset + i].message, c.lastLines[i].message) << run.describe();
      }
    }
  }
}

TEST_F(E2eTest, TeamsFormatSettingIsCheckedBeforeAnyRequest) {
  startSandbox(baseScenario());
  // An invalid TEAMS_FORMAT stops the run after the env-file note with a FTAL line and status 1,
  // before the sandbox sees any request.
  RunResult run = runProgram({{"TEAMS_FORMAT", "html"}});
  EXPECT_EQ(run.exitStatus, 1);
  std::vector<LogLine> lines = run.lines();
  ASSERT_EQ(lines.size(), 2u) << run.describe();
  EXPECT_EQ(lines[1].tag, "FTAL");
  EXPECT_EQ(lines[1].message,
            "La variable d'environnement 'TEAMS_FORMAT' doit valoir auto, workflows ou connector");
  EXPECT_TRUE(box().requests().empty());
}

TEST_F(E2eTest, TeamsFormatConnectorSendsTheMessageEvenToATrigger) {
  startSandbox(baseScenario());
  // Forcing connector sends the connector message even to a trigger URL.
  RunResult run = runProgram({{"TEAMS_URL", workflowUrl()}, {"TEAMS_FORMAT", "connector"}});
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  // The trigger takes it, the flow would fail on it, and the empty answer is not "1".
  EXPECT_TRUE(hasLine(run.lines(), "ERRO", "Echec de la notification du report dans Teams ⚔️"))
      << run.describe();
  ASSERT_EQ(requestsTo(workflowHost).size(), 1u);
  // The body is still the connector message, whose title is checked below.
  EXPECT_EQ(requestsTo(workflowHost)[0].problem, "no attachments");
  EXPECT_NE(requestsTo(workflowHost)[0].body.find(R"("title":"Résumé pour la tâche)"),
            std::string::npos);
}

} // namespace
} // namespace e2e
