#pragma once
// End-to-end harness: the sandbox in-process, the real fleetledgerbridge binary as a
// child process with a fully controlled environment, and readers for what it wrote.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/encoding.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/scale.hpp"
#include "support/process.hpp"

namespace e2e {

inline constexpr const char* sophosSecret = "s3cr&t=Sophos+key value";
inline constexpr const char* sfPassword = "p@ss<&>'\"word";
inline constexpr const char* sfPasswordEscaped = "p@ss&lt;&amp;&gt;&#39;&#34;word";
inline constexpr const char* sfToken = "TOKENxyz123";
inline constexpr const char* sfUser = "integration@acme.example";
/// The External Client App of the OAuth logins; the secret holds bytes that a form escapes.
inline constexpr const char* sfConsumerKey = "3MVG9consumer.key_for-tests";
inline constexpr const char* sfConsumerSecret = "CS-9f8e7d&6c5b=4a+x";
inline constexpr const char* teamsPath =
    "/webhookb2/4f7c-secret-path@d0e/IncomingWebhook/9a8b7c/55aa";
inline constexpr const char* workflowHost = "default0f1e2d3c.4b.environment.api.powerplatform.com";
inline constexpr const char* workflowId = "7c5e0a91d2b34f68";
inline constexpr const char* workflowPath = "/powerautomate/automations/direct/workflows/"
                                            "7c5e0a91d2b34f68/triggers/manual/paths/invoke";
inline constexpr const char* workflowSig = "kX9-2qLz_SIGNATURE-c0ffee";

/// The address of the scenario's Workflows trigger, as Teams shows it, with `sig`.
inline std::string workflowUrl(const std::string& sig = workflowSig) {
  return std::string("https://") + workflowHost + ":443" + workflowPath +
         "?api-version=1&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig=" + sig;
}

/// Two tenants (one billed by usage, one by term) with three firewalls, and an empty org.
inline std::string baseScenarioJson() {
  return R"({
  "sophos": {
    "clientId": "8d1c-client-id",
    "clientSecret": "s3cr&t=Sophos+key value",
    "partnerId": "partner-7f3a",
    "tenants": [
      {"id": "tenant-usage", "name": "Alpha Industries", "billingType": "usage",
       "dataGeography": "EU", "dataRegion": "eu01", "apiHost": "https://api-eu01.central.sophos.com",
       "billing": [
         {"productGroup": "Endpoint", "billableQuantity": 42, "productCode": "CIXA", "productDescription": "Central Intercept X Advanced"},
         {"productGroup": "Server", "billableQuantity": 7, "productCode": "CSVR", "productDescription": "Central Server Protection"}
       ],
       "firewalls": [
         {"id": "fw-alpha-1", "name": "alpha-hq", "serialNumber": "C31001ABC", "hostname": "fw1.alpha.example",
          "model": "XGS2100", "firmwareVersion": "SFOS 20.0.0 GA-Build222",
          "externalIpv4Addresses": ["192.0.2.1", "192.0.2.2"],
          "status": {"managing": "approved", "reporting": "approved", "connected": true, "suspended": false},
          "cluster": {"id": "cl-1", "mode": "activePassive", "status": "primary",
                      "peers": [{"id": "fw-alpha-1", "serialNumber": "C31001ABC"}, {"id": "fw-alpha-2", "serialNumber": "C31002DEF"}]},
          "createdAt": "2024-01-02T03:04:05.123+02:00"}
       ]},
      {"id": "tenant-term", "name": "Beta & Co", "billingType": "term",
       "dataGeography": "US", "dataRegion": "us01", "apiHost": "https://api-us01.central.sophos.com",
       "endpoints": {"servers": 2, "workstations": 3},
       "firewalls": [
         {"id": "fw-beta-1", "name": "beta-office", "serialNumber": "X21001", "model": "XGS116",
          "firmwareVersion": "SFOS 19.5.3", "externalIpv4Addresses": [],
          "status": {"connected": false, "suspended": true}, "createdAt": "2023-06-30T22:15:00Z"},
         {"id": "fw-beta-2", "name": "beta-branch", "serialNumber": "X21002", "model": "XGS87",
          "firmwareVersion": "SFOS 19.5.3", "externalIpv4Addresses": ["198.51.100.7"],
          "status": {"connected": true, "suspended": false}, "createdAt": "2023-07-01T08:00:00Z"}
       ]}
    ]
  },
  "salesforce": {
    "username": "integration@acme.example",
    "password": "p@ss<&>'\"word",
    "securityToken": "TOKENxyz123"
  },
  "teams": {"path": "/webhookb2/4f7c-secret-path@d0e/IncomingWebhook/9a8b7c/55aa",
            "workflows": [{"host": "default0f1e2d3c.4b.environment.api.powerplatform.com",
                           "path": "/powerautomate/automations/direct/workflows/7c5e0a91d2b34f68/triggers/manual/paths/invoke",
                           "sig": "kX9-2qLz_SIGNATURE-c0ffee"}]}
})";
}

inline sandbox::Scenario baseScenario() {
  return sandbox::parseScenario(baseScenarioJson());
}

/// A generated scenario of `tenants` tenants with two firewalls each, the first
/// `withRecords` of them already in Salesforce, and the accounts of the fixture.
inline sandbox::Scenario generatedScenario(int tenants, int withRecords) {
  sandbox::ScaleOptions options;
  options.tenants = tenants;
  options.tenantsWithRecords = withRecords;
  sandbox::Scenario scenario = sandbox::parseScenario(sandbox::scaleScenarioJson(options));
  scenario.sophos.clientSecret = sophosSecret;
  scenario.salesforce.password = sfPassword;
  scenario.salesforce.securityToken = sfToken;
  scenario.teams.path = teamsPath;
  return scenario;
}

/// A fault answering matching requests with `status` and `body`.
inline sandbox::Fault answer(std::string host, std::string method, std::string path, int status,
                             std::string body) {
  sandbox::Fault fault;
  fault.host = std::move(host);
  fault.method = std::move(method);
  fault.pathPrefix = std::move(path);
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

/// A fault resetting the connection of matching requests.
inline sandbox::Fault reset(std::string host, std::string path) {
  sandbox::Fault fault = answer(std::move(host), "", std::move(path), 0, "");
  fault.kind = sandbox::Fault::Kind::Reset;
  return fault;
}

/// One levelled line of standard output: tag ("INFO", "ERRO", "FTAL"; empty for a
/// line without tag, such as the rest of a message with a line feed) and message.
struct LogLine {
  std::string tag;
  std::string message;
};

struct RunResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
  long peakRssKib = 0; ///< the program's peak resident memory, as the kernel counted it

  /// Standard output as levelled lines; fails the test on a line of another form.
  std::vector<LogLine> lines() const {
    static const std::regex levelled(
        R"(\[(INFO|ERRO|FTAL|WARN|DBUG)\] \d{4}/\d{2}/\d{2} \d{2}:\d{2} ([\s\S]*))");
    std::vector<LogLine> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, levelled))
        result.push_back({m[1], m[2]});
      else
        result.push_back({"", line});
    }
    return result;
  }
  /// Standard error as messages, each checked to start with "YYYY/MM/DD HH:MM:SS ".
  std::vector<std::string> plainLines() const {
    static const std::regex plain(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([\s\S]*))");
    std::vector<std::string> result;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      result.push_back(std::regex_match(line, m, plain) ? m[1].str() : "<untimed> " + line);
    }
    return result;
  }
  std::string describe() const {
    return "exit " + std::to_string(exitStatus) + "\n--- stdout\n" + out + "--- stderr\n" + err;
  }
};

inline bool hasLine(const std::vector<LogLine>& lines, const std::string& tag,
                    const std::string& message) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const LogLine& l) { return l.tag == tag && l.message == message; });
}

class E2eTest : public ::testing::Test {
protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("flb-e2e-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_ / "work");
  }
  void TearDown() override {
    box_.reset();
    std::filesystem::remove_all(directory_);
  }

  /// Starts a new sandbox with the scenario and a fresh state file; later runs see
  /// the records that earlier runs left.
  void startSandbox(sandbox::Scenario scenario) {
    box_.reset();
    std::filesystem::remove(directory_ / "state.json");
    scenario_ = std::move(scenario);
    box_ = std::make_unique<sandbox::Sandbox>(scenario_, (directory_ / "state.json").string());
    box_->start();
    box_->writeCaFile((directory_ / "ca.pem").string());
  }

  sandbox::Sandbox& box() { return *box_; }
  /// A path in the test's own directory, which the test removes at its end.
  std::string testPath(const std::string& name) const { return (directory_ / name).string(); }
  std::string caFile() const { return (directory_ / "ca.pem").string(); }

  /// Runs the real binary in an empty directory with only the settings of the
  /// scenario and the sandbox, `overrides` replacing or adding variables, and the
  /// command-line `arguments`. The tests check requests one by one, so the run sends
  /// them one at a time (one tenant, one record) unless `overrides` says otherwise; an
  /// empty value stands for the program's default. Sophos Central's requests are not
  /// paced, so that the runs take no longer than the sandbox needs, unless `overrides`
  /// sets SOPHOS_RATE_LIMIT.
  RunResult runProgram(const std::map<std::string, std::string>& overrides = {},
                       const std::vector<std::string>& arguments = {},
                       std::function<void(int pid)> whileRunning = {}) {
    support::ProcessOptions options;
    options.whileRunning = std::move(whileRunning);
    options.argv = {FLB_BINARY};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = {
        {"HTTPS_PROXY", box_->proxyUrl()},
        // Anything sent in clear lands in the sandbox's log, not on the network.
        {"http_proxy", box_->proxyUrl()},
        {"SSL_CERT_FILE", caFile()},
        {"SOPHOS_ID", scenario_.sophos.clientId},
        {"SOPHOS_SECRET", sophosSecret},
        {"SALESFORCE_URL", "https://login.salesforce.com"},
        {"SALESFORCE_API_VERSION", "51.0"},
        {"SALESFORCE_CLIENT_ID", "fleetledgerbridge"},
        {"SALESFORCE_USER", sfUser},
        {"SALESFORCE_PWD", sfPassword},
        {"SALESFORCE_SECURITY_TOKEN", sfToken},
        {"TEAMS_URL", std::string("https://acme.webhook.office.com") + teamsPath},
        {"LOG_LEVEL", "info"},
        {"TZ", "UTC"},
        {"SOPHOS_CONCURRENCY", "1"},
        {"SALESFORCE_BATCH_SIZE", "1"},
        {"SOPHOS_RATE_LIMIT", "0"},
    };
    for (const auto& [name, value] : overrides)
      options.env[name] = value;
    options.workingDirectory = (directory_ / "work").string();
    support::ProcessResult process = support::runProcess(options);
    RunResult result{process.exitCode, process.out, process.err, process.peakRssKib};
    expectNoSecrets(result);
    return result;
  }

  /// Requests received for a host, optionally only with this method and path prefix.
  std::vector<sandbox::RecordedRequest> requestsTo(const std::string& host,
                                                   const std::string& method = "",
                                                   const std::string& prefix = "") const {
    std::vector<sandbox::RecordedRequest> out;
    for (const sandbox::RecordedRequest& r : box_->requests())
      if (r.host == host && (method.empty() || r.method == method) && r.target.starts_with(prefix))
        out.push_back(r);
    return out;
  }

  std::size_t recordCount(const std::string& type) const {
    for (const sandbox::ObjectRecords& object : box_->records())
      if (object.type == type)
        return object.records.size();
    return 0;
  }

  /// Adds a text that no output of the program may hold (a private key...).
  void treatAsSecret(std::string secret) { extraSecrets_.push_back(std::move(secret)); }

  sandbox::Scenario scenario_;

private:
  /// No credential of any service may show in the program's output: the Sophos
  /// secret and access token, the Salesforce password, security token, consumer secret,
  /// JWT assertions and session ids, the webhook addresses' paths and signatures, forged
  /// ones included, and the texts of treatAsSecret.
  void expectNoSecrets(const RunResult& result) const {
    std::vector<std::string> secrets{sophosSecret,     sfPassword, sfPasswordEscaped,
                                     sfToken,          teamsPath,  "4f7c-secret-path",
                                     workflowPath,     workflowId, workflowSig,
                                     sfConsumerSecret, "CS-9f8e7d"};
    secrets.insert(secrets.end(), extraSecrets_.begin(), extraSecrets_.end());
    for (const sandbox::RecordedRequest& r : box_->requests())
      if (r.host == workflowHost && r.target.find("sig=") != std::string::npos)
        secrets.push_back(r.target.substr(r.target.find("sig=") + 4));
    for (const sandbox::RecordedRequest& r : box_->requests()) {
      std::string authorization = r.header("Authorization");
      if (authorization.starts_with("Bearer ") && authorization.size() > 7)
        secrets.push_back(authorization.substr(7));
      if (r.path() == "/services/oauth2/token")
        if (std::string assertion = sandbox::parseForm(r.body)["assertion"]; !assertion.empty())
          secrets.push_back(assertion);
    }
    for (const std::string& secret : secrets) {
      EXPECT_EQ(result.out.find(secret), std::string::npos)
          << "secret on stdout: " << secret << "\n"
          << result.describe();
      EXPECT_EQ(result.err.find(secret), std::string::npos)
          << "secret on stderr: " << secret << "\n"
          << result.describe();
    }
  }

  std::filesystem::path directory_;
  std::unique_ptr<sandbox::Sandbox> box_;
  std::vector<std::string> extraSecrets_;
};

} // namespace e2e
