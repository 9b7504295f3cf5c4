#pragma once
// Which web links the pages may have opened in the user's browser: absolute https links with a host and no
// user name or password. What is opened is the parsed, normalised form, never the raw text that was checked.

#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin {

inline constexpr const char* INVALID_URL = "Invalid URL";
inline constexpr const char* ONLY_HTTPS_LINKS = "Velorin only opens secure HTTPS links.";
inline constexpr const char* NO_CREDENTIAL_LINKS = "Velorin does not open links that carry a user name or password.";

// Longer texts are refused before parsing; no real page link comes near it.
inline constexpr std::size_t EXTERNAL_LINK_MAX_BYTES = 8192;

// The link to hand to the opener, or INVALID_URL, ONLY_HTTPS_LINKS or NO_CREDENTIAL_LINKS.
base::Result<std::string> check_external_link(std::string_view url);

}  // namespace velorin
