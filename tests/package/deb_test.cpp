// The Debian package as an administrator gets it: CPack builds it before these tests
// (the package_build_deb test), and each test unpacks it with dpkg-deb into a
// temporary root.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool.hpp"

namespace {

namespace fs = std::filesystem;

// Scans FLB_DEB_DIR and returns the first entry in directory order whose whole file name is
// fleetledgerbridge_, this build's version, an underscore, a lowercase architecture and .deb, such
// as an _amd64.deb file.
fs::path packageFile() {
  const std::regex name("fleetledgerbridge_" FLB_VERSION "_[a-z0-9]+\\.deb");
  // Without this check, directory_iterator would throw on a missing directory; with it, a missing
  // directory gives the empty path, which SetUp turns into a readable failure.
  if (fs::exists(FLB_DEB_DIR))
    for (const auto& entry : fs::directory_iterator(FLB_DEB_DIR))
      if (std::regex_match(entry.path().filename().string(), name))
        return entry.path();
  // The empty path means no package was found.
  return {};
}

// Each test gets its own freshly unpacked copy of the package in a new temporary directory, and
// TearDown deletes it, so no test sees another's changes.
class DebPackage : public ::testing::Test {
protected:
  // The order matters: find the package, make the root, then unpack. A failed ASSERT here stops
  // the test before its body runs.
  void SetUp() override {
    deb_ = packageFile();
    ASSERT_FALSE(deb_.empty()) << "no fleetledgerbridge_" FLB_VERSION "_*.deb in " FLB_DEB_DIR;
    root_ = support::makeTempDirectory();
    // dpkg-deb -x extracts only the files to be installed, not the maintainer scripts; the scripts
    // test extracts those separately with -e.
    const support::ProcessResult unpacked = runTool({"/usr/bin/dpkg-deb", "-x", deb_, root_});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  }
  void TearDown() override { fs::remove_all(root_); }

  /// Every regular file of the unpacked package, as an absolute path on the target.
  std::set<std::string> files() const {
    // Each non-directory entry becomes its target path: root_/usr/bin/fleetledgerbridge becomes
    // /usr/bin/fleetledgerbridge.
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (!entry.is_directory())
        found.insert((fs::path("/") / fs::relative(entry.path(), root_)).string());
    return found;
  }

  /// The Depends field.
  std::string dependsField() const {
    // EXPECT rather than ASSERT, since ASSERT only works in functions returning void; on failure
    // the test is marked failed and the output is still returned.
    const support::ProcessResult field = runTool({"/usr/bin/dpkg-deb", "-f", deb_, "Depends"});
    EXPECT_EQ(field.exitCode, 0) << field.err;
    return field.out;
  }

  /// The package names of the Depends field, without versions, as often as named.
  std::multiset<std::string> dependencies() const {
    // The field is read once per call; the multiset keeps repeated names so the test that checks
    // for duplicates can count them.
    const std::string field = dependsField();
    std::multiset<std::string> names;
    // Captures a name only at the start or after a comma, so version constraints and alternatives
    // after "|" are skipped: "libc6 (>= 2.34), libcurl4 (>= 7.88.0) | x" yields libc6 and
    // libcurl4.
    static const std::regex name(R"((?:^|,)\s*([a-z0-9][a-z0-9+.-]*))");
    for (std::sregex_iterator it(field.begin(), field.end(), name), end; it != end; ++it)
      names.insert((*it)[1]);
    return names;
  }

  // The package file located by packageFile, and the temporary directory it is unpacked into.
  fs::path deb_;
  fs::path root_;
};

// Checks three things: the listed files are present, no file lies outside the allowed places, and
// the program and its service units are set up to run.
TEST_F(DebPackage, HoldsTheProgramItsUnitsDocumentationAndSalesforceMetadata) {
  const std::set<std::string> installed = files();
  for (const char* expected :
       {"/usr/bin/fleetledgerbridge", "/usr/lib/systemd/system/fleetledgerbridge.service",
        "/usr/lib/systemd/system/fleetledgerbridge.timer",
        "/usr/lib/systemd/system/fleetledgerbridge@.service",
        "/usr/lib/systemd/system/fleetledgerbridge@.timer",
        "/usr/share/man/man1/fleetledgerbridge.1.gz",
        "/usr/share/bash-completion/completions/fleetledgerbridge",
        "/usr/share/doc/fleetledgerbridge/README.md",
        "/usr/share/doc/fleetledgerbridge/.env.example",
        "/usr/share/doc/fleetledgerbridge/copyright",
        "/usr/share/doc/fleetledgerbridge/changelog.gz",
        "/usr/share/fleetledgerbridge/salesforce/sfdx-project.json"})
    EXPECT_TRUE(installed.contains(expected)) << expected;
  // Nothing of the build or the tests, and nothing outside these places.
  const std::regex allowed("/usr/bin/fleetledgerbridge|"
                           "/usr/lib/systemd/system/fleetledgerbridge@?\\.(service|timer)|"
                           "/usr/share/man/man1/fleetledgerbridge\\.1\\.gz|"
                           "/usr/share/bash-completion/completions/fleetledgerbridge|"
                           "/usr/share/doc/fleetledgerbridge/[^/]+|"
                           "/usr/share/fleetledgerbridge/salesforce/.+");
  // regex_match must match the whole path. Documentation files must sit directly in the doc
  // directory, while the Salesforce metadata may be nested at any depth.
  for (const std::string& file : installed)
    EXPECT_TRUE(std::regex_match(file, allowed)) << "unexpected file " << file;
  // dpkg-deb keeps the archive's permission bits, so the program must be executable by users other
  // than its owner.
  EXPECT_TRUE((fs::status(root_ / "usr/bin/fleetledgerbridge").permissions() &
               fs::perms::others_exec) != fs::perms::none);
  // Only the two service units are read. A unit passes only if one of its lines is exactly the
  // ExecStart below, with no arguments.
  for (const char* unit : {"fleetledgerbridge.service", "fleetledgerbridge@.service"}) {
    std::ifstream service(root_ / "usr/lib/systemd/system" / unit);
    std::set<std::string> lines;
    for (std::string line; std::getline(service, line);)
      lines.insert(line);
    EXPECT_TRUE(lines.contains("ExecStart=/usr/bin/fleetledgerbridge")) << unit;
  }
}

TEST_F(DebPackage, ChangelogOpensWithThisVersionAndCopyrightCarriesTheLicence) {
  const support::ProcessResult changelog =
      runTool({"/usr/bin/gzip", "-dc", (root_ / "usr/share/doc/fleetledgerbridge/changelog.gz")});
  ASSERT_EQ(changelog.exitCode, 0) << changelog.err;
  // The text up to the first newline is the first line. If there is no newline, find returns npos
  // and substr keeps the whole text.
  EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')),
            "fleetledgerbridge (" FLB_VERSION ") unstable; urgency=medium");
  std::ifstream file(root_ / "usr/share/doc/fleetledgerbridge/copyright");
  std::ostringstream copyright;
  copyright << file.rdbuf();
  for (const char* expected :
       {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n",
        "\nLicense: Expat\n Permission is hereby granted, free of charge,",
        "\n .\n THE SOFTWARE IS PROVIDED \"AS IS\""})
    EXPECT_NE(copyright.str().find(expected), std::string::npos) << expected << "\n"
                                                                 << copyright.str();
}

TEST_F(DebPackage, LintianFindsNoErrorNorWarning) {
  const char* lintian = "/usr/bin/lintian";
  if (!fs::exists(lintian))
    GTEST_SKIP() << "lintian is absent (Debian package lintian): the package is not checked";
  // Informational notes are shown, and allowed: lintian reads the words of the program's
  // messages, which are French, and of its machine code against an English word list
  // (spelling-error-in-binary: "Authentification"), so these notes are no mistakes.
  const support::ProcessResult checked =
      runTool({lintian, "--display-info", "--fail-on", "error,warning", deb_.string()});
  // Both the exit status and the listing are checked. The regex below finds any line that begins
  // with "E: " or "W: ".
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  // The multiline flag makes ^ and $ match at each line break, not only at the ends of the whole
  // text.
  static const std::regex finding("^[EW]: .*$", std::regex::multiline);
  EXPECT_FALSE(std::regex_search(checked.out, finding)) << checked.out;
}

TEST_F(DebPackage, ProgramIsHardened) {
  const std::string program = (root_ / "usr/bin/fleetledgerbridge").string();
  const support::ProcessResult header =
      runTool({"/usr/bin/readelf", "-W", "-h", "-l", "-d", program});
  ASSERT_EQ(header.exitCode, 0) << header.err;
  // A position-independent executable, its relocations done at start (BIND_NOW) and
  // then read-only (GNU_RELRO): full RELRO.
  for (const char* expected : {R"(Type:\s+DYN )", R"(\(FLAGS_1\)\s+Flags: NOW PIE)",
                               R"(\(FLAGS\)\s+BIND_NOW)", R"(\bGNU_RELRO\b)"})
    EXPECT_TRUE(std::regex_search(header.out, std::regex(expected))) << expected << "\n"
                                                                     << header.out;
  // The dynamic symbols are the C library functions the program imports.
  const support::ProcessResult symbols = runTool({"/usr/bin/readelf", "-W", "--dyn-syms", program});
  ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
  // Stack canaries, and FORTIFY's checked forms of the C library's calls.
  for (const char* expected : {R"(\b__stack_chk_fail\b)", R"(\b__\w+_chk\b)"})
    EXPECT_TRUE(std::regex_search(symbols.out, std::regex(expected))) << expected;
}

// Renders the installed manual page and checks that every entry printed by --help has a matching
// entry in the page.
TEST_F(DebPackage, ManualPageRendersAndNamesEveryOptionVariableAndStatusOfHelp) {
  const support::ProcessResult help =
      runTool({(root_ / "usr/bin/fleetledgerbridge").string(), "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  // MANWIDTH 200 keeps long entry lines from wrapping. With --warnings, groff prints its warnings
  // to stderr, so an empty stderr means a clean page.
  const support::ProcessResult page =
      runTool({"/usr/bin/man", "--warnings", "-l",
               (root_ / "usr/share/man/man1/fleetledgerbridge.1.gz").string()},
              {{"MANWIDTH", "200"}});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_EQ(page.err, "") << "groff's warnings";
  // Each heading must stand alone on its own line, for example "\nOPTIONS\n".
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "SEE ALSO"})
    EXPECT_TRUE(std::regex_search(page.out, std::regex(std::string("\n") + section + "\n")))
        << section << "\n"
        << page.out;
  // The entries of --help's lists: options, variables, exit statuses; each one an entry
  // of the page, at its indent.
  static const std::regex entry(R"(\n  (\S+) )");
  // The regex matches a help line indented by exactly two spaces followed by a term and a space: "
  // --dry-run  text" gives --dry-run. On the rendered page, that term must start a line indented
  // by seven spaces.
  int entries = 0;
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), entry), end; it != end;
       ++it, ++entries) {
    const std::string term = "\n       " + (*it)[1].str();
    EXPECT_TRUE(page.out.find(term + "\n") != std::string::npos ||
                page.out.find(term + " ") != std::string::npos)
        << (*it)[1] << " is not an entry of the page:\n"
        << page.out;
  }
  // Guards against the regex matching nothing, which would otherwise pass the loop without
  // checking anything.
  EXPECT_GT(entries, 20) << help.out;
}

TEST_F(DebPackage, BashCompletesTheOptionsOfHelp) {
  const char* framework = "/usr/share/bash-completion/bash_completion";
  if (!fs::exists(framework))
    GTEST_SKIP() << "bash-completion is absent (Debian package bash-completion)";
  struct Case {
    std::string name;
    std::string line; ///< what was typed before the completion was asked for
    std::string expected;
  };
  // Expected candidates are sorted, one per line. After an option, no candidate is offered.
  const std::vector<Case> cases{
      {"every option", "fleetledgerbridge ", "--dry-run\n--help\n--version\n"},
      {"a prefix", "fleetledgerbridge --d", "--dry-run\n"},
      {"after an option", "fleetledgerbridge --dry-run ", ""},
  };
  const std::string completion =
      (root_ / "usr/share/bash-completion/completions/fleetledgerbridge").string();
  // Each case reproduces what bash passes to a completion function: command, current word,
  // previous word.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "fleetledgerbridge --d" gives COMP_WORDS (fleetledgerbridge --d), COMP_CWORD 1, current word
    // "--d". A trailing space appends an empty word, so the current word becomes "".
    const std::string script = std::string("source ") + framework + "; source " + completion +
                               R"(; COMP_LINE="$1"; COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"; [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_fleetledgerbridge fleetledgerbridge "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort)";
    // "bash" fills $0, so the typed line becomes $1. The unpacked bin directory comes first on
    // PATH, so the completion finds the unpacked program.
    const support::ProcessResult completed =
        runTool({"/bin/bash", "-c", script, "bash", c.line},
                {{"PATH", (root_ / "usr/bin").string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(completed.exitCode, 0) << completed.err;
    // With an empty COMPREPLY, printf still prints its format once, so the output is a single
    // newline.
    EXPECT_EQ(completed.out, c.expected.empty() ? "\n" : c.expected) << completed.err;
  }
}

TEST_F(DebPackage, UnpackedProgramAnswersVersion) {
  const support::ProcessResult version =
      runTool({(root_ / "usr/bin/fleetledgerbridge").string(), "--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  // The whole output must match, including its newline. An optional " (git revision)" may follow
  // the version.
  EXPECT_TRUE(std::regex_match(
      version.out, std::regex("fleetledgerbridge " FLB_VERSION R"(( \(git [^\s()]+\))?\n)")))
      << version.out;
}

// Every NEEDED library of the program must belong to a package named in Depends. The owning
// packages are looked up on the machine running the tests.
TEST_F(DebPackage, DependsOnThePackageOfEveryLinkedLibrary) {
  const std::multiset<std::string> depends = dependencies();
  const support::ProcessResult dynamic =
      runTool({"/usr/bin/readelf", "-d", (root_ / "usr/bin/fleetledgerbridge").string()});
  ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
  static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  int libraries = 0;
  for (std::sregex_iterator it(dynamic.out.begin(), dynamic.out.end(), needed), end; it != end;
       ++it, ++libraries) {
    const std::string library = (*it)[1];
    // dpkg -S prints lines like "libcurl4:amd64: /usr/lib/.../libcurl.so.4". Cutting at the first
    // ':' or ',' keeps "libcurl4", the first owning package.
    const support::ProcessResult owner = runTool({"/usr/bin/dpkg", "-S", "*/" + library});
    ASSERT_EQ(owner.exitCode, 0) << library << ": " << owner.err;
    const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
    EXPECT_TRUE(depends.contains(package))
        << library << " comes from " << package
        << ", not in Depends: " << ::testing::PrintToString(depends);
  }
  // At least one NEEDED entry must be found, or the loop above checked nothing.
  EXPECT_GT(libraries, 0) << dynamic.out;
  // The TLS library behind libcurl (libcrypto is linked too), and the trust store that
  // every server certificate is verified against.
  for (const char* indirect : {"libssl3", "ca-certificates"})
    EXPECT_TRUE(depends.contains(indirect)) << indirect;
}

TEST_F(DebPackage, NamesEachDependencyOnceWithTheLibcurlTheBuildNeeds) {
  const std::string field = dependsField();
  const std::multiset<std::string> names = dependencies();
  // A name listed twice fails once for each time it appears.
  for (const std::string& package : names)
    EXPECT_EQ(names.count(package), 1U) << package << " in " << field;
  // The exact text "libcurl4 (>= minimum)" must appear, with the space and parentheses dpkg-deb
  // prints.
  EXPECT_NE(field.find("libcurl4 (>= " FLB_CURL_MINIMUM ")"), std::string::npos) << field;
}

TEST_F(DebPackage, MaintainerScriptsReloadSystemdAndDisableEveryTimerOnRemoval) {
  // unshare --mount and mounting tmpfs both need root.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the scripts in a mount namespace of their own";
  // dpkg-deb -e extracts the control archive, postinst, prerm and postrm among it, into control.
  const fs::path control = root_ / "control";
  const support::ProcessResult extracted =
      runTool({"/usr/bin/dpkg-deb", "-e", deb_, control.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  // systemctl and deb-systemd-invoke only write down how they were called.
  const fs::path fakes = root_ / "fakes";
  fs::create_directory(fakes);
  for (const char* tool : {"systemctl", "deb-systemd-invoke"}) {
    std::ofstream(fakes / tool) << "#!/bin/sh\necho \"${0##*/} $*\" >>\"$CALLS\"\n";
    fs::permissions(fakes / tool, fs::perms::owner_all);
  }
  struct Case {
    std::string script;
    std::string argument;
    bool systemdRuns;
    std::string calls;
    std::string linksLeft;
  };
  // echo $(ls) "" joins the sorted link names with spaces, and the empty argument adds a trailing
  // space, giving this exact string.
  const std::string all = "fleetledgerbridge.timer fleetledgerbridge@production.timer other.timer ";
  // Removing the package always deletes the job's timer links, but stops the timers only while
  // systemd runs. Upgrades change nothing, and other.timer is never touched.
  const std::vector<Case> cases{
      {"postinst", "configure", true, "systemctl daemon-reload\n", all},
      {"postinst", "configure", false, "", all},
      {"prerm", "upgrade", true, "", all},
      {"prerm", "remove", true,
       "deb-systemd-invoke stop fleetledgerbridge.timer fleetledgerbridge@*.timer\n",
       "other.timer "},
      {"prerm", "remove", false, "", "other.timer "},
      {"postrm", "remove", true, "systemctl daemon-reload\n", all},
      {"postrm", "upgrade", true, "", all},
  };
  // /run and /etc/systemd/system are the namespace's own: systemd runs when
  // /run/systemd/system exists, and three timers are enabled, two of them the job's.
  const std::string script = R"(set -e
mount -t tmpfs tmpfs /run
[ "$3" = yes ] && mkdir -p /run/systemd/system
mount -t tmpfs tmpfs /etc/systemd/system
wants=/etc/systemd/system/timers.target.wants
mkdir $wants
for timer in fleetledgerbridge.timer fleetledgerbridge@production.timer other.timer; do
  ln -s /usr/lib/systemd/system/$timer $wants/$timer
done
PATH="$FAKES:$PATH" "$1" "$2"
echo $(ls $wants) "")";
  // The script's positional parameters are the maintainer script, its argument, and whether
  // systemd is running ("yes" or "no"). Because of set -e, a failing maintainer script makes the
  // exit status nonzero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + c.argument + (c.systemdRuns ? ", systemd running" : ""));
    const fs::path calls = root_ / "calls";
    // Creates or empties the record, so each case sees only its own calls.
    std::ofstream{calls};
    // The new mount namespace keeps the tmpfs mounts over /run and /etc/systemd/system away from
    // the host.
    const support::ProcessResult ran =
        runTool({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, "sh",
                 (control / c.script).string(), c.argument, c.systemdRuns ? "yes" : "no"},
                {{"FAKES", fakes.string()}, {"CALLS", calls.string()}});
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    // echo ends the list of remaining links with a newline.
    EXPECT_EQ(ran.out, c.linksLeft + "\n") << ran.err;
    std::ifstream recorded(calls);
    std::ostringstream text;
    text << recorded.rdbuf();
    EXPECT_EQ(text.str(), c.calls);
  }
}

// README sections must appear in this order. Headings not in the list are ignored, and a missing,
// repeated or moved step breaks the equality check.
TEST_F(DebPackage, ReadmeGivesTheAdministratorsStepsInOrder) {
  const std::vector<std::string> steps{
      "Install",       "Salesforce setup",      "Teams setup",     "Sophos Central credential",
      "Configure",     "Check the settings",    "Dry run",         "Schedule",
      "Monitor",       "Upgrade and uninstall", "Troubleshooting", "Exit status and output",
      "For developers"};
  std::ifstream readme(root_ / "usr/share/doc/fleetledgerbridge/README.md");
  std::vector<std::string> found;
  // A heading is "## " followed exactly by a step name, so extra words after the name exclude it.
  for (std::string line; std::getline(readme, line);)
    if (line.starts_with("## ") &&
        std::find(steps.begin(), steps.end(), line.substr(3)) != steps.end())
      found.push_back(line.substr(3));
  EXPECT_EQ(found, steps);
}

} // namespace
