#include "track_assets/svg_layer.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include <expat.h>

#include "base/text.h"

namespace velorin::track_assets {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The drawing vocabulary of SVG, in lower case; every other element goes with its content.
constexpr std::string_view KEPT_ELEMENTS[] = {
    "a", "circle", "clippath", "defs", "desc", "ellipse", "feblend", "fecolormatrix", "fecomponenttransfer",
    "fecomposite", "feconvolvematrix", "fediffuselighting", "fedisplacementmap", "fedistantlight",
    "fedropshadow", "feflood", "fefunca", "fefuncb", "fefuncg", "fefuncr", "fegaussianblur", "feimage",
    "femerge", "femergenode", "femorphology", "feoffset", "fepointlight", "fespecularlighting", "fespotlight",
    "fetile", "feturbulence", "filter", "g", "image", "line", "lineargradient", "marker", "mask", "path",
    "pattern", "polygon", "polyline", "radialgradient", "rect", "stop", "style", "svg", "switch", "symbol",
    "text", "textpath", "title", "tspan", "use", "view"};

bool element_kept(std::string_view name) {
  const std::string lowered = lower_ascii(local_name(name));
  return std::find(std::begin(KEPT_ELEMENTS), std::end(KEPT_ELEMENTS), lowered) != std::end(KEPT_ELEMENTS);
}

// A raster picture written into the document itself reaches nothing outside it.
bool inline_raster(std::string_view lowered) {
  for (std::string_view kind : {"data:image/png;", "data:image/jpeg;", "data:image/gif;", "data:image/webp;"}) {
    if (starts_with(lowered, kind)) return true;
  }
  return false;
}

std::string_view trim_ascii_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Style text (an attribute value or a style element) that names only this document: every url() points
// at a fragment, and no import, no escapes (which could spell a url() in disguise) and no image sets.
bool style_stays_inside(std::string_view text) {
  const std::string lowered = lower_ascii(text);
  if (lowered.find('\\') != std::string::npos) return false;
  for (std::string_view banned : {"@import", "image-set(", "expression(", "image(", "element("}) {
    if (lowered.find(banned) != std::string::npos) return false;
  }
  for (auto at = lowered.find("url("); at != std::string::npos; at = lowered.find("url(", at + 4)) {
    std::string_view rest = trim_ascii_space(std::string_view(lowered).substr(at + 4));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest = trim_ascii_space(rest.substr(1));
    if (rest.empty() || rest.front() != '#') return false;
  }
  return true;
}

bool attribute_kept(std::string_view name, std::string_view value) {
  const std::string qualified = lower_ascii(name);
  const std::string local = lower_ascii(local_name(name));
  if (starts_with(local, "on")) return false;  // event handlers
  if (qualified == "xml:base") return false;
  if (local == "src" || local == "srcdoc" || local == "action" || local == "formaction") return false;
  if (local == "href") {
    const std::string target = lower_ascii(trim_ascii_space(value));
    return starts_with(target, "#") || inline_raster(target);
  }
  return style_stays_inside(value);
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

struct Cleaner {
  XML_Parser parser = nullptr;
  std::string out;
  bool refused = false;     // a declaration or a root that is not svg
  bool seen_root = false;
  int depth = 0;            // elements open at this point
  int skipped_depth = 0;    // > 0 while inside an element that is dropped
  bool tag_open = false;    // the last start tag still waits for its ">" (or "/>")
  bool in_style = false;    // inside a kept style element: its text is held until it is judged
  std::string style_tag;    // that element's start tag
  std::string style_text;

  void refuse() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }

  void close_start_tag() {
    if (tag_open) out += '>';
    tag_open = false;
  }

  std::string start_tag(std::string_view name, const XML_Char** attributes) {
    std::string tag = "<" + std::string(name);
    for (int i = 0; attributes[i]; i += 2) {
      if (!attribute_kept(attributes[i], attributes[i + 1])) continue;
      tag += ' ';
      tag += attributes[i];
      tag += "=\"";
      append_escaped(tag, attributes[i + 1], true);
      tag += '"';
    }
    return tag;
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    // The page that draws the layer parses it again: no drawing nests this deep.
    if (++depth > TRACK_LAYER_NESTING_LIMIT) return refuse();
    if (!seen_root) {
      seen_root = true;
      if (local_name(name) != "svg") return refuse();
    }
    if (skipped_depth > 0 || in_style || !element_kept(name)) {
      // Elements inside a style element are not style: they go too.
      ++skipped_depth;
      return;
    }
    close_start_tag();
    if (lower_ascii(local_name(name)) == "style") {
      in_style = true;
      style_tag = start_tag(name, attributes) + ">";
      style_text.clear();
      return;
    }
    out += start_tag(name, attributes);
    tag_open = true;
  }

  void end(const XML_Char* name) {
    --depth;
    if (skipped_depth > 0) {
      --skipped_depth;
      return;
    }
    if (in_style) {
      in_style = false;
      if (style_stays_inside(style_text)) {
        out += style_tag;
        append_escaped(out, style_text, false);
        out += "</";
        out += name;
        out += '>';
      }
      return;
    }
    if (tag_open) {
      out += "/>";
      tag_open = false;
      return;
    }
    out += "</";
    out += name;
    out += '>';
  }

  void text(std::string_view data) {
    if (skipped_depth > 0) return;
    if (in_style) {
      style_text += data;
      return;
    }
    close_start_tag();
    append_escaped(out, data, false);
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  static_cast<Cleaner*>(data)->start(name, attributes);
}
void XMLCALL on_end(void* data, const XML_Char* name) { static_cast<Cleaner*>(data)->end(name); }
void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  static_cast<Cleaner*>(data)->text(std::string_view(text, static_cast<std::size_t>(length)));
}
// Any declaration inside the document type (entities, attribute defaults, elements, notations) can change
// what the document means after it was checked: such a document is refused.
void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<Cleaner*>(data)->refuse();
}
void XMLCALL on_attribute_declaration(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                      const XML_Char*, int) {
  static_cast<Cleaner*>(data)->refuse();
}
void XMLCALL on_element_declaration(void* data, const XML_Char*, XML_Content* model) {
  auto* cleaner = static_cast<Cleaner*>(data);
  XML_FreeContentModel(cleaner->parser, model);
  cleaner->refuse();
}
void XMLCALL on_notation_declaration(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
  static_cast<Cleaner*>(data)->refuse();
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

base::Result<std::string> clean_track_layer(std::string_view body) {
  if (body.size() > TRACK_LAYER_BYTE_LIMIT) return base::fail(std::string(LAYER_TOO_LARGE));
  if (!base::is_valid_utf8(body)) return base::fail(std::string(LAYER_NOT_UTF8));
  if (body.find("<svg") == std::string_view::npos) return base::fail(std::string(LAYER_NOT_SVG));

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return base::fail("Out of memory while reading a track layer");
  Cleaner cleaner;
  cleaner.parser = parser.get();
  cleaner.out.reserve(body.size());
  XML_SetUserData(parser.get(), &cleaner);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
  XML_SetAttlistDeclHandler(parser.get(), on_attribute_declaration);
  XML_SetElementDeclHandler(parser.get(), on_element_declaration);
  XML_SetNotationDeclHandler(parser.get(), on_notation_declaration);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  const auto status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  if (status != XML_STATUS_OK || cleaner.refused || !cleaner.seen_root) return base::fail(std::string(LAYER_NOT_SVG));
  if (cleaner.out.size() > TRACK_LAYER_BYTE_LIMIT) return base::fail(std::string(LAYER_TOO_LARGE));
  return std::move(cleaner.out);
}

}  // namespace velorin::track_assets
