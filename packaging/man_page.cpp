// Writes the manual page fleetledgerbridge(1) from the program's own --help text, so
// that the two never differ. Run at build time:
//   flb_man_page OUTPUT VERSION SUMMARY
//
// The help text has a simple shape that the page follows: a "Usage:" line, paragraphs
// at the left margin, and lists whose entries start two spaces in ("  TERM  text",
// continued further in). A paragraph of one line ending with a colon names a section
// ("Exit status:"); a list of variable names is the ENVIRONMENT section, which starts
// with the paragraph that introduces it.

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

/// Lines at the margin (a paragraph) or indented (a list), without blank lines.
struct Block {
  bool list = false;
  std::vector<std::string> lines;
};

std::vector<Block> blocks(std::istream& text) {
  std::vector<Block> found;
  bool open = false;
  for (std::string line; std::getline(text, line);) {
    if (line.empty()) {
      open = false;
      continue;
    }
    const bool indented = line.front() == ' ';
    if (!open || found.back().list != indented)
      found.push_back({indented, {}});
    found.back().lines.push_back(line);
    open = true;
  }
  return found;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

/// Text as roff reads it: a backslash is escaped, every hyphen is a plain minus sign
/// (options and addresses are copied from the page), and a line never starts a request.
std::string roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\''))
    out.insert(0, "\\&");
  return out;
}

std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool isVariable(const std::string& term) {
  if (term.empty() || !std::isupper(static_cast<unsigned char>(term.front())))
    return false;
  for (const char c : term)
    if (!std::isupper(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

std::string termOf(const std::string& entry) {
  const std::string text = trimmed(entry);
  return text.substr(0, text.find(' '));
}

/// In a list, an entry starts two spaces in; its continuation lines start further in.
bool startsEntry(const std::string& line) {
  return line.rfind("   ", 0) != 0;
}

bool listsVariables(const Block& block) {
  for (const std::string& line : block.lines)
    if (startsEntry(line) && !isVariable(termOf(line)))
      return false;
  return true;
}

void writeList(std::ostream& page, const Block& block) {
  for (const std::string& line : block.lines) {
    if (startsEntry(line)) {
      const std::string text = trimmed(line);
      const std::string term = termOf(line);
      page << ".TP\n.B " << roff(term) << '\n';
      const std::string rest = trimmed(text.substr(term.size()));
      if (!rest.empty())
        page << roff(rest) << '\n';
    } else {
      page << roff(trimmed(line)) << '\n';
    }
  }
}

std::string manPage(const std::string& help, const std::string& version,
                    const std::string& summary) {
  std::istringstream text(help);
  std::string usage;
  std::getline(text, usage);
  const std::string prefix = "Usage: ";
  if (usage.rfind(prefix, 0) != 0)
    return "";
  usage.erase(0, prefix.size());
  const std::string name = usage.substr(0, usage.find(' '));
  const std::string arguments = trimmed(usage.substr(name.size()));

  std::ostringstream page;
  page << ".TH " << upper(name) << " 1 \"\" \"" << roff(name + " " + version)
       << "\" \"User Commands\"\n"
       // Names, paths and addresses are never split, nor stretched to the margin.
       << ".nh\n.ad l\n"
       << ".SH NAME\n"
       << roff(name) << " \\- " << roff(summary) << '\n'
       << ".SH SYNOPSIS\n.B " << roff(name) << '\n'
       << roff(arguments) << '\n'
       << ".SH DESCRIPTION\n";
  bool sectionStart = true;
  const std::vector<Block> all = blocks(text);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Block& block = all[i];
    if (block.list) {
      writeList(page, block);
      sectionStart = false;
      continue;
    }
    const std::string& last = block.lines.back();
    const bool introducesList = last.back() == ':' && i + 1 < all.size() && all[i + 1].list;
    if (block.lines.size() == 1 && introducesList) {
      page << ".SH " << roff(upper(last.substr(0, last.size() - 1))) << '\n';
      sectionStart = true;
      continue;
    }
    if (introducesList && listsVariables(all[i + 1])) {
      page << ".SH ENVIRONMENT\n";
      sectionStart = true;
    }
    if (!sectionStart)
      page << ".PP\n";
    for (const std::string& line : block.lines)
      page << roff(line) << '\n';
    sectionStart = false;
  }
  page << ".SH SEE ALSO\n"
       << "The README of " << roff(name) << " (in the Debian package: /usr/share/doc/" << roff(name)
       << "/README.md) tells how to set up Salesforce, Teams and Sophos Central, how to "
          "schedule and monitor the runs, and what to do when one fails.\n";
  return page.str();
}

} // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::cerr << "usage: flb_man_page OUTPUT VERSION SUMMARY\n";
    return 2;
  }
  const std::string page = manPage(flb::helpText(), argv[2], argv[3]);
  if (page.empty()) {
    std::cerr << "flb_man_page: the help text does not start with \"Usage: \"\n";
    return 1;
  }
  std::ofstream file(argv[1]);
  file << page;
  if (!file) {
    std::cerr << "flb_man_page: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
