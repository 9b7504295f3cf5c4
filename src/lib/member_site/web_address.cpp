#include "lib/member_site/web_address.h"

#include <cctype>

#include "base/text.h"

namespace velorin {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded, then every bad UTF-8 byte as U+FFFD.
std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  if (base::is_valid_utf8(bytes)) return bytes;
  std::string repaired;
  repaired.reserve(bytes.size() + 8);
  std::size_t position = 0;
  while (position < bytes.size()) base::append_utf8(repaired, base::decode_utf8_at(bytes, position));
  return repaired;
}

}  // namespace

std::string WebAddress::without_query() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  return out;
}

std::string WebAddress::text() const {
  std::string out = without_query();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

base::Result<WebAddress> parse_web_address(std::string_view text) {
  // Surrounding blanks and control characters are no part of an address.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return base::fail("relative URL without a base");
  }
  WebAddress address;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i])) return base::fail("relative URL without a base");
    address.scheme.push_back(lower(text[i]));
  }
  std::string_view rest = text.substr(colon + 1);
  const bool web = address.scheme == "http" || address.scheme == "https";
  if (!rest.starts_with("//")) {
    if (web) return base::fail("empty host");
    address.path = std::string(rest);
    return address;
  }
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.starts_with('[')) {
    if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      const std::string_view digits = authority.substr(port_colon + 1);
      if (!digits.empty()) {
        long value = 0;
        for (const char c : digits) {
          if (c < '0' || c > '9' || value > 65535) return base::fail("invalid port number");
          value = value * 10 + (c - '0');
        }
        if (value > 65535) return base::fail("invalid port number");
        const bool default_port = (address.scheme == "https" && value == 443) || (address.scheme == "http" && value == 80);
        if (!default_port) address.port = static_cast<int>(value);
      }
    }
  }
  if (host.empty() && web) return base::fail("empty host");
  const std::string decoded_host = decode_component(host);
  for (const char c : decoded_host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || c == '%' || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == '<' || c == '>' ||
        c == '^' || c == '|' || byte == 0x7f) {
      return base::fail("invalid domain character");
    }
    address.host.push_back(lower(c));
  }
  const auto fragment_at = rest.find('#');
  if (fragment_at != std::string_view::npos) {
    address.fragment = std::string(rest.substr(fragment_at + 1));
    rest = rest.substr(0, fragment_at);
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    address.query = std::string(rest.substr(query_at + 1));
    rest = rest.substr(0, query_at);
  }
  address.path = std::string(rest);
  for (char& c : address.path) {
    if (c == '\\') c = '/';
  }
  if (address.path.empty() && web) address.path = "/";
  return address;
}

std::string address_for_trace(std::string_view text) {
  auto address = parse_web_address(text);
  if (!address) return "(unreadable address)";
  return address->without_query();
}

}  // namespace velorin
