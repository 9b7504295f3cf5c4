#pragma once
// The public season calendar: one HTTPS GET of the configured address, the JSON handed on unchanged.
// Blocking code for the member-site pool.

#include <cstddef>
#include <string>

#include "base/result.h"
#include "desktop/app.h"
#include "net/http_client.h"

namespace velorin {

inline constexpr std::size_t SCHEDULE_BODY_LIMIT = 16 * 1024 * 1024;

// The request the command sends (address, limits, User-Agent).
net::HttpRequest public_schedule_request();

// The command's answer for one response of the calendar host.
base::Result<desktop::Json> read_public_schedule(const net::HttpResponse& response);

// The command body: the request sent with the shared client, then read_public_schedule.
base::Result<desktop::Json> get_public_schedule();

}  // namespace velorin
