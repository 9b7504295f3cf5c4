/*
 * Reads a YAML session text into a tree of nodes and converts chosen entries into the typed fields
 * of a session template. parse_session_yaml consumes the YAML reader's events and fills one
 * Document, which the SessionNode handles share and address by index. Scalars stay as text in the
 * tree; resolve gives them a type at the moment a yaml_to_ conversion asks. Lookups and
 * conversions take and return optionals, so build_session_template can chain them and a missing
 * section simply leaves its fields absent. The white-space and number helpers at the end serve
 * those conversions and can be called on their own.
 */
#include "irsdk/session_info.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <yaml.h>

#include "base/text.h"

namespace velorin::irsdk {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

using base::ascii_lower;
using base::equals_ascii_case_insensitive;

// Digits of `text` as an unsigned magnitude in the given base; nothing on overflow or a bad digit.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, static_cast<int>(base));
  // from_chars stops quietly at the first character it cannot use, so "12a" would give 12 without
  // the check on `end`. A sign is refused as well, because the target is unsigned; callers strip
  // it first.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A plain scalar resolved by the YAML 1.2 core schema.
struct Resolved {
  // Says which of the fields below holds the value; the others keep their defaults.
  enum class Kind { Null, Bool, Int, UInt, Float, String, Collection };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  // A view, not a copy: it points into the node's document or the caller's text and must not
  // outlive it.
  std::string_view text;
};

// Walks sign, digits, optional point with digits and optional exponent, and accepts only if that
// uses up the whole text. "-.5" and "1e5" match; "1e" and "1.2.3" do not.
bool matches_yaml_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t integer_digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++integer_digits;
  std::size_t fraction_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++fraction_digits;
    // ".5" and "5." are floats, "." alone is not; "5." needs its integer digits.
  }
  if (integer_digits == 0 && fraction_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// Tries the types from the narrowest spelling to the widest: null, boolean, prefixed integer,
// decimal integer, float, infinity or NaN, and string for whatever is left. The order matters,
// since "12" would also pass the float test and must be caught as an integer before it.
Resolved resolve_plain(std::string_view s) {
  Resolved r;
  r.text = s;
  using Kind = Resolved::Kind;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return r;
  if (s == "true" || s == "True" || s == "TRUE") {
    r.kind = Kind::Bool, r.boolean = true;
    return r;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    r.kind = Kind::Bool, r.boolean = false;
    return r;
  }
  // Prefers the signed kind, so yaml_to_i64 sees every magnitude that fits: 9223372036854775807
  // becomes Int and 9223372036854775808 becomes UInt.
  const auto unsigned_result = [&](std::uint64_t magnitude) {
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      r.kind = Kind::Int, r.integer = static_cast<std::int64_t>(magnitude);
    } else {
      r.kind = Kind::UInt, r.unsigned_integer = magnitude;
    }
    return r;
  };
  // No sign is allowed before the prefix, so "-0x10" ends up a string. A bad digit or a value
  // beyond 64 bits falls through the later tests and becomes a string too.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    if (auto magnitude = parse_magnitude(s.substr(2), s[1] == 'x' ? 16 : 8)) return unsigned_result(*magnitude);
  }
  {
    // Reading s[0] relies on the empty text having returned as null above.
    std::size_t start = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    std::string_view digits = s.substr(start);
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) {
      auto magnitude = parse_magnitude(digits, 10);
      if (magnitude && s[0] != '-') return unsigned_result(*magnitude);
      // The negative range reaches one further than the positive one. The magnitude
      // 9223372036854775808 has no positive signed form to negate, so the minimum is given
      // directly.
      constexpr std::uint64_t negative_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (magnitude && *magnitude <= negative_limit) {
        r.kind = Kind::Int;
        r.integer = *magnitude == negative_limit ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(*magnitude);
        return r;
      }
      // Too long for any integer: read it as the float it spells.
      r.kind = Kind::Float, r.number = parse_decimal_f64(s).value_or(0);
      return r;
    }
  }
  if (matches_yaml_float(s)) {
    r.kind = Kind::Float, r.number = parse_decimal_f64(s).value_or(0);
    return r;
  }
  {
    std::string_view rest = s;
    double sign = 1;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
      sign = rest[0] == '-' ? -1 : 1;
      rest.remove_prefix(1);
    }
    if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
      r.kind = Kind::Float, r.number = sign * std::numeric_limits<double>::infinity();
      return r;
    }
    // Compares the whole text, not `rest`: a signed "-.nan" is a string, while "-.inf" is a float.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
      r.kind = Kind::Float, r.number = std::numeric_limits<double>::quiet_NaN();
      return r;
    }
  }
  r.kind = Kind::String;
  return r;
}

// Keeps two cases apart: no value at all gives nothing, while a value that is null gives a
// Resolved of kind Null.
std::optional<Resolved> resolve(const std::optional<SessionNode>& value) {
  if (!value) return std::nullopt;
  const SessionNode& node = *value;
  switch (node.kind()) {
    case SessionNode::Kind::Null:
      return Resolved{};
    case SessionNode::Kind::Sequence:
    case SessionNode::Kind::Map: {
      Resolved r;
      r.kind = Resolved::Kind::Collection;
      return r;
    }
    case SessionNode::Kind::Scalar:
      break;
  }
  // A string fixed by the document skips the plain-text rules, so a quoted "12" stays a string and
  // yaml_to_i64 does not accept it.
  if (node.is_string_scalar()) {
    Resolved r;
    r.kind = Resolved::Kind::String;
    r.text = node.scalar();
    return r;
  }
  return resolve_plain(node.scalar());
}

std::string describe_mark(const yaml_mark_t& mark) {
  // The reader's marks count from zero; people count lines and columns from one.
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

}  // namespace

std::string strict_parse_failed_message(std::string_view error_description) {
  std::string message = "iRacing is connected; strict SessionInfo parsing failed (";
  message += error_description;
  message += "), using text fallback.";
  return message;
}

// The nodes in one array; a collection's children sit together in `children` (for a mapping key,
// value, key, value ...), so a node is an index and a document is a handful of allocations.
struct SessionNode::Document {
  struct Entry {
    Kind kind = Kind::Null;
    bool string_scalar = false;
    std::uint32_t first = 0;  // scalar: offset in `scalars`; collection: offset in `children`
    std::uint32_t count = 0;  // scalar: length; collection: number of children
  };
  // Because this entry exists from the start, parsed nodes are numbered from 1 and index 0 can
  // stand for "nothing was read".
  std::vector<Entry> nodes{Entry{}};  // node 0: the null node of an empty stream
  std::vector<std::uint32_t> children;
  std::string scalars;
};

// A default-constructed node has no document and reports Null. The public accessors test the kind
// before they touch document_, so they depend on this check.
SessionNode::Kind SessionNode::kind() const { return document_ ? document_->nodes[index_].kind : Kind::Null; }

std::string_view SessionNode::scalar() const {
  if (!is_scalar()) return {};
  const Document::Entry& entry = document_->nodes[index_];
  // The view points into the shared document and stays valid only while some node still holds that
  // document.
  return std::string_view(document_->scalars).substr(entry.first, entry.count);
}

bool SessionNode::is_string_scalar() const { return is_scalar() && document_->nodes[index_].string_scalar; }

std::size_t SessionNode::size() const {
  if (!is_sequence() && !is_map()) return 0;
  const std::uint32_t count = document_->nodes[index_].count;
  // A mapping stores keys and values as separate children, so six children make three entries.
  return is_map() ? count / 2 : count;
}

// Expects a node that has a document; item, key and value ensure that by testing the kind first. A
// position past the end gives a null node.
SessionNode SessionNode::child(std::size_t position) const {
  const Document::Entry& entry = document_->nodes[index_];
  if (position >= entry.count) return {};
  return SessionNode(document_, document_->children[entry.first + position]);
}

// Asking the wrong kind of node gives a null node instead of an error. In a mapping, entry 1 has
// its key at child position 2 and its value at position 3.
SessionNode SessionNode::item(std::size_t index) const { return is_sequence() ? child(index) : SessionNode(); }
SessionNode SessionNode::key(std::size_t index) const { return is_map() ? child(2 * index) : SessionNode(); }
SessionNode SessionNode::value(std::size_t index) const { return is_map() ? child(2 * index + 1) : SessionNode(); }

namespace {

// Lists the same spellings as the first test in resolve_plain, and the two must agree. A scalar
// with a tag other than "!" is not tested here and becomes null only when it is resolved.
bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Owns the reader and the current event of the YAML event parser.
class EventParser {
 public:
  // The YAML reader keeps a pointer to the text instead of copying it, so the string must outlive
  // this object.
  explicit EventParser(const std::string& text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  ~EventParser() {
    release_event();
    if (ready_) yaml_parser_delete(&parser_);
  }
  // A copy would free the same parser and event a second time.
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  bool ready() const { return ready_; }

  // The next event, or the reader's error.
  base::Result<const yaml_event_t*> next() {
    // Frees the strings of the previous event. The pointer returned below is therefore good only
    // until the following call, and callers must copy whatever they keep.
    release_event();
    if (!yaml_parser_parse(&parser_, &event_)) {
      std::string problem = parser_.problem ? parser_.problem : "the text is not valid YAML";
      if (parser_.context) problem += std::string(" ") + parser_.context;
      return base::fail(describe_mark(parser_.problem_mark) + problem);
    }
    // Set only after a successful read, so the destructor does not delete an event that was never
    // filled.
    has_event_ = true;
    return &event_;
  }

 private:
  void release_event() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ready_ = false;
  bool has_event_ = false;
};

// Meant for anchors and tags, which end in a zero byte and may be null. Scalars carry their own
// length and are not read through this.
std::string_view text_of(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace

// Nodes are numbered in reading order, and a collection's children wait in `pending` until it
// ends. For {a: [1, 2]} the map is node 1, "a" 2, the list 3 and its items 4 and 5. When the list
// ends, `pending` is 2, 4, 5; the last two move to `children` and the list's own index takes their
// place. When the map ends it moves 2, 3, so `children` is 4, 5, 2, 3 and the root is 1.
base::Result<SessionNode> parse_session_yaml(const std::string& text) {
  // Besides bounding the work, the cap keeps offsets and lengths well inside the 32 bits an Entry
  // has for them.
  if (text.size() > SESSION_YAML_MAX_BYTES) return base::fail("the document is too large");
  EventParser parser(text);
  if (!parser.ready()) return base::fail("the YAML reader could not start");

  using Document = SessionNode::Document;
  auto document = std::make_shared<Document>();
  // Sized for a session text (keys and values are most of it, about one node per 16 bytes), so the
  // arrays rarely grow while reading.
  document->scalars.reserve(text.size());
  document->nodes.reserve(text.size() / 16 + 16);
  document->children.reserve(text.size() / 16 + 16);
  // Children of the open collections, in order; each open collection remembers where its own start.
  std::vector<std::uint32_t> pending;
  struct Open {
    std::uint32_t node;
    // Position in `pending` where this collection's children begin; everything from there on is
    // its own when it ends.
    std::size_t first_pending;
    std::uint64_t expanded_before;  // the count before this collection began
    bool anchored;
  };
  std::vector<Open> open;
  // Anchor name to the node that last used it. Reusing a name redirects later aliases only,
  // because earlier ones were already stored as node indexes.
  std::unordered_map<std::string, std::uint32_t> anchors;
  // Stays 0, the null node, when the stream has no content.
  std::uint32_t root = 0;
  // The nodes the document holds with every alias expanded, and for each anchored node whose subtree is
  // complete the number of nodes an alias of it brings in. An alias of a collection still open (inside
  // itself) would bring in a subtree without end.
  std::uint64_t expanded = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> anchored_sizes;

  // Appending may move the array, so nodes are passed on by index and not by reference.
  const auto add_node = [&](const Document::Entry& entry, const yaml_char_t* anchor) -> std::uint32_t {
    const auto index = static_cast<std::uint32_t>(document->nodes.size());
    document->nodes.push_back(entry);
    ++expanded;
    // Registered at the start, so an alias inside its own collection finds it (and is refused).
    if (anchor) anchors.insert_or_assign(std::string(text_of(anchor)), index);
    return index;
  };
  // Files a finished node or an alias target: under the innermost open collection, or as the root
  // when none is open.
  const auto place = [&](std::uint32_t index) {
    if (open.empty()) {
      root = index;
    } else {
      pending.push_back(index);
    }
  };

  for (bool finished = false; !finished;) {
    auto next = parser.next();
    if (!next) return base::fail(next.error());
    // Refers to the event held by the parser, so it is valid until the next turn of the loop.
    const yaml_event_t& event = **next;
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        finished = true;  // only the first document counts
        break;
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event.data.scalar;
        // Uses the stated length because an escaped scalar may contain a zero byte. The bytes
        // belong to the event, so they are appended to `scalars` below.
        std::string_view value(reinterpret_cast<const char*>(scalar.value), scalar.length);
        const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
        // "!" is the non-specific tag: a string. Any other tag reads the scalar as plain text would be read.
        const bool string_scalar = scalar.tag ? text_of(scalar.tag) == "!" : !plain;
        Document::Entry entry;
        // Only an untagged plain scalar becomes null here: a quoted "null" or an empty quoted text
        // remains a string scalar.
        if (!scalar.tag && plain && is_null_text(value)) {
          entry.kind = SessionNode::Kind::Null;
        } else {
          entry.kind = SessionNode::Kind::Scalar;
          entry.string_scalar = string_scalar;
          entry.first = static_cast<std::uint32_t>(document->scalars.size());
          entry.count = static_cast<std::uint32_t>(value.size());
          document->scalars.append(value);
        }
        const std::uint32_t index = add_node(entry, scalar.anchor);
        // A scalar is complete as soon as it is read, so an alias may repeat it from here on, at a
        // cost of one node.
        if (scalar.anchor) anchored_sizes.insert_or_assign(index, 1);
        place(index);
        break;
      }
      case YAML_ALIAS_EVENT: {
        auto found = anchors.find(std::string(text_of(event.data.alias.anchor)));
        if (found == anchors.end()) {
          return base::fail(describe_mark(event.start_mark) + "the alias names no anchor before it");
        }
        // An anchor with no recorded size belongs to a collection that has not ended, as in "&a
        // [*a]". Linking it would make a cycle.
        auto size = anchored_sizes.find(found->second);
        if (size == anchored_sizes.end()) {
          return base::fail(describe_mark(event.start_mark) + "the alias repeats a collection inside itself");
        }
        expanded += size->second;
        // Stores the same index again, so one node may have several parents.
        place(found->second);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // Tested before the new collection is added, so exactly SESSION_YAML_MAX_DEPTH levels may
        // be open at once.
        if (open.size() >= SESSION_YAML_MAX_DEPTH) {
          return base::fail(describe_mark(event.start_mark) + "the document is nested too deeply");
        }
        Document::Entry entry;
        const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        entry.kind = sequence ? SessionNode::Kind::Sequence : SessionNode::Kind::Map;
        const yaml_char_t* anchor = sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
        // Taken before add_node counts the collection, so that its size will include the
        // collection itself.
        const std::uint64_t before = expanded;
        open.push_back(Open{add_node(entry, anchor), pending.size(), before, anchor != nullptr});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (open.empty()) break;  // the parser pairs them; never reached
        const Open closing = open.back();
        // Popped before place is called, which would otherwise file the collection as its own
        // child.
        open.pop_back();
        // This reference holds because nothing is appended to `nodes` while it is in use.
        Document::Entry& entry = document->nodes[closing.node];
        // Inner collections end first, so each one's children form an unbroken run that `first`
        // and `count` can describe.
        entry.first = static_cast<std::uint32_t>(document->children.size());
        entry.count = static_cast<std::uint32_t>(pending.size() - closing.first_pending);
        document->children.insert(document->children.end(),
                                  pending.begin() + static_cast<std::ptrdiff_t>(closing.first_pending), pending.end());
        // Removes the children that were just moved, leaving the parent's earlier children at the
        // end, ready for place to add this collection after them.
        pending.resize(closing.first_pending);
        // For an anchored [1, 2] the difference is 3: the list and its two items. Aliases inside
        // it have already added their full expanded size, so nested repeats multiply as they
        // should.
        if (closing.anchored) anchored_sizes.insert_or_assign(closing.node, expanded - closing.expanded_before);
        place(closing.node);
        break;
      }
      default:
        break;
    }
    // Checked after every event, so an alias can add no more than a size that already passed the
    // limit, and the 64-bit count cannot overflow. Lists that each repeat the previous one twice
    // roughly double per level and are refused after about twenty levels.
    if (expanded > SESSION_YAML_MAX_NODES) {
      return base::fail(describe_mark(event.start_mark) +
                        "the document has too many nodes once its aliases are expanded");
    }
  }
  return SessionNode(std::move(document), root);
}

// Scans the entries in order, so the first of two equal keys wins. Keys are compared by their
// text, whether quoted or not. A key that is present with a null value returns a null node, which
// differs from an absent key here but converts to absent later.
std::optional<SessionNode> yaml_get(const std::optional<SessionNode>& value, std::string_view key) {
  if (!value || !value->is_map()) return std::nullopt;
  const SessionNode& map = *value;
  for (std::size_t i = 0, n = map.size(); i < n; ++i) {
    SessionNode entry_key = map.key(i);
    if (entry_key.is_scalar() && entry_key.scalar() == key) return map.value(i);
  }
  return std::nullopt;
}

// Accepts neither floats nor integers above the signed range: 5.0 and 9223372036854775808 both
// give nothing.
std::optional<std::int64_t> yaml_to_i64(const std::optional<SessionNode>& value) {
  auto r = resolve(value);
  if (r && r->kind == Resolved::Kind::Int) return r->integer;
  return std::nullopt;
}

std::string bounded_session_text(std::string_view text) {
  // Bytes never number fewer than characters: a short text needs no decoding.
  if (text.size() <= SESSION_TEXT_MAX_CHARS) return std::string(text);
  return base::truncate_chars(text, SESSION_TEXT_MAX_CHARS);
}

// An unquoted 2024 is an integer and gives nothing here; yaml_to_text returns it as "2024".
std::optional<std::string> yaml_to_string(const std::optional<SessionNode>& value) {
  auto r = resolve(value);
  if (r && r->kind == Resolved::Kind::String) return bounded_session_text(r->text);
  return std::nullopt;
}

// Accepts strings and numbers alike, while null, booleans and collections are absent. Numbers are
// written anew from their value, so a plain 3.50 comes back as "3.5".
std::optional<std::string> yaml_to_text(const std::optional<SessionNode>& value) {
  auto r = resolve(value);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case Resolved::Kind::String:
      return bounded_session_text(r->text);
    case Resolved::Kind::Int:
      return std::to_string(r->integer);
    case Resolved::Kind::UInt:
      return format_f64_text(static_cast<double>(r->unsigned_integer));
    case Resolved::Kind::Float:
      return format_f64_text(r->number);
    default:
      return std::nullopt;
  }
}

std::optional<double> yaml_to_f64(const std::optional<SessionNode>& value) {
  auto r = resolve(value);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case Resolved::Kind::Int:
      return static_cast<double>(r->integer);
    case Resolved::Kind::UInt:
      return static_cast<double>(r->unsigned_integer);
    case Resolved::Kind::Float:
      return r->number;
    case Resolved::Kind::String: {
      // Lets a number carry a unit: "7200.000 rpm" gives 7200. The first part must be a number as
      // a whole, so "7200rpm" gives nothing.
      std::string_view part = first_white_space_part(r->text);
      if (part.empty()) return std::nullopt;
      return parse_decimal_f64(part);
    }
    default:
      return std::nullopt;
  }
}

// An integer is true when it is not zero, but of the strings that spell digits only "1" and "0"
// count: a plain 2 is true and a quoted "2" is absent. The words yes and no are handled here
// because plain-text typing leaves them as strings.
std::optional<bool> yaml_to_bool(const std::optional<SessionNode>& value) {
  auto r = resolve(value);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case Resolved::Kind::Bool:
      return r->boolean;
    case Resolved::Kind::Int:
      return r->integer != 0;
    case Resolved::Kind::String: {
      std::string_view word = trim_white_space(r->text);
      if (equals_ascii_case_insensitive(word, "true") || equals_ascii_case_insensitive(word, "yes") || word == "1") {
        return true;
      }
      if (equals_ascii_case_insensitive(word, "false") || equals_ascii_case_insensitive(word, "no") || word == "0") {
        return false;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> yaml_to_color_text(const std::optional<SessionNode>& value) {
  auto r = resolve(value);
  // A negative integer has no colour form and falls through to yaml_to_text, which writes it in
  // decimal.
  if (r && r->kind == Resolved::Kind::Int && r->integer >= 0) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, r->integer, 16);
    std::string hex(digits, error == std::errc() ? end : digits);
    // Pads short values on the left, so 255 gives "0x0000ff" and 16711680 gives "0xff0000". Longer
    // values keep all their digits.
    if (hex.size() < 6) hex.insert(0, 6 - hex.size(), '0');
    return "0x" + hex;
  }
  return yaml_to_text(value);
}

SessionTypeList list_session_types(const std::optional<SessionNode>& sessions) {
  SessionTypeList types;
  if (!sessions || !sessions->is_sequence()) return types;
  const SessionNode& list = *sessions;
  // The limit applies to accepted pairs, so entries without a number or a string name are skipped
  // and use up none of it.
  for (std::size_t i = 0, n = list.size(); i < n && types.size() < SESSION_TYPES_MAX; ++i) {
    const std::optional<SessionNode> entry = list.item(i);
    auto number = yaml_to_i64(yaml_get(entry, "SessionNum"));
    auto name = yaml_to_string(yaml_get(entry, "SessionType"));
    if (number && name) types.emplace_back(*number, std::move(*name));
  }
  return types;
}

namespace {

std::optional<SessionPlayer> build_player(const std::optional<SessionNode>& driver_info) {
  // When the index is missing, -1 is searched for instead, which matches only a row whose CarIdx
  // is itself -1.
  std::int64_t player_index = yaml_to_i64(yaml_get(driver_info, "DriverCarIdx")).value_or(-1);
  auto drivers = yaml_get(driver_info, "Drivers");
  if (!drivers || !drivers->is_sequence()) return std::nullopt;
  const SessionNode& list = *drivers;
  for (std::size_t i = 0, n = list.size(); i < n; ++i) {
    const std::optional<SessionNode> entry = list.item(i);
    auto car_idx = yaml_to_i64(yaml_get(entry, "CarIdx"));
    // Rows without a usable CarIdx are passed over, and the first row that matches supplies the
    // player.
    if (!car_idx || *car_idx != player_index) continue;
    SessionPlayer player;
    player.user_name = yaml_to_string(yaml_get(entry, "UserName"));
    player.user_id = yaml_to_i64(yaml_get(entry, "UserID"));
    player.irating = yaml_to_i64(yaml_get(entry, "IRating"));
    player.license_level = yaml_to_i64(yaml_get(entry, "LicLevel"));
    player.license_sub_level = yaml_to_i64(yaml_get(entry, "LicSubLevel"));
    player.license_string = yaml_to_string(yaml_get(entry, "LicString"));
    player.car_path = yaml_to_string(yaml_get(entry, "CarPath"));
    player.car_screen_name = yaml_to_string(yaml_get(entry, "CarScreenName"));
    player.car_class_id = yaml_to_i64(yaml_get(entry, "CarClassID"));
    player.car_idx = car_idx;
    // From here on the values come from the DriverInfo section and not from the player's row,
    // since they are stored once beside the list.
    player.shift_first_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLFirstRPM"));
    player.shift_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLShiftRPM"));
    player.shift_last_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLLastRPM"));
    player.shift_blink_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarSLBlinkRPM"));
    player.redline_rpm = yaml_to_f64(yaml_get(driver_info, "DriverCarRedLine"));
    player.fuel_max_ltr = yaml_to_f64(yaml_get(driver_info, "DriverCarFuelMaxLtr"));
    player.est_lap_time = yaml_to_f64(yaml_get(driver_info, "DriverCarEstLapTime"));
    player.setup_name = yaml_to_string(yaml_get(driver_info, "DriverSetupName"));
    // Must follow the rating and licence assignments above, because it judges those two fields.
    player.rating_reliable = game_data::is_rating_reliable(player.irating, player.license_string);
    return player;
  }
  return std::nullopt;
}

}  // namespace

// Fills only what the document provides; the connection flag, source and message keep the defaults
// of SessionTemplate. A root that is not a mapping leaves every looked-up field absent and the
// session list empty.
SessionTemplate build_session_template(const SessionNode& root, std::int32_t session_info_update) {
  SessionTemplate t;
  t.session_info_update = session_info_update;
  // Wraps the root in the form yaml_get takes; this copies the handle, not the tree.
  const std::optional<SessionNode> document = root;
  auto weekend = yaml_get(document, "WeekendInfo");
  auto driver_info = yaml_get(document, "DriverInfo");
  auto session_info = yaml_get(document, "SessionInfo");

  t.track_id = yaml_to_i64(yaml_get(weekend, "TrackID"));
  t.track_name = yaml_to_string(yaml_get(weekend, "TrackName"));
  t.track_display_name = yaml_to_string(yaml_get(weekend, "TrackDisplayName"));
  t.track_config_name = yaml_to_string(yaml_get(weekend, "TrackConfigName"));
  // These four go through yaml_to_text so that a value written as a bare number is kept as text
  // instead of being dropped.
  t.track_length = yaml_to_text(yaml_get(weekend, "TrackLength"));
  t.track_pit_speed_limit = yaml_to_text(yaml_get(weekend, "TrackPitSpeedLimit"));
  t.track_weather_type = yaml_to_text(yaml_get(weekend, "TrackWeatherType"));
  t.track_direction = yaml_to_text(yaml_get(weekend, "TrackDirection"));
  t.session_type = yaml_to_string(yaml_get(weekend, "EventType"));
  // EventType takes precedence; SessionType is used only when that is absent or not a string.
  if (!t.session_type) t.session_type = yaml_to_string(yaml_get(weekend, "SessionType"));
  t.session_id = yaml_to_i64(yaml_get(weekend, "SessionID"));
  t.subsession_id = yaml_to_i64(yaml_get(weekend, "SubSessionID"));
  t.session_types = list_session_types(yaml_get(session_info, "Sessions"));
  t.driver = build_player(driver_info);
  return t;
}

// Tests ASCII bytes directly and decodes only the others. The result is a view into the argument,
// like those of the two functions below.
std::string_view trim_white_space_start(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x80) {
      if (!base::is_white_space(byte)) break;
      ++position;
      continue;
    }
    std::size_t next = position;
    char32_t c = base::decode_utf8_at(text, next);
    if (!base::is_white_space(c)) break;
    position = next;
  }
  return text.substr(position);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = text.size();
  while (end > 0) {
    unsigned char byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!base::is_white_space(byte)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    char32_t c = base::decode_utf8_at(text, next);
    // If the decoded character does not end exactly at `end`, the bytes do not form one whole
    // character there, and trimming stops.
    if (next != end || !base::is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view first_white_space_part(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t next = position;
    char32_t c = base::decode_utf8_at(text, next);
    if (base::is_white_space(c)) break;
    position = next;
  }
  return text.substr(0, position);
}

// Checks the syntax by hand, lets from_chars compute the value, and works out the result itself
// only when that value is out of range. The sign is taken off first because from_chars does not
// accept a plus; a second sign then fails the digit scan.
std::optional<double> parse_decimal_f64(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_case_insensitive(rest, "inf") || equals_ascii_case_insensitive(rest, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_case_insensitive(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the syntax ourselves; from_chars alone would also take hex floats and "nan(...)".
  std::size_t i = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  while (i < rest.size() && is_ascii_digit(rest[i])) ++i, ++integer_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && is_ascii_digit(rest[i])) ++i, ++fraction_digits;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) exponent_negative = rest[i++] == '-';
    std::size_t exponent_digits = 0;
    while (i < rest.size() && is_ascii_digit(rest[i])) {
      // Stops accumulating once the exponent reaches a million, so a long run of digits cannot
      // overflow it. This number only decides between infinity and zero below; from_chars reads
      // the full exponent itself.
      if (exponent < 1'000'000) exponent = exponent * 10 + (rest[i] - '0');
      ++i, ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != rest.size()) return std::nullopt;

  double value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  if (error == std::errc() && end == rest.data() + rest.size()) return negative ? -value : value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: overflow gives an infinity and underflow zero, as a decimal reading would.
  std::int64_t magnitude = exponent;
  std::string_view mantissa = rest.substr(0, mantissa_end);
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  std::size_t first_nonzero = mantissa.find_first_of("123456789");
  // A mantissa of zeros is zero whatever the exponent says, and there is no leading digit to
  // measure from.
  if (first_nonzero == std::string_view::npos) return sign * 0.0;
  // Finds the power of ten at which the number reads 0.d..., with d its first nonzero digit.
  // "1e400" gives 400 + 1 = 401, so infinity; "0.001e-400" gives -400 - 2 = -402, so zero.
  magnitude += first_nonzero < point ? static_cast<std::int64_t>(point - first_nonzero)
                                     : -static_cast<std::int64_t>(first_nonzero - point - 1);
  return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  auto magnitude = parse_magnitude(digits, 10);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (*magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  // With a minus sign one more magnitude is allowed: "-9223372036854775808" is the minimum,
  // returned directly because its positive form does not fit, and "-9223372036854775809" is
  // refused.
  if (*magnitude > max + 1) return std::nullopt;
  if (*magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

std::string format_f64_text(double value) {
  // Both special spellings are ones that parse_decimal_f64 reads back.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation writes out every zero: the largest double needs 309 digits and the smallest
  // ones a few hundred decimal places, all of which fit here.
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace velorin::irsdk
