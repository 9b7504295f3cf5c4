/*
 * Builds, resolves and takes apart artwork addresses with libcurl's URL parser, without any
 * network traffic. A folder address is normalised first, layer references are resolved against it,
 * and the result can then be tested as a layer address. Parser failures come back as error text
 * from the first two steps, and as no value or false from the others.
 */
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

// Accepts schemes this libcurl cannot fetch, so a successful parse says nothing about the scheme;
// is_asset_layer_url compares it itself.
constexpr unsigned int PARSE_FLAGS = CURLU_NON_SUPPORT_SCHEME;

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// libcurl allocates the text, so it is copied and then released with curl_free. A part the address
// lacks, such as a query, may come back as a failure.
base::Result<std::string> get_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, 0);
  if (code != CURLUE_OK) return base::fail(curl_url_strerror(code));
  std::string value(text);
  curl_free(text);
  return value;
}

base::Result<Url> parse(const std::string& text, unsigned int flags = PARSE_FLAGS) {
  Url url(curl_url());
  if (!url) return base::fail("Out of memory while parsing a track asset URL");
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags);
  if (code != CURLUE_OK) return base::fail(curl_url_strerror(code));
  return url;
}

}  // namespace

base::Result<std::string> artwork_folder_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The closing slash decides how names resolve: "x.svg" against "/a/b/" gives "/a/b/x.svg", but
  // against "/a/b" it would give "/a/x.svg".
  auto url = parse(std::string(base) + "/");
  if (!url) return base::fail(url.error());
  return get_part(url->get(), CURLUPART_URL);
}

// An absolute reference replaces the folder address, host included, so the result may lie on
// another host.
base::Result<std::string> resolve_artwork_url(const std::string& folder, std::string_view reference) {
  auto url = parse(folder);
  if (!url) return base::fail(url.error());
  // Setting a relative address on a handle that holds one resolves it against that one.
  const CURLUcode code = curl_url_set(url->get(), CURLUPART_URL, std::string(reference).c_str(), PARSE_FLAGS);
  if (code != CURLUE_OK) return base::fail(curl_url_strerror(code));
  return get_part(url->get(), CURLUPART_URL);
}

std::optional<AddressParts> split_address(const std::string& text) {
  // The web engine hands over addresses in their display form, which may show a blank undecoded.
  auto url = parse(text, PARSE_FLAGS | CURLU_ALLOW_SPACE);
  if (!url) return std::nullopt;
  const auto scheme = get_part(url->get(), CURLUPART_SCHEME);
  const auto host = get_part(url->get(), CURLUPART_HOST);
  const auto path = get_part(url->get(), CURLUPART_PATH);
  if (!scheme || !host || !path || host->empty()) return std::nullopt;
  // Unlike the parts above, a missing query is no failure and becomes an empty string.
  const auto query = get_part(url->get(), CURLUPART_QUERY);
  return AddressParts{lower_ascii(*scheme), lower_ascii(*host), path->empty() ? "/" : *path, query ? *query : ""};
}

bool is_asset_layer_url(const std::string& text) {
  const auto parts = split_address(text);
  if (!parts) return false;
  // Compared with letter case, so a path ending in ".SVG" is refused. The length is tested first
  // because the subtraction would wrap for a path such as "/".
  constexpr std::string_view svg = ".svg";
  return parts->scheme == "https" && parts->host == lower_ascii(std::string(net::MEMBER_ASSETS_HOST)) &&
         parts->path.size() >= svg.size() && parts->path.compare(parts->path.size() - svg.size(), svg.size(), svg) == 0;
}

}  // namespace velorin::track_assets
