/*
 * Turns the text of a .env file into name and value pairs, then sets in the process environment
 * only the names it does not already have. parseEnvFile walks the text line by line. It skips
 * blank and comment lines and strips trailing comments (withoutComment), then splits each line at
 * the earlier of '=' and ':'. Each value is then unquoted, unescaped and expanded against the map
 * of names defined on earlier lines. loadEnvFile reads the whole file and parses all of it before
 * it calls setenv, so a failure anywhere leaves the environment as it was.
 */
#include "platform/env_file.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Measured before a trailing CR is dropped; a longer line makes the whole file Invalid, not just
// that line.
constexpr size_t maxLineBytes = 65535;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

bool ignorable(std::string_view line) {
  const std::string_view trimmed = trimBlanks(line);
  return trimmed.empty() || trimmed.front() == '#';
}

size_t countOf(std::string_view text, char c) {
  size_t n = 0;
  for (char x : text)
    n += x == c;
  return n;
}

// Drops comments: '#' starts one unless a quote is open at that point.
std::string withoutComment(std::string_view line) {
  // The line is cut at every '#'. The first piece is always kept, and a later one is kept, with
  // its '#', when a quote was open on reaching it or when it opens or closes one. Example: A="x#y"
  // # c gives the pieces A="x (opens a quote), y"  (open on reaching, closes it) and  c (dropped),
  // leaving A="x#y" .
  if (line.find('#') == std::string_view::npos)
    return std::string(line);
  std::string kept;
  bool quoteOpen = false;
  size_t index = 0;
  size_t start = 0;
  while (true) {
    const size_t hash = line.find('#', start);
    const std::string_view segment =
        line.substr(start, hash == line.npos ? line.npos : hash - start);
    const bool openWhenReached = quoteOpen;
    // Exactly one quote of either kind toggles the state; a piece holding two double quotes, such
    // as "a", leaves it as it was.
    const bool toggles = countOf(segment, '"') == 1 || countOf(segment, '\'') == 1;
    if (toggles)
      quoteOpen = !quoteOpen;
    if (index == 0 || toggles || openWhenReached) {
      if (index > 0)
        kept += '#';
      kept += segment;
    }
    if (hash == line.npos)
      return kept;
    start = hash + 1;
    ++index;
  }
}

// Only upper-case letters, digits and '_', so $path is not a reference and stays as written.
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces $NAME and ${NAME} by the value of an earlier line; \$ keeps the reference as
// written. nullopt when the result would grow beyond kMaxEnvValueBytes.
std::optional<std::string> expandReferences(std::string_view value,
                                            const std::map<std::string, std::string>& earlier) {
  std::string out;
  for (size_t i = 0; i < value.size();) {
    if (value[i] != '$') {
      out += value[i++];
      continue;
    }
    // The braces need not pair: a '{' after '$' and a '}' after the name are each skipped when
    // present.
    size_t j = i + 1;
    if (j < value.size() && value[j] == '{')
      ++j;
    const size_t nameStart = j;
    while (j < value.size() && isNameChar(value[j]))
      ++j;
    if (j == nameStart) {
      out += value[i++];
      continue;
    }
    const std::string name(value.substr(nameStart, j - nameStart));
    if (j < value.size() && value[j] == '}')
      ++j;
    // The backslash must stand in the file, not come from an earlier value.
    if (i > 0 && value[i - 1] == '\\') {
      // The backslash, already copied, becomes the '$', and the rest of the reference follows
      // verbatim: \${A} gives ${A}.
      out.back() = '$';
      out.append(value.substr(i + 1, j - i - 1));
    } else if (const auto found = earlier.find(name); found != earlier.end()) {
      if (found->second.size() > kMaxEnvValueBytes - out.size())
        return std::nullopt;
      out += found->second;
    }
    i = j;
  }
  if (out.size() > kMaxEnvValueBytes)
    return std::nullopt;
  return out;
}

// Works in two passes. The first turns \n and \r into LF and CR and keeps any other escape as its
// two characters. The second drops each remaining backslash and keeps the character after it,
// except before '$', where the backslash stays so that expandReferences leaves that reference as
// written. Example: a\"b\\c gives a"b\c.
std::string unescapeDoubleQuoted(std::string_view inner) {
  std::string first;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      const char next = inner[++i];
      if (next == 'n') {
        first += '\n';
      } else if (next == 'r') {
        first += '\r';
      } else {
        first += '\\';
        first += next;
      }
    } else {
      first += inner[i];
    }
  }
  std::string second;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] == '\\' && i + 1 < first.size() && first[i + 1] != '$')
      ++i;
    second += first[i];
  }
  return second;
}

std::optional<std::string> parseValue(std::string_view raw,
                                      const std::map<std::string, std::string>& earlier) {
  const std::string_view value = trimSpaces(raw);
  if (value.size() < 2)
    return std::string(value);
  const char first = value.front();
  const std::string_view inner = value.substr(1, value.size() - 2);
  // Single quotes keep the inner text verbatim, with no escapes and no references. Quotes that do
  // not match, as in 'a", leave the value unquoted, quote characters included.
  if (first == '\'' && value.back() == '\'')
    return std::string(inner);
  if (first == '"' && value.back() == '"') {
    return expandReferences(unescapeDoubleQuoted(inner), earlier);
  }
  return expandReferences(value, earlier);
}

std::string parseName(std::string_view raw) {
  std::string_view name = trimBlanks(raw);
  constexpr std::string_view keyword = "export";
  if (name.size() > keyword.size() && name.substr(0, keyword.size()) == keyword &&
      isBlank(name[keyword.size()])) {
    name.remove_prefix(keyword.size());
    while (!name.empty() && isBlank(name.front()))
      name.remove_prefix(1);
  }
  return std::string(name);
}

size_t separatorOf(std::string_view line) {
  const size_t equals = line.find('=');
  const size_t colon = line.find(':');
  if (equals == line.npos || (colon != line.npos && colon < equals))
    return colon;
  return equals;
}

std::set<std::string> namesInEnvironment() {
  std::set<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace(text.substr(0, text.find('=')));
  }
  return names;
}

} // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string content;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0)
    return std::nullopt;
  return content;
}

Result<EnvEntries> parseEnvFile(std::string_view content) {
  const Error unparsable(ErrorKind::Invalid, "le fichier d'environnement n'est pas lisible");
  EnvEntries entries;
  std::map<std::string, std::string> known;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == content.npos)
      end = content.size();
    std::string_view line = content.substr(start, end - start);
    // Past the last '\n', start exceeds the size and the loop ends, so a final newline adds no
    // empty line, and a last line without one is still read.
    start = end + 1;
    if (line.size() > maxLineBytes)
      return unparsable;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (ignorable(line))
      continue;
    const std::string kept = withoutComment(line);
    const size_t separator = separatorOf(kept);
    if (separator == std::string::npos)
      return unparsable;
    std::string name = parseName(std::string_view(kept).substr(0, separator));
    std::optional<std::string> value =
        parseValue(std::string_view(kept).substr(separator + 1), known);
    if (!value)
      return Error(ErrorKind::TooLarge,
                   "La valeur de '" + name + "' dépasse 1 Mio une fois ses références remplacées");
    // Recorded only after the value is parsed, so a line may refer to its own name's earlier
    // value: A=1 then A=${A}2 gives 12.
    known[name] = *value;
    entries.emplace_back(std::move(name), std::move(*value));
  }
  return entries;
}

Result<void> loadEnvFile(const std::string& path) {
  const std::optional<std::string> content = readWholeFile(path);
  if (!content)
    return Error(ErrorKind::Unreadable, "le fichier d'environnement est absent ou illisible");
  const Result<EnvEntries> entries = parseEnvFile(*content);
  if (!entries)
    return entries.error();
  // Listed once, before anything is set. A name the file repeats is set each time with overwrite,
  // so its last value wins, while a name the process already had keeps its value.
  const std::set<std::string> present = namesInEnvironment();
  for (const auto& [name, value] : *entries) {
    if (!present.contains(name))
      setenv(name.c_str(), value.c_str(), 1);
  }
  return {};
}

} // namespace platform
