#include "track_assets/asset_url.h"

#include <memory>
#include <type_traits>

#include <curl/curl.h>

#include "net/hosts.h"

namespace velorin::track_assets {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

constexpr unsigned int PARSE_FLAGS = CURLU_NON_SUPPORT_SCHEME;

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

base::Result<std::string> get_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, 0);
  if (code != CURLUE_OK) return base::fail(curl_url_strerror(code));
  std::string value(text);
  curl_free(text);
  return value;
}

base::Result<Url> parse(const std::string& text) {
  Url url(curl_url());
  if (!url) return base::fail("Out of memory while parsing a track asset URL");
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), PARSE_FLAGS);
  if (code != CURLUE_OK) return base::fail(curl_url_strerror(code));
  return url;
}

}  // namespace

base::Result<std::string> artwork_folder_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  auto url = parse(std::string(base) + "/");
  if (!url) return base::fail(url.error());
  return get_part(url->get(), CURLUPART_URL);
}

base::Result<std::string> resolve_artwork_url(const std::string& folder, std::string_view reference) {
  auto url = parse(folder);
  if (!url) return base::fail(url.error());
  // Setting a relative address on a handle that holds one resolves it against that one.
  const CURLUcode code = curl_url_set(url->get(), CURLUPART_URL, std::string(reference).c_str(), PARSE_FLAGS);
  if (code != CURLUE_OK) return base::fail(curl_url_strerror(code));
  return get_part(url->get(), CURLUPART_URL);
}

bool is_asset_layer_url(const std::string& text) {
  auto url = parse(text);
  if (!url) return false;
  const auto scheme = get_part(url->get(), CURLUPART_SCHEME);
  const auto host = get_part(url->get(), CURLUPART_HOST);
  const auto path = get_part(url->get(), CURLUPART_PATH);
  if (!scheme || !host || !path) return false;
  constexpr std::string_view svg = ".svg";
  return lower_ascii(*scheme) == "https" && lower_ascii(*host) == lower_ascii(std::string(net::MEMBER_ASSETS_HOST)) &&
         path->size() >= svg.size() && path->compare(path->size() - svg.size(), svg.size(), svg) == 0;
}

}  // namespace velorin::track_assets
