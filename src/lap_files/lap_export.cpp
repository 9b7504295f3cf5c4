/*
 * Helpers for moving a lap export to and from disk: they vet a suggested file name, recognise the
 * contents, turn a dialog's answer into a path and write a file by way of a temporary one. They
 * share no state. Writing checks neither name nor contents, so a caller that needs those checks
 * makes them first. Failures come back as error results, with system error text where the file
 * system was involved.
 */
#include "lap_files/lap_export.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace velorin::lap_files {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reads the text as SAX events: only the top-level "format" and "version" are looked at, and no document
// is built, so a deeply nested text costs no stack and no tree. A repeated key counts by its last value,
// as the document reader would keep it.
class FormatProbe : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The flags start as false, so a document that lacks either key is refused like one with a wrong
  // value.
  bool format_ok = false;
  bool version_ok = false;
  bool top_is_object = false;

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t number) override { return value(false, number == 1); }
  bool number_unsigned(number_unsigned_t number) override { return value(false, number == 1); }
  // A version written as 1.0 arrives here and does not count as 1.
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t& text) override { return value(text == "velorin-lap"); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object = true;
    // Reported before the depth grows, so the object counts as the value of the key that holds it.
    // In {"version": {"version": 1}} the outer key sets the flag to false at depth 1, and the
    // inner 1 at depth 2 is ignored.
    value(false);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(false);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Deeper keys are not stored, so key_ still names the right top-level member after a nested
    // value.
    if (depth_ == 1) key_ = name;
    return true;
  }
  // Returning false ends the parse, and sax_parse then reports failure to
  // check_lap_export_contents.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value directly inside the top-level object sets the flag its key names.
  bool value(bool is_format_text, bool is_one = false) {
    if (depth_ == 1 && top_is_object) {
      if (key_ == "format") format_ok = is_format_text;
      if (key_ == "version") version_ok = is_one;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%41" has size 3 and passes at i = 0, giving 4 * 16 + 1 = 65, the
    // letter A, while "%4" fails.
    if (i + 2 >= text.size()) return base::fail(URL_NOT_A_PATH);
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return base::fail(URL_NOT_A_PATH);
    const char byte = static_cast<char>(high * 16 + low);
    // A zero byte would end the path early wherever it is passed on as a C string.
    if (byte == '\0') return base::fail(URL_NOT_A_PATH);
    out += byte;
    // Skips the two digits, and the loop skips the percent sign. Decoded text is not decoded
    // again, so "%2541" becomes "%41".
    i += 2;
  }
  return out;
}

// "scheme:" with a scheme of at least two characters, so a Windows drive ("C:\...") is a path.
std::string_view url_scheme(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  if (i < 2 || i >= text.size() || text[i] != ':' || !((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) return {};
  return text.substr(0, i);
}

// Setting bit 0x20 folds ASCII letters but also pairs some punctuation, such as "[" with "{". That
// does not matter here, because one side of each comparison is a word made of letters.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

// Judges characters only, so an empty name passes; suggested_lap_file_name tests the length and
// the ending.
bool is_safe_lap_file_name(std::string_view name) {
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

std::string suggested_lap_file_name(std::string_view name) {
  // A name that fails a test is replaced whole and not repaired: "my lap.json" contains a space
  // and gives way to the default name.
  const bool acceptable = name.size() >= 5 && name.size() <= 130 && name.ends_with(".json") && is_safe_lap_file_name(name);
  return std::string(acceptable ? name : DEFAULT_LAP_FILE_NAME);
}

base::Status check_lap_export_contents(std::string_view contents) {
  // Comes first so that an oversized text is never parsed.
  if (contents.size() > LAP_EXPORT_MAX_BYTES) return base::fail(LAP_EXPORT_TOO_LARGE);
  FormatProbe probe;
  const bool parsed = nlohmann::json::sax_parse(contents.begin(), contents.end(), &probe);
  if (!parsed) return base::fail(LAP_EXPORT_INVALID_JSON);
  // Valid JSON of another kind ends here, for example the right format with version 2, while
  // malformed text has already failed above.
  if (!probe.top_is_object || !probe.format_ok || !probe.version_ok) return base::fail(LAP_EXPORT_UNSUPPORTED);
  return base::done();
}

base::Result<std::filesystem::path> local_path_from_dialog_answer(std::string_view answer, bool allow_network_paths) {
  const std::string_view scheme = url_scheme(answer);
  // A plain path is taken literally, without percent decoding, so "a%20b.json" keeps its percent
  // sign.
  if (scheme.empty()) return std::filesystem::path(std::string(answer));
  if (!equals_ignoring_case(scheme, "file")) return base::fail(URL_NOT_A_PATH);
  std::string_view rest = answer.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return base::fail(URL_NOT_A_PATH);
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return base::fail(URL_NOT_A_PATH);
  const std::string_view host = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  // The query and fragment are cut before decoding, so an encoded "%3F" or "%23" stays part of the
  // file name.
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decoded(path);
  if (!decoded) return base::fail(decoded.error());
  if (host.empty() || equals_ignoring_case(host, "localhost")) {
    // "file:///C:/folder/name" on Windows: the drive follows the slash.
    if (allow_network_paths && decoded->size() >= 3 && (*decoded)[2] == ':') return std::filesystem::path(decoded->substr(1));
    return std::filesystem::path(*decoded);
  }
  if (!allow_network_paths) return base::fail(URL_NOT_A_PATH);
  // Joins host and path in network form: host "server" and path "/share/a.json" give
  // "\\server/share/a.json".
  return std::filesystem::path("\\\\" + std::string(host) + *decoded);
}

base::Status write_file_replacing(const std::filesystem::path& path, std::string_view contents) {
  const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path temporary = path;
  // The temporary file sits beside the target, so the rename stays within one directory.
  temporary += "." + std::to_string(stamp) + ".tmp";

  // "x": a name that exists already (or a link planted under it) is never opened.
  std::FILE* file = std::fopen(temporary.string().c_str(), "wbx");
  if (!file) return base::fail(system_error_text(errno));
  const std::size_t written = contents.empty() ? 0 : std::fwrite(contents.data(), 1, contents.size(), file);
  // errno is read at once, before later calls can change it. The flush and close below record
  // their error only if none is held yet, so the first cause is the one reported.
  int error = written == contents.size() ? 0 : errno;
  if (std::fflush(file) != 0 && error == 0) error = errno;
  // Runs even after a failed write, so the handle is always released. Buffered data may fail only
  // at the flush or here, which is why both results count.
  if (std::fclose(file) != 0 && error == 0) error = errno;
  std::error_code ignored;
  if (written != contents.size() || error != 0) {
    std::filesystem::remove(temporary, ignored);
    // A short write that left errno at zero is reported as EIO, so the message does not describe
    // success.
    return base::fail(system_error_text(error != 0 ? error : EIO));
  }
  std::error_code renamed;
  // Replaces an existing target in one step. Until then the old file is untouched, and if the
  // rename fails it stays while the temporary file is removed.
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return base::fail(renamed.message());
  }
  return base::done();
}

}  // namespace velorin::lap_files
