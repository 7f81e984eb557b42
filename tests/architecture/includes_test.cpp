// Every include in src/ is one that ARCHITECTURE.md's table of folders allows: the test
// reads the table itself, so that the document and the code cannot drift apart.

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

/// What one folder of src/ may include ("" is the driver, the files at the top of src/).
struct FolderRule {
  std::set<std::string> folders;
  /// Outside library -> the files of the folder that may include its headers.
  std::map<std::string, std::set<std::string>> libraries;
};

using Rules = std::map<std::string, FolderRule>;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" `");
  const auto last = text.find_last_not_of(" `");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    parts.push_back(part);
  return parts;
}

/// "src/sophos/" -> "sophos"; "src/" -> "".
std::string folderOfRow(const std::string& cell) {
  std::string folder = trimmed(cell).substr(4);
  if (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  return folder;
}

/// One item of the "May include" column: a folder ("tallowmarsh (the session)"), or an
/// outside library and its file ("OpenSSL's libssl in `http.cpp`").
void addAllowed(FolderRule& rule, std::string item) {
  item = std::regex_replace(item, std::regex(R"(\s*\([^)]*\))"), "");
  const auto in = item.find(" in ");
  if (in == std::string::npos) {
    rule.folders.insert(trimmed(item));
    return;
  }
  const std::string library = trimmed(item.substr(0, in));
  rule.libraries[library.substr(library.find_last_of(' ') + 1)].insert(
      trimmed(item.substr(in + 4)));
}

/// The table under "## Folders and what each may include".
Rules parseRules(const std::string& architecture) {
  Rules rules;
  std::stringstream in(
      architecture.substr(architecture.find("## Folders and what each may include")));
  std::string line;
  std::getline(in, line); // the title
  while (std::getline(in, line) && (line.empty() || line[0] != '|')) {
  }
  for (; !line.empty() && line[0] == '|'; std::getline(in, line)) {
    const std::vector<std::string> cells = split(line, '|');
    if (cells.size() < 4 || trimmed(cells[1]).rfind("src/", 0) != 0)
      continue; // the header and its rule
    FolderRule& rule = rules[folderOfRow(cells[1])];
    for (const std::string& item : split(cells[3], ','))
      addAllowed(rule, item);
  }
  return rules;
}

/// The outside library a header belongs to, or "" for the standard and system headers.
std::string libraryOf(const std::string& header) {
  static const std::pair<const char*, const char*> prefixes[] = {
      {"curl/", "libcurl"},       {"openssl/ssl.h", "libssl"},
      {"openssl/", "libcrypto"},  {"simdjson", "simdjson"},
      {"pugixml", "pugixml"},     {"gtest/", "GoogleTest"},
      {"gmock/", "GoogleTest"},   {"benchmark/", "Google Benchmark"},
      {"httplib", "cpp-httplib"}, {"nlohmann/", "nlohmann/json"},
  };
  for (const auto& [prefix, library] : prefixes)
    if (header.rfind(prefix, 0) == 0)
      return library;
  return "";
}

/// Why an include of `file` (in `folder` of src/) is not allowed, or "".
std::string violation(const fs::path& src, const std::string& folder, const std::string& file,
                      bool quoted, const std::string& header, const Rules& rules) {
  const FolderRule& rule = rules.at(folder);
  const fs::path repository = src.parent_path();
  if (quoted) {
    if (!fs::is_regular_file(src / header))
      return "not a header of src/";
    const auto slash = header.find('/');
    const std::string target = slash == std::string::npos ? "" : header.substr(0, slash);
    if (target != folder && !rule.folders.contains(target))
      return "the folder '" + (target.empty() ? "src/" : target) + "' is not allowed here";
    return "";
  }
  if (const std::string library = libraryOf(header); !library.empty()) {
    const auto allowed = rule.libraries.find(library);
    if (allowed == rule.libraries.end() || !allowed->second.contains(file))
      return library + " is not allowed in this file";
    return "";
  }
  for (const char* tree : {"src", "sandbox", "tests"})
    if (fs::exists(repository / tree / header))
      return "a header of " + std::string(tree) + "/ in angle brackets";
  return "";
}

TEST(Includes, EveryFolderOfSrcIncludesOnlyWhatTheArchitectureAllows) {
  const fs::path src = fs::path(FLB_SOURCE_DIR) / "src";
  const Rules rules = parseRules(readFile(fs::path(FLB_SOURCE_DIR) / "ARCHITECTURE.md"));
  ASSERT_TRUE(rules.contains("")) << "no row for the driver, src/";
  for (const auto& [folder, rule] : rules)
    for (const std::string& allowed : rule.folders)
      EXPECT_TRUE(fs::is_directory(src / allowed))
          << folder << " may include '" << allowed << "', which is no folder of src/";

  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> problems;
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
    const fs::path relative = fs::relative(entry.path(), src);
    if (entry.is_directory()) {
      if (!rules.contains(relative.begin()->string()))
        problems.push_back("src/" + relative.string() + "/ has no row in the table");
      continue;
    }
    if (const std::string extension = relative.extension().string();
        extension != ".cpp" && extension != ".hpp")
      continue;
    ++files;
    const std::string folder = relative.has_parent_path() ? relative.begin()->string() : "";
    if (!rules.contains(folder))
      continue;
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch match;
      if (!std::regex_search(line, match, include))
        continue;
      const std::string why =
          violation(src, folder, relative.filename().string(), match[1] == "\"", match[2], rules);
      if (!why.empty())
        problems.push_back("src/" + relative.string() + ":" + std::to_string(number) + ": " +
                           match[2].str() + ": " + why);
    }
  }
  EXPECT_GT(files, 50) << "src/ not found at " << src;
  EXPECT_TRUE(problems.empty()) << [&] {
    std::string all;
    for (const std::string& problem : problems)
      all += problem + "\n";
    return all;
  }();
}

} // namespace
