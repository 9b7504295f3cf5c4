#pragma once
// The published release as the maker's update manifest describes it, and the rules a release must pass
// before anything is shown or downloaded. Pure: nothing here touches the network or keeps state.

#include <cstdint>
#include <string>
#include <string_view>

#include "app_updates/semantic_version.h"
#include "base/result.h"

namespace velorin::app_updates {

struct Release {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string notes;  // empty when the manifest has none
};

inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/downloads/velorin-update.json";
inline constexpr std::size_t MAX_MANIFEST_BYTES = 65'536;
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 262'144'000;
inline constexpr int MANIFEST_NESTING_LIMIT = 128;

inline constexpr const char* INVALID_UPDATE_VERSION = "Invalid update version";
inline constexpr const char* ONLY_STABLE_UPDATES = "Only stable updates are supported.";
inline constexpr const char* UNEXPECTED_DOWNLOAD_ADDRESS = "Unexpected update download address.";
inline constexpr const char* INVALID_UPDATE_METADATA = "Invalid update metadata.";
inline constexpr const char* INVALID_REQUESTED_VERSION = "Invalid requested update version";
inline constexpr const char* INVALID_PUBLISHED_VERSION = "Invalid published update version";

// The manifest body as a release. Keys are exact; unknown keys are skipped but must be well-formed; a
// key given twice, a missing or mistyped value, a "size" that is not a plain unsigned 64-bit integer,
// nesting deeper than MANIFEST_NESTING_LIMIT, or anything but JSON white space around the object (a
// byte-order mark included) fails. The failure's text is for logs and tests, never for the user.
base::Result<Release> parse_update_manifest(std::string_view body);

// The address the installer of `version` must have: on the maker's host, beside the manifest.
std::string installer_address(std::string_view version);

// The address of one manifest fetch: the query makes each fetch unique, so no cache answers it.
std::string update_manifest_address(std::string_view check_number);

// The checks in order: a parsable version, a plain canonical one, the installer address, then size and
// digest (one text for both).
base::Status validate_release(const Release& release);

// Whether the release's version parses and orders after the running version.
bool release_is_newer(const Release& release, std::string_view running_version);

// True when the published version orders at or after the requested one and after the running one.
base::Result<bool> is_requested_update_installable(std::string_view published_version, std::string_view requested_version,
                                                   std::string_view running_version);

}  // namespace velorin::app_updates
