// The Debian package as an administrator gets it: CPack builds it before these tests
// (the package_build_deb test), and each test unpacks it with dpkg-deb into a
// temporary root.

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool.hpp"

namespace {

namespace fs = std::filesystem;

fs::path packageFile() {
  const std::regex name("fleetledgerbridge_" FLB_VERSION "_[a-z0-9]+\\.deb");
  if (fs::exists(FLB_DEB_DIR))
    for (const auto& entry : fs::directory_iterator(FLB_DEB_DIR))
      if (std::regex_match(entry.path().filename().string(), name))
        return entry.path();
  return {};
}

class DebPackage : public ::testing::Test {
protected:
  void SetUp() override {
    deb_ = packageFile();
    ASSERT_FALSE(deb_.empty()) << "no fleetledgerbridge_" FLB_VERSION "_*.deb in " FLB_DEB_DIR;
    root_ = support::makeTempDirectory();
    const support::ProcessResult unpacked = runTool({"/usr/bin/dpkg-deb", "-x", deb_, root_});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  }
  void TearDown() override { fs::remove_all(root_); }

  /// Every regular file of the unpacked package, as an absolute path on the target.
  std::set<std::string> files() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (!entry.is_directory())
        found.insert((fs::path("/") / fs::relative(entry.path(), root_)).string());
    return found;
  }

  /// The package names of the Depends field, without versions.
  std::set<std::string> dependencies() const {
    const support::ProcessResult field = runTool({"/usr/bin/dpkg-deb", "-f", deb_, "Depends"});
    EXPECT_EQ(field.exitCode, 0) << field.err;
    std::set<std::string> names;
    static const std::regex name(R"((?:^|,)\s*([a-z0-9][a-z0-9+.-]*))");
    for (std::sregex_iterator it(field.out.begin(), field.out.end(), name), end; it != end; ++it)
      names.insert((*it)[1]);
    return names;
  }

  fs::path deb_;
  fs::path root_;
};

TEST_F(DebPackage, HoldsTheProgramItsUnitsDocumentationAndSalesforceMetadata) {
  const std::set<std::string> installed = files();
  for (const char* expected :
       {"/usr/bin/fleetledgerbridge", "/usr/lib/systemd/system/fleetledgerbridge.service",
        "/usr/lib/systemd/system/fleetledgerbridge.timer",
        "/usr/share/doc/fleetledgerbridge/README.md",
        "/usr/share/doc/fleetledgerbridge/.env.example",
        "/usr/share/fleetledgerbridge/salesforce/sfdx-project.json"})
    EXPECT_TRUE(installed.contains(expected)) << expected;
  // Nothing of the build or the tests, and nothing outside these places.
  const std::regex allowed("/usr/bin/fleetledgerbridge|"
                           "/usr/lib/systemd/system/fleetledgerbridge\\.(service|timer)|"
                           "/usr/share/doc/fleetledgerbridge/[^/]+|"
                           "/usr/share/fleetledgerbridge/salesforce/.+");
  for (const std::string& file : installed)
    EXPECT_TRUE(std::regex_match(file, allowed)) << "unexpected file " << file;
  EXPECT_TRUE((fs::status(root_ / "usr/bin/fleetledgerbridge").permissions() &
               fs::perms::others_exec) != fs::perms::none);
  std::ifstream service(root_ / "usr/lib/systemd/system/fleetledgerbridge.service");
  std::set<std::string> lines;
  for (std::string line; std::getline(service, line);)
    lines.insert(line);
  EXPECT_TRUE(lines.contains("ExecStart=/usr/bin/fleetledgerbridge"));
}

TEST_F(DebPackage, UnpackedProgramAnswersVersion) {
  const support::ProcessResult version =
      runTool({(root_ / "usr/bin/fleetledgerbridge").string(), "--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_TRUE(std::regex_match(
      version.out, std::regex("fleetledgerbridge " FLB_VERSION R"(( \(git [^\s()]+\))?\n)")))
      << version.out;
}

TEST_F(DebPackage, DependsOnThePackageOfEveryLinkedLibrary) {
  const std::set<std::string> depends = dependencies();
  const support::ProcessResult dynamic =
      runTool({"/usr/bin/readelf", "-d", (root_ / "usr/bin/fleetledgerbridge").string()});
  ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  int libraries = 0;
  for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), needed), end; it != end;
       ++it, ++libraries) {
    const std::string library = (*it)[1];
    const support::ProcessResult owner = runTool({"/usr/bin/dpkg", "-S", "*/" + library});
    ASSERT_EQ(owner.exitCode, 0) << library << ": " << owner.err;
    const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
    EXPECT_TRUE(depends.contains(package))
        << library << " comes from " << package
        << ", not in Depends: " << ::testing::PrintToString(depends);
  }
  EXPECT_GT(libraries, 0) << dynamic.out;
  // The TLS library behind libcurl (libcrypto is linked too), and the trust store that
  // every server certificate is verified against.
  for (const char* indirect : {"libssl3", "ca-certificates"})
    EXPECT_TRUE(depends.contains(indirect)) << indirect;
}

} // namespace
