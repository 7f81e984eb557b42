#include "platform/journal.hpp"

#include <charconv>

#include <sys/stat.h>

namespace platform {
namespace {

/// A whole decimal number, nothing before or after it.
template <class Number> bool readNumber(std::string_view text, Number& number) {
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), number);
  return problem == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool isJournalStream(int fd, std::string_view journalStream) {
  const std::size_t colon = journalStream.find(':');
  if (colon == std::string_view::npos)
    return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  struct stat status {};
  return readNumber(journalStream.substr(0, colon), device) &&
         readNumber(journalStream.substr(colon + 1), inode) && fstat(fd, &status) == 0 &&
         status.st_dev == device && status.st_ino == inode;
}

} // namespace platform
