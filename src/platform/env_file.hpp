#pragma once
// Reader for ".env" files: NAME=value lines with comments, quoting, escapes and
// references to names defined on earlier lines.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

/// Parses a whole file's text. The definitions in file order (a name may repeat; the
/// last wins), or nullopt when any line cannot be parsed or is too long.
std::optional<EnvEntries> parseEnvFile(std::string_view content);

/// The whole file at `path`, or nullopt when it cannot be opened or read (a directory
/// included).
std::optional<std::string> readWholeFile(const std::string& path);

/// Reads and parses `path`, then sets every name that the process environment does not
/// list yet. False, with nothing set, when the file is missing, unreadable or invalid.
bool loadEnvFile(const std::string& path);

} // namespace platform
