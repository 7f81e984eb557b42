#pragma once
// The systemd journal as the destination of the run log: when it reads a stream, a line
// may start with its syslog priority ("<3>"), which the journal keeps as the entry's.

#include <string_view>

namespace platform {

/// Whether the open file `fd` is the stream that `journalStream` names: systemd's
/// JOURNAL_STREAM, "device:inode" of the stream it connected. False for an empty or
/// malformed value, or when `fd` is another file.
bool isJournalStream(int fd, std::string_view journalStream);

} // namespace platform
