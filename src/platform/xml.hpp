#pragma once
// A small XML reader: elements are found by paths of local names (namespace
// prefixes ignored) and read as their text.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

/// A parsed XML document, read-only. Cheap to move.
class XmlDocument {
public:
  /// Parses `text` (leading prolog, first root element); an Unreadable error says why not.
  static Result<XmlDocument> parse(std::string_view text);

  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  /// The local name of the root element ("Envelope" for "env:Envelope").
  std::string rootName() const;

  /// The text directly inside the first element at `path` of local names under the
  /// root (the root itself not included); empty when no such element exists.
  std::string textAt(std::initializer_list<std::string_view> path) const;

private:
  struct Impl;
  explicit XmlDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace platform
