/*
 * Parses UTF-8 text with pugixml into a document held behind `Impl`, so that callers never see
 * pugixml types. `rootName` and `textAt` match elements by their local name, the part after the
 * first colon, so any namespace prefix is ignored. `textAt` starts at the root element and, for
 * each name in the path, moves to the first element child with that local name. It then gives the
 * character data lying directly inside the element it reached, or an empty string as soon as a
 * name finds no child.
 */
#include "platform/xml.hpp"

#include <pugixml.hpp>

namespace platform {

struct XmlDocument::Impl {
  pugi::xml_document document;
};

namespace {

// "env:Envelope" gives "Envelope"; a name without a colon is returned whole.
std::string_view localName(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && localName(child) == name)
      return child;
  }
  // A null node, which tests false, so `textAt` stops at the first missing name.
  return {};
}

// Character data directly inside the element, CDATA sections included.
std::string directText(const pugi::xml_node& element) {
  std::string text;
  // Child elements are skipped: for `<a>x<b>y</b>z</a>` the result is "xz".
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

} // namespace

XmlDocument::XmlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

Result<XmlDocument> XmlDocument::parse(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  // An element that holds only whitespace keeps it as its text.
  const pugi::xml_parse_result result = impl->document.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
      pugi::encoding_utf8);
  // The error carries pugixml's byte offset and its description of the fault.
  if (!result) {
    return Error(ErrorKind::Unreadable, "XML syntax error at offset " +
                                            std::to_string(result.offset) + ": " +
                                            result.description());
  }
  return XmlDocument(std::move(impl));
}

std::string XmlDocument::rootName() const {
  return std::string(localName(impl_->document.document_element()));
}

std::string XmlDocument::textAt(std::initializer_list<std::string_view> path) const {
  pugi::xml_node node = impl_->document.document_element();
  // An empty path reads the root element's own text.
  for (const std::string_view name : path) {
    node = childByLocalName(node, name);
    if (!node)
      return {};
  }
  return directText(node);
}

} // namespace platform
