#pragma once
// The one request to Le Mans Ultimate's local web interface: plain HTTP to 127.0.0.1:6397, path "/rest/"
// + the resource path, 5 s for the whole request, no proxy, no redirects followed, at most 4,000,000 body
// bytes (counted while reading), then strict JSON with a nesting limit. No state outlives a call and
// nothing is logged; the failure texts below go to the user unchanged.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velorin::lmu_assets {

inline constexpr std::string_view LMU_NO_RESPONSE =
    "Start LMU to sync its cars and maps (local WebUI port 6397). Existing cached maps remain available.";
inline constexpr std::string_view LMU_STATUS_PREFIX = "LMU map service: ";
inline constexpr std::string_view LMU_RESPONSE_TOO_LARGE = "LMU response exceeds the safe size limit";
inline constexpr std::string_view LMU_RESPONSE_UNREADABLE = "LMU returned an unreadable response";
inline constexpr std::string_view LMU_ANSWER_BROKE_OFF = "LMU stopped answering partway: ";  // then the client's words

inline constexpr std::uint16_t LMU_WEB_PORT = 6397;
inline constexpr std::size_t LMU_RESPONSE_LIMIT = 4'000'000;
inline constexpr int LMU_RESPONSE_DEPTH_LIMIT = 256;
inline constexpr std::chrono::seconds LMU_REQUEST_LIMIT{5};

// GET of one resource path ("sessions/getTracksAll", ...): the parsed answer, of whatever JSON type.
base::Result<nlohmann::json> lmu_rest_get(std::string_view resource_path);

// The body as one strict JSON document within the nesting limit, else the unreadable-response text.
base::Result<nlohmann::json> parse_lmu_answer(std::string_view body);

// The port asked: 6397, or in test-hook builds VELORIN_TEST_LMU_WEB_PORT when that is set.
std::uint16_t lmu_web_port();

}  // namespace velorin::lmu_assets
