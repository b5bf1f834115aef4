/*
 * Parses a SOAP reply with pugixml and copies three texts out of it. DecodeResponse checks the
 * root, then walks down by local name, so "soap:Body" and "Body" match alike. A lookup that finds
 * nothing yields a null node without children, so the chain needs no checks in between.
 */
#include "domain/erp/response.h"

#include <pugixml.hpp>

#include <cstring>

namespace apiserver::erp {

namespace {

std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first matching child wins; later ones of the same name are ignored.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (auto c : parent.children())
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  return {};
}

// The character data directly inside an element.
std::string text(const pugi::xml_node& node) {
  // Pieces are joined as they stand: "O" followed by a CDATA "K" gives "OK". Spaces around the
  // text are kept, and text in nested elements is left out.
  std::string out;
  for (auto c : node.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

}  // namespace

errors::Result<Response> DecodeResponse(std::string_view body) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    return errors::Fail(std::string("XML syntax error at offset ") + std::to_string(parsed.offset) + ": " +
                        parsed.description());
  auto root = doc.document_element();
  if (localName(root) != "Envelope")
    return errors::Fail("expected element type <Envelope> but have <" + std::string(localName(root)) + ">");
  Response r;
  auto ret = child(child(child(root, "Body"), "measureResponse"), "return");
  auto& out = r.Body.Measure.Return;
  out.Status = text(child(ret, "Status"));
  out.Comment = text(child(ret, "Comment"));
  out.Comment2 = text(child(ret, "Comment2"));
  return r;
}

}  // namespace apiserver::erp
