#pragma once
// The member-site windows: auxiliary web-view windows that show an outside page, into which the commands
// inject a page script that answers through the answer host (page_answers.h). Each builder gets the window
// of its label, or creates it hidden on its start page with its navigation and page-load handlers.
//
// Thread contract: the builders and page_loads() may be called from any thread; the handlers are called by
// the framework on its UI thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/app.h"
#include "lib/member_site/page_answers.h"

namespace velorin {

inline constexpr std::string_view OWNERSHIP_WINDOW = "iracing-ownership";
inline constexpr std::string_view RACE_GUIDE_WINDOW = "iracing-raceguide";
inline constexpr std::string_view PLANNER_WINDOW = "raceguide-public";

// Paths and queries of the member site's licensed-content tables.
inline constexpr std::string_view OWNED_TRACKS_PATH = "/web/racing/licensed-content/tracks";
inline constexpr std::string_view OWNED_TRACKS_QUERY = "filter=all&match=any&sort=track_name&tags=purchased&view=table";
inline constexpr std::string_view OWNED_CARS_PATH = "/web/racing/licensed-content/cars";
inline constexpr std::string_view OWNED_CARS_QUERY = "filter=all&match=any&sort=car_name&tags=purchased&view=table";
inline constexpr std::string_view MEMBER_PROFILE_PATH = "/web/racing/profile";

std::string owned_tracks_address();
std::string owned_cars_address();
std::string race_guide_start_address();
std::string planner_start_address();

// A page script for the application's own pages: `window.VelorinHosts`, the outside addresses the pages
// reach themselves (the season calendar they fetch, the member site they link), from the one table of
// outside hosts.
std::string page_hosts_script();

base::Result<desktop::WindowHandle> build_ownership_window(const desktop::AppHandle& app);
base::Result<desktop::WindowHandle> build_race_guide_window(const desktop::AppHandle& app);
base::Result<desktop::WindowHandle> build_public_planner_window(const desktop::AppHandle& app);

// Finished page loads per window label, so a read can wait for the page it navigated to.
class PageLoads {
 public:
  struct Finished {
    std::uint64_t count = 0;  // finished loads so far
    std::string url;          // the address of the last one
  };
  void note_finished(const std::string& label, const std::string& url);
  Finished finished(const std::string& label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Finished> loads_;
};

PageLoads& page_loads();

// The handlers, as the builders install them (public for tests). `app` is the application the window
// belongs to; an answer counts only from a window whose current page is https on the waiting read's host.
bool intercept_ownership_answer(const desktop::AppHandle& app, const std::string& label, const std::string& url);
bool intercept_race_guide_answer(const desktop::AppHandle& app, const std::string& label, const std::string& url);
bool intercept_week_planner_answer(const desktop::AppHandle& app, const std::string& label, const std::string& url);
void log_page_load(std::string_view prefix, const std::string& label, const std::string& url, bool finished);

}  // namespace velorin
