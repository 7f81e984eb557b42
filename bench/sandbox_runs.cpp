// The end-to-end benchmark: the real program against the sandbox's generated scenarios,
// with the default settings, one request at a time, and with the Account field. It prints a
// Markdown table of what each run cost: requests, Salesforce calls, the program's CPU per inventory
// object (user plus system time of the child), its peak RSS, and for the scenario with latency its
// wall time in round trips. These runs do not pace Sophos Central's requests
// (SOPHOS_RATE_LIMIT=0): they measure the program, not the rate limit. `--settings paced`
// runs at the default pacing instead, and only when asked: about ten minutes at scale.
//
//   flb_sandbox_bench [--scenario scale|latency] [--settings defaults|serial|account-field|paced]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/sandbox.hpp"
#include "sandbox/scale.hpp"
#include "support/process.hpp"

namespace {

struct BenchScenario {
  std::string name;
  sandbox::ScaleOptions scale;
};

struct BenchSettings {
  std::string name;
  std::map<std::string, std::string> env;
  bool onlyWhenAsked = false;
};

struct Figures {
  std::size_t requests = 0;
  std::size_t salesforceRequests = 0;
  double cpuSeconds = 0;
  long peakRssKib = 0;
  double wallSeconds = 0;
};

/// Starts `args` with its standard output and error going to files.
pid_t spawn(std::vector<std::string> args, const std::string& outFile, const std::string& errFile) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (failed != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// flb-sandbox in processes of its own: it generates the scenario, then serves it with
/// its requests logged to a file. This process stays small, because a child's peak RSS
/// counts the memory of the process it was forked from.
class SandboxProcess {
public:
  SandboxProcess(const std::string& directory, const sandbox::ScaleOptions& scale)
      : directory_(directory) {
    generate(scale);
    // Without --state: the records stay in memory, a state file is rewritten on each change.
    pid_ = spawn({FLB_SANDBOX, "serve", "--scenario", path("scenario.json"), "--port-file",
                  path("port"), "--ca-file", path("ca.pem"), "--log", path("requests.jsonl")},
                 "/dev/null", path("sandbox.err"));
    waitForPort();
  }
  ~SandboxProcess() { stop(); }
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  void stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string caFile() const { return path("ca.pem"); }
  std::string logFile() const { return path("requests.jsonl"); }

private:
  std::string path(const char* name) const { return directory_ + "/" + name; }

  void generate(const sandbox::ScaleOptions& scale) {
    const pid_t generator =
        spawn({FLB_SANDBOX, "generate", "--tenants", std::to_string(scale.tenants),
               "--firewalls-per-tenant", std::to_string(scale.firewallsPerTenant), "--latency-ms",
               std::to_string(scale.latencyMs)},
              path("scenario.json"), path("sandbox.err"));
    int status = 0;
    waitpid(generator, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("flb-sandbox generate failed: " + readFile(path("sandbox.err")));
  }

  void waitForPort() {
    for (int attempt = 0; attempt < 3000 && port_ == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream(path("port")) >> port_;
    }
    if (port_ == 0)
      throw std::runtime_error("flb-sandbox did not start: " + readFile(path("sandbox.err")));
  }

  std::string directory_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// The accounts of the generated scenarios.
std::map<std::string, std::string> programEnv(const SandboxProcess& box) {
  return {
      {"HTTPS_PROXY", box.proxyUrl()},
      {"SSL_CERT_FILE", box.caFile()},
      {"SOPHOS_ID", "demo-client-0b7e"},
      {"SOPHOS_SECRET", "demo-secret-not-real"},
      {"SALESFORCE_URL", "https://login.salesforce.com"},
      {"SALESFORCE_CLIENT_ID", "fleetledgerbridge"},
      {"SALESFORCE_USER", "integration@acme.example"},
      {"SALESFORCE_PWD", "demo-password"},
      {"SALESFORCE_SECURITY_TOKEN", "DEMOTOKEN"},
      {"TEAMS_URL",
       "https://acme.webhook.office.com/webhookb2/demo-0000/IncomingWebhook/demo-path/demo"},
      {"LOG_LEVEL", "info"},
      {"TZ", "UTC"},
      {"SOPHOS_RATE_LIMIT", "0"},
  };
}

Figures runOnce(const BenchScenario& scenario, const BenchSettings& settings) {
  const std::string directory = support::makeTempDirectory();
  SandboxProcess box(directory, scenario.scale);

  support::ProcessOptions options;
  options.argv = {FLB_BINARY};
  options.env = programEnv(box);
  for (const auto& [name, value] : settings.env)
    options.env[name] = value;
  options.workingDirectory = directory;
  const auto start = std::chrono::steady_clock::now();
  const support::ProcessResult run = support::runProcess(options);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  box.stop();
  if (run.exitCode != 0)
    throw std::runtime_error(scenario.name + " with " + settings.name + ": exit " +
                             std::to_string(run.exitCode) + "\n" + run.out + run.err);

  Figures figures{0, 0, run.cpuSeconds, run.peakRssKib, wall.count()};
  std::ifstream log(box.logFile());
  for (std::string line; std::getline(log, line);) {
    ++figures.requests;
    if (sandbox::requestFromJson(line).host.ends_with("salesforce.com"))
      ++figures.salesforceRequests;
  }
  std::filesystem::remove_all(directory);
  return figures;
}

std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void printRow(const BenchScenario& scenario, const BenchSettings& settings,
              const Figures& figures) {
  const int objects = scenario.scale.tenants * (1 + scenario.scale.firewallsPerTenant);
  const std::string roundTrips =
      scenario.scale.latencyMs > 0
          ? formatted("%.0f", figures.wallSeconds * 1000 / scenario.scale.latencyMs)
          : "-";
  std::cout << "| " << scenario.name << " | " << settings.name << " | " << figures.requests << " | "
            << figures.salesforceRequests << " | "
            << formatted("%.0f µs", figures.cpuSeconds * 1e6 / objects) << " | "
            << formatted("%.1f MiB", static_cast<double>(figures.peakRssKib) / 1024) << " | "
            << formatted("%.1f s", figures.wallSeconds) << " | " << roundTrips << " |" << std::endl;
}

bool selected(const std::map<std::string, std::string>& filters, const std::string& key,
              const std::string& value, bool onlyWhenAsked = false) {
  const auto it = filters.find(key);
  return it == filters.end() ? !onlyWhenAsked : it->second == value;
}

} // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> filters;
  for (int i = 1; i + 1 < argc; i += 2)
    filters[argv[i]] = argv[i + 1];

  sandbox::ScaleOptions scale;
  sandbox::ScaleOptions latency;
  latency.tenants = 40;
  latency.latencyMs = 20;
  const std::vector<std::pair<std::string, BenchScenario>> scenarios = {
      {"scale", {"3,000 tenants, 6,000 firewalls", scale}},
      {"latency", {"40 tenants, 20 ms per answer", latency}},
  };
  const std::vector<std::pair<std::string, BenchSettings>> settingsList = {
      {"defaults", {"defaults", {}}},
      {"serial",
       {"SOPHOS_CONCURRENCY=1 SALESFORCE_BATCH_SIZE=1",
        {{"SOPHOS_CONCURRENCY", "1"}, {"SALESFORCE_BATCH_SIZE", "1"}}}},
      // The Account list as large as the tenant list, loaded and indexed.
      {"account-field",
       {"SALESFORCE_ACCOUNT_FIELD=Sophos_Tenant_ID__c",
        {{"SALESFORCE_ACCOUNT_FIELD", "Sophos_Tenant_ID__c"}}}},
      // What a user's run takes: Sophos Central's requests at the default pace (empty: unset).
      {"paced", {"SOPHOS_RATE_LIMIT=10 (default)", {{"SOPHOS_RATE_LIMIT", ""}}, true}},
  };

  std::cout << "| scenario | settings | requests | to Salesforce | CPU per inventory object | "
               "peak RSS | wall | round trips |\n"
               "|---|---|---:|---:|---:|---:|---:|---:|"
            << std::endl;
  try {
    for (const auto& [scenarioKey, scenario] : scenarios) {
      if (!selected(filters, "--scenario", scenarioKey))
        continue;
      for (const auto& [settingsKey, settings] : settingsList) {
        if (selected(filters, "--settings", settingsKey, settings.onlyWhenAsked))
          printRow(scenario, settings, runOnce(scenario, settings));
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "flb_sandbox_bench: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
