#pragma once
// Addresses of the member-site windows: a small parser of absolute web addresses (scheme, host, port,
// path, query, fragment) and the address form traces may print.
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin {

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case; may be empty only for schemes other than http and https
  std::optional<int> port;
  std::string path;    // "/" at least for http and https
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The normalised text form.
  std::string text() const;
  // Scheme, host, port and path: what traces may show (queries of sign-in addresses carry one-time codes).
  std::string without_query() const;
};

// An absolute address; the error text names what is wrong.
base::Result<WebAddress> parse_web_address(std::string_view text);

// The trace form of any address text: scheme, host and path when it parses, else "(unreadable address)".
std::string address_for_trace(std::string_view text);

}  // namespace velorin
