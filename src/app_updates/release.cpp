#include "app_updates/release.h"

#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "net/hosts.h"

namespace velorin::app_updates {
namespace {

using Json = nlohmann::json;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One pass over the manifest. The JSON library's own document reader keeps the last of two equal keys
// and skips a byte-order mark, so the record is filled from the events and every rule is checked here.
// Returning false from an event stops the parser at once, which also bounds the work on deep input.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  Release release;
  std::string failure;

  bool complete() {
    for (std::size_t i = 0; i < required_.size(); ++i) {
      if (!required_[i]) return stop(std::string("missing \"") + REQUIRED_KEYS[i] + "\"");
    }
    return true;
  }

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return scalar("a negative number"); }
  bool number_unsigned(number_unsigned_t value) override {
    if (!at_value_of_top_level() || current_ == Key::unknown) return true;
    if (current_ != Key::size) return stop("a number for \"" + current_name_ + "\"");
    release.size = value;
    return taken();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("a fractional or exponent number"); }
  bool string(string_t& value) override {
    if (!at_value_of_top_level()) return true;
    switch (current_) {
      case Key::version: release.version = std::move(value); return taken();
      case Key::url: release.url = std::move(value); return taken();
      case Key::sha256: release.sha256 = std::move(value); return taken();
      case Key::notes: release.notes = std::move(value); return taken();
      case Key::size: return stop("a text for \"size\"");
      case Key::unknown: return true;
    }
    return true;
  }
  bool binary(binary_t&) override { return stop("binary data"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return nest();
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (!seen_keys_.insert(name).second) return stop("\"" + name + "\" given twice");
    current_name_ = name;
    current_ = key_of(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return stop("not an object");
    return nest();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (failure.empty()) failure = "not JSON at byte " + std::to_string(position);
    return false;
  }

 private:
  enum class Key { version, url, sha256, size, notes, unknown };
  static constexpr std::array<const char*, 4> REQUIRED_KEYS = {"version", "url", "sha256", "size"};

  static Key key_of(const std::string& name) {
    if (name == "version") return Key::version;
    if (name == "url") return Key::url;
    if (name == "sha256") return Key::sha256;
    if (name == "size") return Key::size;
    if (name == "notes") return Key::notes;
    return Key::unknown;
  }

  bool stop(std::string reason) {
    if (failure.empty()) failure = std::move(reason);
    return false;
  }

  // A value directly under the top-level object (nested values belong to a key and are only skipped).
  bool at_value_of_top_level() const { return depth_ == 1; }

  bool scalar(const char* what) {
    if (depth_ == 0) return stop("not an object");
    if (!at_value_of_top_level() || current_ == Key::unknown) return true;
    return stop(std::string(what) + " for \"" + current_name_ + "\"");
  }

  bool nest() {
    if (depth_ == 1 && current_ != Key::unknown) return stop("a structure for \"" + current_name_ + "\"");
    if (++depth_ > MANIFEST_NESTING_LIMIT) return stop("nested too deeply");
    return true;
  }

  bool taken() {
    const auto index = static_cast<std::size_t>(current_);
    if (index < required_.size()) required_[index] = true;
    return true;
  }

  int depth_ = 0;
  Key current_ = Key::unknown;
  std::string current_name_;
  std::set<std::string> seen_keys_;
  std::array<bool, 4> required_{};
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The JSON library refuses the whole text at a number beyond the range of a double (1e400), also under a
// key the record does not know, so a field added to the manifest later could stop every update. Such a
// number is written as 0.0 (padded to its length, so byte positions stay): under a known key it is
// still a fractional number and refused as one; under an unknown key it is skipped like any value.
std::optional<std::string> numbers_in_range(std::string_view body) {
  std::optional<std::string> tamed;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < body.size() && is_number_char(body[end])) ++end;
    double value = 0;
    const auto read = std::from_chars(body.data() + i, body.data() + end, value, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range && read.ptr == body.data() + end) {
      if (!tamed) tamed.emplace(body);
      tamed->replace(i, end - i, "0.0" + std::string(end - i > 3 ? end - i - 3 : 0, ' '));
    }
    i = end - 1;
  }
  return tamed;
}

}  // namespace

base::Result<Release> parse_update_manifest(std::string_view body) {
  // Only white space may come before the object: this also refuses a byte-order mark, which the
  // library's reader would skip.
  std::size_t first = 0;
  while (first < body.size() && is_json_space(body[first])) ++first;
  if (first == body.size() || body[first] != '{') return base::fail("the manifest is not one JSON object");
  const auto tamed = numbers_in_range(body);
  if (tamed) body = *tamed;
  ManifestReader reader;
  const bool parsed = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true, false);
  if (!parsed) return base::fail(reader.failure.empty() ? std::string("not JSON") : reader.failure);
  if (!reader.complete()) return base::fail(reader.failure);
  return std::move(reader.release);
}

std::string installer_address(std::string_view version) {
  return "https://" + std::string(net::MAKER_HOST) + "/downloads/Velorin-" + std::string(version) + "-x64-Setup.exe";
}

std::string update_manifest_address(std::string_view check_number) {
  return "https://" + std::string(net::MAKER_HOST) + std::string(UPDATE_MANIFEST_PATH) + "?check=" + std::string(check_number);
}

base::Status validate_release(const Release& release) {
  const auto version = parse_semantic_version(release.version);
  if (!version) return base::fail(INVALID_UPDATE_VERSION);
  if (!version->pre_release.empty() || !version->build.empty() || render_semantic_version(*version) != release.version) {
    return base::fail(ONLY_STABLE_UPDATES);
  }
  if (release.url != installer_address(release.version)) return base::fail(UNEXPECTED_DOWNLOAD_ADDRESS);
  const bool size_fits = release.size >= 2 && release.size <= MAX_INSTALLER_BYTES;
  bool digest_well_formed = release.sha256.size() == 64;
  for (char c : release.sha256) digest_well_formed = digest_well_formed && is_hex_digit(c);
  if (!size_fits || !digest_well_formed) return base::fail(INVALID_UPDATE_METADATA);
  return base::done();
}

bool release_is_newer(const Release& release, std::string_view running_version) {
  const auto published = parse_semantic_version(release.version);
  const auto running = parse_semantic_version(running_version);
  if (!published || !running) return false;
  return compare_semantic_versions(*published, *running) > 0;
}

base::Result<bool> is_requested_update_installable(std::string_view published_version, std::string_view requested_version,
                                                   std::string_view running_version) {
  const auto requested = parse_semantic_version(requested_version);
  if (!requested) return base::fail(INVALID_REQUESTED_VERSION);
  const auto published = parse_semantic_version(published_version);
  if (!published) return base::fail(INVALID_PUBLISHED_VERSION);
  const auto running = parse_semantic_version(running_version);
  if (!running) return false;
  return compare_semantic_versions(*published, *requested) >= 0 && compare_semantic_versions(*published, *running) > 0;
}

}  // namespace velorin::app_updates
