#pragma once
// Addresses of track artwork: the folder address of a configuration, a layer's address resolved against
// it by standard relative resolution, and the test a layer address must pass before it is fetched.
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::track_assets {

// The folder address with every "/" at its end replaced by exactly one, parsed as an absolute URL; a
// failure is the URL parser's text.
base::Result<std::string> artwork_folder_url(std::string_view base);

// `reference` (a bare file name, a path or an absolute address) resolved against the folder address.
base::Result<std::string> resolve_artwork_url(const std::string& folder, std::string_view reference);

// https, exactly the public asset host of config/hosts.inc (no other host, no sub-domain; letter case as
// the URL parser leaves it is ignored), and a path that ends in ".svg". The query and the port are not
// looked at.
bool is_asset_layer_url(const std::string& url);

// An absolute address taken apart by the URL parser: scheme and host in lower case, the path as written
// ("/" when empty), the query without its "?" (empty when there is none). Nothing when it does not parse
// or has no host.
struct AddressParts {
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
};
std::optional<AddressParts> split_address(const std::string& url);

}  // namespace velorin::track_assets
