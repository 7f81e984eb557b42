// `make install` into a temporary prefix: every file where the README says, services
// that run the installed binary, and units that systemd accepts and rates as hardened.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tool.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string; a file that cannot be opened gives an empty string, so the
// checks below fail and print it instead of throwing.
std::string contents(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class InstalledTree : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test gets its own temporary tree, with the install prefix "usr" inside it. ASSERT in
    // SetUp skips the test body when the install fails and prints both outputs.
    top_ = support::makeTempDirectory();
    prefix_ = top_ / "usr";
    const support::ProcessResult installed =
        runTool({FLB_CMAKE, "--install", FLB_BUILD_DIR, "--prefix", prefix_.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  }
  // Removes the whole temporary tree, everything the install wrote included.
  void TearDown() override { fs::remove_all(top_); }

  // Units are looked up inside the prefix, never in the host's systemd directories.
  fs::path unit(const char* name) const { return prefix_ / "lib/systemd/system" / name; }

  fs::path top_;
  fs::path prefix_;
};

TEST_F(InstalledTree, PutsEveryFileInItsPlaceUnderThePrefix) {
  for (const char* file :
       {"bin/fleetledgerbridge", "share/man/man1/fleetledgerbridge.1.gz",
        "share/bash-completion/completions/fleetledgerbridge",
        "share/doc/fleetledgerbridge/README.md", "share/doc/fleetledgerbridge/.env.example",
        "share/doc/fleetledgerbridge/copyright", "share/doc/fleetledgerbridge/changelog.gz",
        "share/fleetledgerbridge/salesforce/sfdx-project.json"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  // The plain units read one settings file; the template's instances one each.
  for (const auto& [name, environment] :
       {std::pair{"fleetledgerbridge", "/etc/fleetledgerbridge/env"},
        std::pair{"fleetledgerbridge@", "/etc/fleetledgerbridge/%i.env"}}) {
    // name is the plain or the template base name, so both timers must exist.
    EXPECT_TRUE(fs::is_regular_file(unit((std::string(name) + ".timer").c_str()))) << name;
    const std::string service = contents(unit((std::string(name) + ".service").c_str()));
    // ExecStart must name the binary under this temporary prefix. Each line must stand alone
    // between two newlines, so a longer value such as "TimeoutStartSec=4h30" or a line at the very
    // start of the file does not count.
    for (const std::string& line :
         {"ExecStart=" + (prefix_ / "bin/fleetledgerbridge").string(),
          "EnvironmentFile=" + std::string(environment), std::string("TimeoutStartSec=4h")})
      EXPECT_NE(service.find("\n" + line + "\n"), std::string::npos) << line << "\n" << service;
  }
}

class InstalledUnits : public InstalledTree {
protected:
  void SetUp() override {
    // The check runs before InstalledTree::SetUp, so a skipped test does not even run the install.
    if (!fs::exists(analyze_))
      GTEST_SKIP() << "systemd-analyze is absent (Debian package systemd): units not checked";
    InstalledTree::SetUp();
  }
  const std::string analyze_ = "/usr/bin/systemd-analyze";
};

TEST_F(InstalledUnits, SystemdAcceptsEveryUnit) {
  std::vector<std::string> command{analyze_, "verify"};
  for (const char* name : {"fleetledgerbridge.service", "fleetledgerbridge.timer",
                           "fleetledgerbridge@.service", "fleetledgerbridge@.timer"})
    command.push_back(unit(name).string());
  // verify looks the Documentation= manual page up.
  const support::ProcessResult verify =
      runTool(command, {{"MANPATH", (prefix_ / "share/man").string()}});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  // Unknown keys and other mistakes are only warnings: any word counts as a failure.
  EXPECT_EQ(verify.out + verify.err, "");
}

TEST_F(InstalledUnits, ServiceExposureIsAtMostOneAndAHalf) {
  for (const char* name : {"fleetledgerbridge.service", "fleetledgerbridge@.service"}) {
    SCOPED_TRACE(name);
    const support::ProcessResult security =
        runTool({analyze_, "security", "--offline=yes", "--no-pager", unit(name).string()});
    EXPECT_EQ(security.exitCode, 0) << security.err;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(security.out, level,
                                  std::regex(R"(Overall exposure level for \S+: (\d+\.\d))")))
        << security.out << security.err;
    // The regex takes one decimal place. For example "1.2" gives 1.2, which is at most 1.5 and
    // passes, while "1.6" fails.
    EXPECT_LE(std::stod(level[1]), 1.5) << security.out;
  }
}

} // namespace
