/*
 * Checks isJournalStream, which takes a file descriptor and a "device:inode" string, against
 * temporary files. It must accept only the exact decimal pair that fstat reports for that
 * descriptor.
 */
#include "platform/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JournalStream, NamesOnlyTheFileOfItsDeviceAndInode) {
  std::FILE* stream = std::tmpfile();
  std::FILE* other = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_NE(other, nullptr);
  struct stat status {};
  ASSERT_EQ(fstat(fileno(stream), &status), 0);
  const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  EXPECT_TRUE(isJournalStream(fileno(stream), named));
  const std::string device = std::to_string(status.st_dev);
  // Each value is near the exact pair but differs from it: a trailing space, an extra field, a
  // prefix, an empty or missing inode, the next inode, or a sign before the inode.
  const std::string others[] = {named + " ",
                                "",
                                ":",
                                named + ":1",
                                "x" + named,
                                device,
                                device + ":" + std::to_string(status.st_ino + 1),
                                device + ":-" + std::to_string(status.st_ino)};
  for (const std::string& value : others) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(isJournalStream(fileno(stream), value));
  }
  // A second temporary file has a different inode, so the first file's pair must not match it.
  EXPECT_FALSE(isJournalStream(fileno(other), named));
  // A negative descriptor matches no value.
  EXPECT_FALSE(isJournalStream(-1, named));
  std::fclose(stream);
  std::fclose(other);
}

} // namespace
} // namespace platform
