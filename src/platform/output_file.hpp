#pragma once
// Files the run leaves for others to read (the run summary, the metrics): replaced whole,
// so that a reader never meets half of one.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

/// Whether a file may be written at `path`: its folder exists and this process may create
/// files in it, and `path` names no folder. An Unreadable error saying which otherwise.
Result<void> checkOutputPath(const std::string& path);

/// Replaces the file at `path` with `content`, mode 0640: written to a new file in the
/// same folder, then renamed over it, so that readers see the old file or the new one,
/// never a part. On failure the old file stays, no new file is left beside it, and the
/// error names the path and the system's reason.
Result<void> replaceFile(const std::string& path, std::string_view content);

} // namespace platform
