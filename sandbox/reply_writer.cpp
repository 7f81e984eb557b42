/*
 * Turns a Reply into an httplib response, either set whole or handed to content providers that
 * httplib calls again and again as the socket drains. writeReply copies status and headers first,
 * then picks one shaping by the fault kind. The streaming shapes share the filler text built once
 * by fillerItems and the `stopping` flag, which each of them checks so that a stopping sandbox
 * ends the stream. A provider returns false to make httplib drop the connection, so a client that
 * has gone and a stop both end a transfer the same way.
 */
#include "sandbox/reply_writer.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace sandbox {
namespace {

constexpr std::string_view kFillerHead = R"({"items":[)";
constexpr std::string_view kFillerItem = R"({"id":"f111e700-0000-4000-8000-000000000000"},)";

/// Many filler items in a row: the body is streamed in slices of this.
const std::string& fillerItems() {
  // Built once on first use as a function-local static. The loop appends whole items until the
  // text reaches 64 KiB, so it holds a whole number of items and ends on a comma.
  static const std::string items = [] {
    std::string text;
    while (text.size() < 64 * 1024)
      text += kFillerItem;
    return text;
  }();
  return items;
}

/// Writes the filler from `offset` on, at most `length` bytes; false when the client is gone.
bool writeFiller(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
  // While the offset is still inside the head, only the rest of the head is written. httplib calls
  // again with the offset moved on by what was written, and that call reaches the items.
  if (offset < kFillerHead.size()) {
    std::size_t n = std::min(length, kFillerHead.size() - offset);
    return sink.write(kFillerHead.data() + offset, n);
  }
  const std::string& items = fillerItems();
  // Maps any offset to the matching byte of the repeating item pattern. With the 10-byte head and
  // 46-byte item, offset 60 gives (60 - 10) % 46 = 4. Since items holds many items, items.size() -
  // start stays well above zero.
  std::size_t start = (offset - kFillerHead.size()) % kFillerItem.size();
  return sink.write(items.data() + start, std::min(length, items.size() - start));
}

/// Whether the pause has passed without the sandbox stopping.
bool pausedUnlessStopping(std::chrono::milliseconds pause, const std::atomic<bool>& stopping) {
  constexpr auto kPoll = std::chrono::milliseconds(20);
  // Sleeps in 20 ms slices so a stop is noticed within one slice rather than after the whole
  // pause. The last slice is shortened so the total equals `pause`; for example, 50 ms sleeps 20,
  // 20 and then 10.
  for (auto left = pause; left > std::chrono::milliseconds(0); left -= kPoll) {
    if (stopping)
      return false;
    std::this_thread::sleep_for(std::min(left, kPoll));
  }
  // Checked again after the last sleep, so a stop that came during it still counts.
  return !stopping;
}

// The body is copied into a shared_ptr so the provider, which httplib calls after this returns,
// owns its data. Each call waits dripMs, then writes the one byte at `offset` and ignores the
// length httplib asks for. The announced Content-Length body therefore goes out one byte per
// pause.
void writeDripping(const Reply& reply, int dripMs, const std::string& contentType,
                   const std::atomic<bool>& stopping, httplib::Response& res) {
  auto body = std::make_shared<std::string>(reply.body);
  res.set_content_provider(
      body->size(), contentType,
      [body, dripMs, &stopping](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        return pausedUnlessStopping(std::chrono::milliseconds(dripMs), stopping) &&
               sink.write(body->data() + offset, 1);
      });
}

/// `bodyBytes` of filler in chunks, its length never announced.
void writeChunkedFiller(std::size_t bodyBytes, const std::string& contentType,
                        const std::atomic<bool>& stopping, httplib::Response& res) {
  // No length is given, so httplib sends the body chunked and keeps calling until sink.done().
  // Each call writes at most one filler's worth and never goes past bodyBytes. For example,
  // bodyBytes 100 sends the 10-byte head, then 90 bytes of items, then ends.
  res.set_chunked_content_provider(
      contentType, [bodyBytes, &stopping](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= bodyBytes) {
          sink.done();
          return true;
        }
        return !stopping &&
               writeFiller(offset, std::min(fillerItems().size(), bodyBytes - offset), sink);
      });
}

void writeTruncated(const Reply& reply, httplib::Response& res) {
  // Announce more than is sent, then break off: the client sees a short body.
  auto body = std::make_shared<std::string>(reply.body);
  // The announced length is 64 bytes more than the body. The first call writes the whole body and
  // returns true, so httplib asks again at offset body size. Returning false there ends the
  // connection before the promised bytes arrive.
  res.set_content_provider(body->size() + 64, reply.contentType,
                           [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset > 0)
                               return false;
                             sink.write(body->data(), body->size());
                             return true;
                           });
}

} // namespace

void writeReply(const Reply& reply, const Fault* shaping, const std::atomic<bool>& stopping,
                httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers)
    res.set_header(name, value);
  // A null shaping counts as a plain answer, so shaping is dereferenced only in the branches for
  // the other kinds.
  Fault::Kind kind = shaping ? shaping->kind : Fault::Kind::Answer;
  std::string contentType = reply.contentType.empty() ? "text/plain" : reply.contentType;
  if (kind == Fault::Kind::Truncate) {
    writeTruncated(reply, res);
  } else if (kind == Fault::Kind::Drip) {
    writeDripping(reply, shaping->dripMs, contentType, stopping, res);
  } else if (kind == Fault::Kind::Oversized && shaping->chunked) {
    writeChunkedFiller(shaping->bodyBytes, contentType, stopping, res);
  } else if (kind == Fault::Kind::Oversized) {
    res.set_content_provider(
        shaping->bodyBytes, contentType,
        [&stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return !stopping && writeFiller(offset, length, sink);
        });
  } else if (kind == Fault::Kind::Endless) {
    // Endless is chunked with no end of its own: only a failed write or `stopping` stops it.
    res.set_chunked_content_provider(
        contentType, [&stopping](std::size_t offset, httplib::DataSink& sink) {
          return !stopping && writeFiller(offset, fillerItems().size(), sink);
        });
  } else if (!reply.body.empty() || !reply.contentType.empty()) {
    res.set_content(reply.body, contentType);
  }
}

} // namespace sandbox
