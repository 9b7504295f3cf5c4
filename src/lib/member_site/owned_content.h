#pragma once
// The owned-content sync: the sign-in window is shown until the user is signed in to the member site,
// then the purchased-tracks and purchased-cars tables are read by an injected page script, one kind at
// a time, and the two lists answered. Blocking code: it runs on the member-site pool (its waits are plain
// sleeps of that thread), never on the command runtime.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/app.h"
#include "lib/member_site/member_site_clock.h"

namespace velorin {

inline constexpr std::string_view WINDOW_CLOSED_TEXT =
    "The iRacing window was closed. If you finished signing in, click Sync again to import your content.";
inline constexpr std::string_view SIGN_IN_TIMED_OUT_TEXT = "iRacing sign-in timed out. Try Sync again.";

// A page of the sign-in window that did not load (offline, say) ends the sync with the engine's text.
std::string page_did_not_load_text(std::string_view failure);

struct OwnershipLimits {
  std::chrono::milliseconds sign_in{120'000};
  std::chrono::milliseconds page_address{20'000};
  std::chrono::milliseconds answer{90'000};
};

// The page script of one read, with its kind and request id filled in.
std::string ownership_script(std::string_view kind, std::string_view request);

// One kind ("tracks" or "cars"): navigates the window to the table at `address`, waits until the window
// shows a member-site page whose path contains `page_path`, injects the script until it answers. A close
// of the window or a page that fails to load ends it at once.
base::Result<std::vector<std::string>> read_owned_content_kind(desktop::Window& window, std::string_view kind,
                                                               const std::string& address, std::string_view page_path,
                                                               const MemberSiteClock& clock,
                                                               const OwnershipLimits& limits = {});

// The command body: OwnedContent, or the failure text.
base::Result<desktop::Json> sync_iracing_ownership(const desktop::AppHandle& app, const MemberSiteClock& clock,
                                                   const OwnershipLimits& limits = {});

// Shows and focuses the sign-in window, creating it on first use; reads nothing.
base::Status open_iracing_ownership(const desktop::AppHandle& app);

}  // namespace velorin
