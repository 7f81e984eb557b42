// `make install` into a temporary prefix: every file where the README says, a
// service that runs the installed binary, and units that systemd accepts.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tool.hpp"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class InstalledTree : public ::testing::Test {
protected:
  void SetUp() override {
    top_ = support::makeTempDirectory();
    prefix_ = top_ / "usr";
    const support::ProcessResult installed =
        runTool({FLB_CMAKE, "--install", FLB_BUILD_DIR, "--prefix", prefix_.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  }
  void TearDown() override { fs::remove_all(top_); }

  fs::path unit(const char* name) const { return prefix_ / "lib/systemd/system" / name; }

  fs::path top_;
  fs::path prefix_;
};

TEST_F(InstalledTree, PutsEveryFileInItsPlaceUnderThePrefix) {
  for (const char* file :
       {"bin/fleetledgerbridge", "share/doc/fleetledgerbridge/README.md",
        "share/doc/fleetledgerbridge/.env.example", "lib/systemd/system/fleetledgerbridge.service",
        "lib/systemd/system/fleetledgerbridge.timer",
        "share/fleetledgerbridge/salesforce/sfdx-project.json"})
    EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file;
  const std::string service = contents(unit("fleetledgerbridge.service"));
  EXPECT_NE(service.find("\nExecStart=" + (prefix_ / "bin/fleetledgerbridge").string() + "\n"),
            std::string::npos)
      << service;
}

TEST_F(InstalledTree, SystemdAcceptsBothUnits) {
  const char* analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze))
    GTEST_SKIP() << "systemd-analyze is absent (Debian package systemd): units not verified";
  const support::ProcessResult verify =
      runTool({analyze, "verify", unit("fleetledgerbridge.service").string(),
               unit("fleetledgerbridge.timer").string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  // Unknown keys and other mistakes are only warnings: any word counts as a failure.
  EXPECT_EQ(verify.out + verify.err, "");
}

} // namespace
