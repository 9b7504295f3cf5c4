#pragma once
// The public season calendar: one HTTPS GET of the configured address, the JSON handed on unchanged.
// The request holds no thread of its own while it waits for the network (the client's network thread
// carries it).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/app.h"
#include "net/http_client.h"

namespace velorin {

inline constexpr std::size_t SCHEDULE_BODY_LIMIT = 16 * 1024 * 1024;
inline constexpr std::string_view SCHEDULE_TOO_LARGE = "Schedule data exceeds 16 MiB";

// The request the command sends (address, limits, User-Agent).
net::HttpRequest public_schedule_request();

// The command's answer for one response of the calendar host.
base::Result<desktop::Json> read_public_schedule(const net::HttpResponse& response);

// The command body: the request handed to the client's network thread, then read_public_schedule;
// `answer` is called once, on that thread (or at once when the request cannot be set up).
void get_public_schedule(std::function<void(base::Result<desktop::Json>)> answer);

}  // namespace velorin
