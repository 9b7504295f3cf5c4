#pragma once
// The two current-race reads: the member site's race guide (read through its data interface with the
// user's own session) and the public week planner (scraped from the maker's page). Each points its hidden
// window at a page, waits for that page to finish loading and settle, injects its page script once and
// polls the answer store. Blocking code for the member-site pool.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/app.h"
#include "lib/member_site/member_site_clock.h"

namespace velorin {

// The page scripts with their request nonce filled in.
std::string race_guide_script(std::string_view request);
std::string week_planner_script(std::string_view request);

base::Result<desktop::Json> get_iracing_race_guide(const desktop::AppHandle& app, const MemberSiteClock& clock);
base::Result<desktop::Json> get_public_week_planner(const desktop::AppHandle& app, const MemberSiteClock& clock);

}  // namespace velorin
