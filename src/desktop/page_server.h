#pragma once
// How a page request on the application's origin finds its asset: the path without query and fragment,
// percent-decoded, tried as itself, then with ".html", then with "/index.html", then as the main page.
// Pure functions: the backend's scheme handler calls them on whatever thread serves the request.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/asset_set.h"

namespace velorin::desktop {

// The application's origin as the engine serialises it.
inline constexpr std::string_view APP_ORIGIN = "velorin://app";

// Whether a request whose initiator is this serialised origin may have an app asset: only the app origin
// itself, or no initiator at all (the framework's own loads). Any other page, including an opaque one
// ("null": sandboxed frames, data documents), is refused.
bool admits_initiator(std::string_view initiator);

struct PageResponse {
  std::string key;  // the asset that answered
  std::string bytes;
  std::string content_type;
};

// `path` is the request's address without the origin ("/overlay-gear?x=1"). Nothing only when not even
// the main page is in the set.
std::optional<PageResponse> serve_page_request(const AssetSet& assets, std::string_view path);

// The asset key that the path asks for first (steps before the fall-backs).
std::string request_key(std::string_view path);

// %XX sequences decoded; a "%" that does not start one stays as it is.
std::string percent_decode(std::string_view text);

// From the bytes' file signature where they carry one (PNG, OpenType, HTML), else from the extension.
std::string content_type_for(std::string_view key, std::string_view bytes);

}  // namespace velorin::desktop
