#include "sandbox/reply_writer.hpp"

#include <algorithm>
#include <memory>

namespace sandbox {
namespace {

constexpr std::string_view kFillerHead = R"({"items":[)";
constexpr std::string_view kFillerItem = R"({"id":"f111e700-0000-4000-8000-000000000000"},)";

/// Many filler items in a row: the body is streamed in slices of this.
const std::string& fillerItems() {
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
  if (offset < kFillerHead.size()) {
    std::size_t n = std::min(length, kFillerHead.size() - offset);
    return sink.write(kFillerHead.data() + offset, n);
  }
  const std::string& items = fillerItems();
  std::size_t start = (offset - kFillerHead.size()) % kFillerItem.size();
  return sink.write(items.data() + start, std::min(length, items.size() - start));
}

void writeTruncated(const Reply& reply, httplib::Response& res) {
  // Announce more than is sent, then break off: the client sees a short body.
  auto body = std::make_shared<std::string>(reply.body);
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
  Fault::Kind kind = shaping ? shaping->kind : Fault::Kind::Answer;
  std::string contentType = reply.contentType.empty() ? "text/plain" : reply.contentType;
  if (kind == Fault::Kind::Truncate) {
    writeTruncated(reply, res);
  } else if (kind == Fault::Kind::Oversized) {
    res.set_content_provider(
        shaping->bodyBytes, contentType,
        [&stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return !stopping && writeFiller(offset, length, sink);
        });
  } else if (kind == Fault::Kind::Endless) {
    res.set_chunked_content_provider(
        contentType, [&stopping](std::size_t offset, httplib::DataSink& sink) {
          return !stopping && writeFiller(offset, fillerItems().size(), sink);
        });
  } else if (!reply.body.empty() || !reply.contentType.empty()) {
    res.set_content(reply.body, contentType);
  }
}

} // namespace sandbox
