// Files left for monitoring: replaced whole with mode 0640, nothing left beside them, and
// a path whose folder cannot take them refused before the run.

#include "platform/output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder under the system temp directory, named from the process id
// and the test name, so parallel processes and tests do not meet. TearDown removes the folder with
// everything in it.
class OutputFile : public testing::Test {
protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("flb-output-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier process with the same id and test name, so
    // entries() starts from an empty folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Lists the folder's file names in directory-iterator order, which is unspecified; the tests
  // only compare against single-name lists.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Reads the whole file as text. A file that cannot be opened gives an empty string, because the
  // failed stream copies nothing.
  static std::string contentOf(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(OutputFile, ReplacesTheFileWholeWithMode0640AndLeavesNothingBeside) {
  const std::string file = path("last-run.json");
  {
    std::ofstream old(file);
    old << "the previous run's document, longer than the new one";
  }
  ::chmod(file.c_str(), 0600);

  // The old text is longer and its mode is 0600. Leftover tail bytes, or a mode carried over from
  // the old file, would therefore show in the checks below.
  ASSERT_TRUE(platform::replaceFile(file, "{\"new\":1}\n").ok());

  EXPECT_EQ(contentOf(file), "{\"new\":1}\n");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // Masks off the file-type bits, so only the permission, setuid, setgid and sticky bits are
  // compared.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_THAT(entries(), testing::ElementsAre("last-run.json"));
}

TEST_F(OutputFile, AFileThatCannotBeWrittenKeepsTheOldOneAndNamesThePath) {
  // A folder in the way of the rename: the new text cannot take its place.
  const std::string inTheWay = path("metrics.prom");
  // A non-empty folder sits at the target name, so the final rename cannot put a file in its
  // place.
  fs::create_directories(fs::path(inTheWay) / "child");

  const platform::Result<void> written = platform::replaceFile(inTheWay, "x 1\n");

  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error().message(), testing::HasSubstr("'" + inTheWay + "'"));
  // The temporary file written before the rename must be gone after the failure, leaving the
  // folder as it was.
  EXPECT_THAT(entries(), testing::ElementsAre("metrics.prom")) << "no temporary file left";
  // A parent folder that does not exist is refused too.
  EXPECT_FALSE(platform::replaceFile(path("missing/metrics.prom"), "x 1\n").ok());
}

TEST_F(OutputFile, APathIsCheckedForAFolderThatTakesFiles) {
  fs::create_directories(folder_ / "sub");
  std::ofstream(path("plain")) << "a file";
  struct Case {
    const char* name;
    std::string path;
    const char* problem; ///< nullptr: usable
  } cases[] = {
      {"existing folder", path("summary.json"), nullptr},
      {"existing file", path("sub"), "est un dossier"},
      {"missing folder", path("nope/summary.json"), "n'existe pas"},
      {"a file as folder", path("plain/x"), "n'existe pas"},
      {"relative, in the working directory", "summary.json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected problems are matched as substrings of the French messages, so a change of
    // wording in checkOutputPath needs the table updated with it.
    const platform::Result<void> usable = platform::checkOutputPath(c.path);
    if (c.problem == nullptr)
      EXPECT_TRUE(usable.ok()) << usable.error().message();
    else
      EXPECT_THAT(usable.error().message(), testing::HasSubstr(c.problem));
  }
}

} // namespace
