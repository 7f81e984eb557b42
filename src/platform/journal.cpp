/*
 * Splits JOURNAL_STREAM at its first colon into a device number and an inode number, and compares
 * both with what fstat reports for fd.
 */
#include "platform/journal.hpp"

#include <sys/stat.h>

#include "platform/text.hpp"

namespace platform {

bool isJournalStream(int fd, std::string_view journalStream) {
  const std::size_t colon = journalStream.find(':');
  if (colon == std::string_view::npos)
    return false;
  const std::optional<unsigned long long> device =
      wholeNumber<unsigned long long>(journalStream.substr(0, colon));
  const std::optional<unsigned long long> inode =
      wholeNumber<unsigned long long>(journalStream.substr(colon + 1));
  struct stat status {};
  // fstat runs only after both numbers parse.
  return device && inode && fstat(fd, &status) == 0 && status.st_dev == *device &&
         status.st_ino == *inode;
}

} // namespace platform
