#pragma once
// Who, besides its owner, may read or change a file: for the files that hold secrets.

#include <optional>
#include <string>

namespace platform {

struct FileAccess {
  bool othersMayRead = false;         ///< any account of the machine may read it
  bool groupOrOthersMayWrite = false; ///< an account other than the owner may change it
};

/// The access of the file at `path` (its target, for a link); nullopt when it cannot be
/// looked at (missing, or a directory on the way is closed).
std::optional<FileAccess> fileAccess(const std::string& path);

} // namespace platform
