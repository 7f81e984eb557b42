#pragma once
// Reader for ".env" files: NAME=value lines with comments, quoting, escapes and
// references to names defined on earlier lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

/// The longest value that references may expand to: 1 MiB.
inline constexpr std::size_t kMaxEnvValueBytes = std::size_t{1} << 20;

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

/// Parses a whole file's text. The definitions in file order (a name may repeat; the
/// last wins); an Invalid error when a line cannot be parsed or is too long, a TooLarge
/// one naming the variable whose value expands beyond kMaxEnvValueBytes.
Result<EnvEntries> parseEnvFile(std::string_view content);

/// The whole file at `path`, or nullopt when it cannot be opened or read (a directory
/// included).
std::optional<std::string> readWholeFile(const std::string& path);

/// Reads and parses `path`, then sets every name that the process environment does not
/// list yet. On any error nothing is set: Unreadable when the file is missing or
/// unreadable, else the error of `parseEnvFile`.
Result<void> loadEnvFile(const std::string& path);

} // namespace platform
