#pragma once

#include <chrono>

#include "lib/commands/dispatcher.h"
#include "lib/member_site/member_site_clock.h"

namespace velorin {

struct MemberSiteOptions {
  MemberSiteClock clock = MemberSiteClock::real();
  std::size_t pool_threads = 6;
};

// Attaches the member-site commands. Their waits run on a pool of their own, so a sign-in left open for
// two minutes never holds a thread of the command runtime.
void register_member_site_commands(Dispatcher& dispatcher, MemberSiteOptions options = {});

}  // namespace velorin
