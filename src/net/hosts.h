#pragma once
// The outside hosts of config/hosts.inc, as constants.

#include <string_view>

namespace velorin::net {

#define HOST(name, value) inline constexpr std::string_view name = value;
#include "../../config/hosts.inc"
#undef HOST

}  // namespace velorin::net
