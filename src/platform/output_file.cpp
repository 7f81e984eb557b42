/*
 * Checks and writes output files with POSIX calls. checkOutputPath tests the folder and the path
 * before any work. replaceFile writes the content to a hidden temporary file in the target's
 * folder, syncs it, and renames it over the target. Both report problems as Unreadable errors, and
 * replaceFile's messages carry the path and the errno text.
 */
#include "platform/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.hpp"

namespace platform {

namespace {

std::string folderOf(const std::string& path) {
  // A bare file name has an empty parent, which means the current folder: "summary.json" gives
  // ".".
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

Error failure(const std::string& path, std::string_view what, int error) {
  return Error(ErrorKind::Unreadable,
               "'" + path + "' : " + std::string(what) + " (" + std::strerror(error) + ")");
}

} // namespace

Result<void> checkOutputPath(const std::string& path) {
  const std::string folder = folderOf(path);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
    return Error(ErrorKind::Unreadable, "le dossier '" + folder + "' n'existe pas");
  // Creating a file in a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return Error(ErrorKind::Unreadable,
                 "le dossier '" + folder + "' n'est pas accessible en écriture");
  struct stat fileStatus {};
  if (::stat(path.c_str(), &fileStatus) == 0 && S_ISDIR(fileStatus.st_mode))
    return Error(ErrorKind::Unreadable, "'" + path + "' est un dossier");
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  // The leading dot hides the temporary file, as in ".summary.json.XXXXXX". mkstemp swaps the six
  // X's for a unique suffix and needs a writable NUL-terminated buffer, hence the vector.
  std::string hidden(".");
  hidden.append(target.filename().string()).append(".XXXXXX");
  // The temporary file sits in the target's folder so that rename stays within one filesystem,
  // where it replaces the file in one step.
  const std::string pattern = (std::filesystem::path(folderOf(path)) / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0)
    return failure(path, "fichier temporaire impossible à créer", errno);
  const std::string temporary(name.data());
  const auto abandon = [&](std::string_view what) {
    // errno is saved first because close and unlink may overwrite it.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(path, what, error);
  };
  // mkstemp makes it 0600; readers such as a metrics collector run as another account
  // of the group.
  if (::fchmod(fd, 0640) != 0)
    return abandon("droits impossibles à donner");
  // fsync runs before rename so that the content is on disk before the name points to it.
  if (!writeAll(fd, content) || ::fsync(fd) != 0)
    return abandon("écriture impossible");
  // The descriptor counts as released even when close fails, so only the file is removed here.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure(path, "écriture impossible", error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure(path, "remplacement impossible", error);
  }
  return {};
}

} // namespace platform
