/*
 * Builds up the status, body length and coding of a response from single head lines, all kept in
 * the caller's HttpHeadLines. A status line starts that record afresh, two headers fill it in, and
 * a blank line is answered from the status stored before, so lines must come in the order
 * received.
 */
#include "net/http_head.h"

namespace velorin::net {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a header line when its name is `name` (ASCII case ignored).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  // `name` must be in lower case, as just the line's letters are folded. The size test comes first
  // and keeps line[name.size()] in range.
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return std::nullopt;
  }
  return trimmed(line.substr(name.size() + 1));
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;  // 19 digits always fit 64 bits
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The code of "HTTP/<version> <code> <reason>": three digits, the first not 0; else 0.
long parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  long status = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    // A fourth digit gives 0 at once, so status cannot overflow: "HTTP/1.1 2000" gives 0,
    // "HTTP/1.1 204 No Content" gives 204.
    if (++digits > 3) return 0;
    status = status * 10 + (rest[digits - 1] - '0');
  }
  return digits == 3 && status >= 100 ? status : 0;
}

}  // namespace

bool read_http_head_line(HttpHeadLines& head, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // Drops the length and coding of an interim head, so they cannot pass for the final one's.
    head = HttpHeadLines{};
    head.status = parse_status(line);
  } else if (line == "\r\n" || line == "\n") {
    return head.status >= 200;
  } else if (auto length = header_value(line, "content-length")) {
    head.content_length = parse_length(*length);
  } else if (auto coding = header_value(line, "transfer-encoding")) {
    head.chunked = coding->find("chunked") != std::string_view::npos;
  }
  return false;
}

}  // namespace velorin::net
