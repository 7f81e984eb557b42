/*
 * stat follows a link to its target; only the others' read bit and the group's or others' write
 * bits are reported.
 */
#include "platform/file_access.hpp"

#include <sys/stat.h>

namespace platform {

std::optional<FileAccess> fileAccess(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return std::nullopt;
  return FileAccess{(status.st_mode & S_IROTH) != 0, (status.st_mode & (S_IWGRP | S_IWOTH)) != 0};
}

} // namespace platform
