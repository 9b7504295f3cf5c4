#include "track_assets/svg_layer.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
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

// Style text (an attribute value or one rule of a style element) that names only this document: every
// url() points at a fragment, and no import, no escapes (which could spell a url() in disguise) and no
// image sets.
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

// The end of the comment, string or single character at `at` (one past it); npos when a comment or string
// runs to the end of the text.
std::size_t skip_token(std::string_view css, std::size_t at) {
  if (css.substr(at, 2) == "/*") {
    const auto close = css.find("*/", at + 2);
    return close == std::string_view::npos ? std::string_view::npos : close + 2;
  }
  const char quote = css[at];
  if (quote != '"' && quote != '\'') return at + 1;
  for (std::size_t i = at + 1; i < css.size(); ++i) {
    if (css[i] == '\\') {
      ++i;
    } else if (css[i] == quote) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// At-rules whose block holds rules of their own: each of those is judged on its own.
bool holds_rules(std::string_view prelude) {
  const std::string lowered = lower_ascii(prelude.substr(0, prelude.find_first_of(" \t\r\n\f({")));
  for (std::string_view name : {"@media", "@supports", "@layer", "@container", "@scope"}) {
    if (lowered == name) return true;
  }
  return false;
}

// The rules of a style sheet that stay inside the document, each with the space and comments before it;
// a rule that reaches outside (or that the text leaves unfinished) goes alone.
std::string keep_inside_rules(std::string_view css, int depth = 0) {
  std::string kept;
  std::size_t start = 0;  // where the current rule's text begins, its leading space included
  std::size_t at = 0;
  const auto keep = [&](std::string text) {
    if (style_stays_inside(text)) kept += text;
  };
  while (at < css.size()) {
    const char c = css[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      ++at;
      continue;
    }
    if (css.substr(at, 2) == "/*") {
      at = skip_token(css, at);
      if (at == std::string_view::npos) return kept;
      continue;
    }
    // One rule: an at-rule ends at its ";" or its block, any other rule at its block.
    const bool at_rule = c == '@';
    std::size_t open = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = at; i < css.size();) {
      if (css[i] == '{') {
        open = i;
        break;
      }
      if (at_rule && css[i] == ';') {
        end = i + 1;
        break;
      }
      i = skip_token(css, i);
      if (i == std::string_view::npos) break;
    }
    if (open != std::string_view::npos) {
      int nesting = 0;
      for (std::size_t i = open; i < css.size();) {
        if (css[i] == '{') ++nesting;
        if (css[i] == '}' && --nesting == 0) {
          end = i + 1;
          break;
        }
        i = skip_token(css, i);
        if (i == std::string_view::npos) break;
      }
    }
    if (end == std::string_view::npos) return kept;  // unfinished: the rest goes
    if (open != std::string_view::npos && at_rule && depth < 8 && holds_rules(css.substr(at, open - at))) {
      keep(std::string(css.substr(start, open + 1 - start)) +
           keep_inside_rules(css.substr(open + 1, end - 1 - (open + 1)), depth + 1) + "}");
    } else {
      keep(std::string(css.substr(start, end - start)));
    }
    start = at = end;
  }
  keep(std::string(css.substr(start)));  // space and comments after the last rule
  return kept;
}

// What a style element keeps of its text: the rules that stay inside; nothing when none is left.
std::string kept_style(std::string_view css) {
  std::string kept = keep_inside_rules(css);
  if (trim_ascii_space(kept).empty() || !style_stays_inside(kept)) return {};
  return kept;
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
  bool refused = false;     // an outside entity, a parameter entity or a root that is not svg
  bool too_large = false;   // entities made the kept text larger than a layer may be
  bool in_doctype = false;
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

  // Entities may make the text grow far past what was downloaded: it stops at the size of a layer.
  bool grown_too_large() {
    if (out.size() + style_text.size() <= TRACK_LAYER_BYTE_LIMIT) return false;
    too_large = true;
    refuse();
    return true;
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
    if (lower_ascii(local_name(name)) == "style") {
      // Judged at its end: the parent's start tag stays open until then, so a style that goes leaves
      // an empty parent written as one, as a second cleaning writes it.
      in_style = true;
      style_tag = start_tag(name, attributes) + ">";
      style_text.clear();
      return;
    }
    close_start_tag();
    out += start_tag(name, attributes);
    tag_open = true;
    (void)grown_too_large();
  }

  void end(const XML_Char* name) {
    --depth;
    if (skipped_depth > 0) {
      --skipped_depth;
      return;
    }
    if (in_style) {
      in_style = false;
      const std::string kept = kept_style(style_text);
      if (!kept.empty()) {
        close_start_tag();
        out += style_tag;
        append_escaped(out, kept, false);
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
    if (skipped_depth > 0 || refused) return;
    if (in_style) {
      style_text += data;
    } else {
      close_start_tag();
      append_escaped(out, data, false);
    }
    (void)grown_too_large();
  }
};

// The character entities of HTML that drawing tools and hand-written layers use without declaring them,
// beginning with those of Latin-1 (U+00A0 onwards, in code order).
constexpr std::string_view LATIN1_ENTITIES[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
constexpr std::pair<std::string_view, char32_t> OTHER_ENTITIES[] = {
    {"ensp", 0x2002},   {"emsp", 0x2003},  {"thinsp", 0x2009}, {"ndash", 0x2013}, {"mdash", 0x2014},
    {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"sbquo", 0x201A},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"bull", 0x2022},  {"hellip", 0x2026}, {"prime", 0x2032}, {"Prime", 0x2033},
    {"euro", 0x20AC},   {"trade", 0x2122}, {"larr", 0x2190},   {"uarr", 0x2191},  {"rarr", 0x2192},
    {"darr", 0x2193},   {"minus", 0x2212}};

std::optional<char32_t> html_character(std::string_view name) {
  for (std::size_t i = 0; i < std::size(LATIN1_ENTITIES); ++i) {
    if (LATIN1_ENTITIES[i] == name) return static_cast<char32_t>(0xA0 + i);
  }
  for (const auto& [entity, character] : OTHER_ENTITIES) {
    if (entity == name) return character;
  }
  return std::nullopt;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  static_cast<Cleaner*>(data)->start(name, attributes);
}
void XMLCALL on_end(void* data, const XML_Char* name) { static_cast<Cleaner*>(data)->end(name); }
void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  static_cast<Cleaner*>(data)->text(std::string_view(text, static_cast<std::size_t>(length)));
}
// Internal entities are expanded by the parser (within its own amplification limits) and what they
// stand for is cleaned like any other text. An entity whose text lies outside the document, and any
// parameter entity (which could pull declarations in), is refused.
void XMLCALL on_entity_declaration(void* data, const XML_Char*, int is_parameter_entity, const XML_Char*, int,
                                   const XML_Char*, const XML_Char* system_id, const XML_Char* public_id,
                                   const XML_Char* notation) {
  if (is_parameter_entity || system_id || public_id || notation) static_cast<Cleaner*>(data)->refuse();
}
// An entity the document never declared (the document type may name an outside subset, which is never
// read): an HTML character entity stands for its character, any other is left out.
void XMLCALL on_skipped_entity(void* data, const XML_Char* name, int is_parameter_entity) {
  auto* cleaner = static_cast<Cleaner*>(data);
  if (is_parameter_entity) return cleaner->refuse();
  if (const auto character = html_character(name)) {
    std::string text;
    base::append_utf8(text, *character);
    cleaner->text(text);
  }
}
void XMLCALL on_doctype_start(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Cleaner*>(data)->in_doctype = true;
}
void XMLCALL on_doctype_end(void* data) { static_cast<Cleaner*>(data)->in_doctype = false; }
// Whatever no other handler takes. Inside the document type that includes a parameter entity reference
// the parser does not resolve, which could stand for any declarations: such a document is refused.
void XMLCALL on_other(void* data, const XML_Char* text, int length) {
  auto* cleaner = static_cast<Cleaner*>(data);
  if (cleaner->in_doctype && length > 0 && text[0] == '%') cleaner->refuse();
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
  XML_SetSkippedEntityHandler(parser.get(), on_skipped_entity);
  XML_SetDoctypeDeclHandler(parser.get(), on_doctype_start, on_doctype_end);
  XML_SetDefaultHandlerExpand(parser.get(), on_other);
  // As if an outside subset were named (it is never read): an undeclared entity is then skipped, not an
  // error, so an HTML entity such as &nbsp; does not refuse the layer.
  XML_UseForeignDTD(parser.get(), XML_TRUE);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The parser's own guard against entities that multiply, held to what a layer can use: past twice a
  // layer's size of expanded text, no more than twice what was read. (Its defaults let a large layer
  // expand a single attribute to 60 MB before it stops.)
  (void)XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 2 * TRACK_LAYER_BYTE_LIMIT);
  (void)XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 2.0F);

  const auto status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  if (cleaner.too_large) return base::fail(std::string(LAYER_TOO_LARGE));
  if (status != XML_STATUS_OK || cleaner.refused || !cleaner.seen_root) return base::fail(std::string(LAYER_NOT_SVG));
  if (cleaner.out.size() > TRACK_LAYER_BYTE_LIMIT) return base::fail(std::string(LAYER_TOO_LARGE));
  return std::move(cleaner.out);
}

}  // namespace velorin::track_assets
