#include "desktop/page_server.h"

#include <array>
#include <cctype>
#include <utility>

namespace velorin::desktop {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> signature_type(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with("OTTO") || bytes.starts_with(std::string_view("\x00\x01\x00\x00", 4))) {
    return "application/font-sfnt";
  }
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (starts_with_ignoring_case(text, "<!doctype html") || starts_with_ignoring_case(text, "<html")) return "text/html";
  return std::nullopt;
}

}  // namespace

bool admits_initiator(std::string_view initiator) { return initiator.empty() || initiator == APP_ORIGIN; }

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string request_key(std::string_view path) {
  std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  for (char& c : decoded) {
    if (c == '\\') c = '/';
  }
  return "/" + decoded;
}

std::optional<PageResponse> serve_page_request(const AssetSet& assets, std::string_view path) {
  std::string key = request_key(path);
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = assets.get(candidate)) {
      std::string type = content_type_for(candidate, *bytes);
      return PageResponse{candidate, std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  if (auto type = signature_type(bytes)) return *type;
  static const std::pair<std::string_view, std::string_view> by_extension[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".txt", "text/plain"},        {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".otf", "font/otf"},          {".ttf", "font/ttf"},          {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".wasm", "application/wasm"}, {".md", "text/plain"},
  };
  for (const auto& [extension, type] : by_extension) {
    if (ends_with(key, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace velorin::desktop
