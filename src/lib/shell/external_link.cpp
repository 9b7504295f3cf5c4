#include "lib/shell/external_link.h"

#include <curl/curl.h>

#include <memory>

#include "base/text.h"

namespace velorin {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

bool has_part(CURLU* url, CURLUPart part, std::string* out = nullptr) {
  CurlText value;
  if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || value.text == nullptr) return false;
  if (out != nullptr) *out = value.text;
  return true;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme the text starts with (letters, digits, "+", "-", "." after a first letter, then ":"), lower-cased.
std::string leading_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text.front())) return {};
  std::string scheme;
  for (char c : text) {
    if (c == ':') return scheme;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return {};
}

// Surrounding C0 controls and spaces are not part of a URL (the URL standard strips them).
std::string_view trim_c0_and_space(std::string_view text) {
  auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

// Whitespace or a control character left inside the link: refused rather than guessed at.
bool has_inner_whitespace_or_control(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const char32_t c = base::decode_utf8_at(text, position);
    if (c == U' ' || base::is_control_char(c) || c == 0xFFFD || c == 0x00A0 || c == 0x2028 || c == 0x2029 ||
        (c >= 0x2000 && c <= 0x200B) || c == 0x3000 || c == 0xFEFF) {
      return true;
    }
  }
  return false;
}

// Percent-encodes what a browser would encode itself and a command line must not see raw: bytes outside
// ASCII (the host is already punycode) and the ASCII characters that are never literal in a URL.
std::string encode_unsafe_bytes(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unsafe = byte >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
                        c == '{' || c == '|' || c == '}';
    if (unsafe) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> check_external_link(std::string_view url) {
  if (url.size() > EXTERNAL_LINK_MAX_BYTES) return base::fail(INVALID_URL);
  const std::string_view trimmed = trim_c0_and_space(url);
  if (trimmed.empty() || has_inner_whitespace_or_control(trimmed)) return base::fail(INVALID_URL);

  const std::string text(trimmed);
  UrlHandle parsed(curl_url());
  if (!parsed) return base::fail(INVALID_URL);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    const std::string scheme = leading_scheme(text);
    if (!scheme.empty() && scheme != "https") return base::fail(ONLY_HTTPS_LINKS);
    return base::fail(INVALID_URL);
  }
  std::string scheme;
  if (!has_part(parsed.get(), CURLUPART_SCHEME, &scheme)) return base::fail(INVALID_URL);
  if (scheme != "https") return base::fail(ONLY_HTTPS_LINKS);
  std::string host;
  if (!has_part(parsed.get(), CURLUPART_HOST, &host) || host.empty()) return base::fail(INVALID_URL);
  if (has_part(parsed.get(), CURLUPART_USER) || has_part(parsed.get(), CURLUPART_PASSWORD)) {
    return base::fail(NO_CREDENTIAL_LINKS);
  }

  CurlText whole;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &whole.text, CURLU_PUNYCODE) != CURLUE_OK || whole.text == nullptr) {
    return base::fail(INVALID_URL);
  }
  return encode_unsafe_bytes(whole.text);
}

}  // namespace velorin
