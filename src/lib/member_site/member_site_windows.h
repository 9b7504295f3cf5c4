#pragma once
// The member-site windows: auxiliary web-view windows that show an outside page, into which the commands
// inject a page script that answers over its own script world (page_answers.h). Each builder gets the
// window of its label, or creates it hidden on its start page with its handlers; a window the user
// closed since its last use is taken back to its start page first.
//
// Thread contract: the builders and window_watch() may be called from any thread; the handlers are called
// by the framework on its UI thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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

// What happened to each member-site window that a read waits on: its page loads (the last finished one
// with its failure, if it failed) and whether the user closed it since its last use.
class WindowWatch {
 public:
  struct Loads {
    std::uint64_t started = 0;
    std::uint64_t finished = 0;           // finished loads so far
    std::string url;                      // the address of the last one
    std::optional<std::string> failure;   // the last one failed (an error page shows) and no load has started since
  };
  void note_started(const std::string& label);
  void note_finished(const std::string& label, const std::string& url, std::optional<std::string> failure);
  Loads loads(const std::string& label) const;
  // The failure of a load finished after `finished_before` loads, while it is the window's last word.
  std::optional<std::string> failure_since(const std::string& label, std::uint64_t finished_before) const;

  void note_closed(const std::string& label);
  bool closed(const std::string& label) const;  // closed since its last use
  bool take_closed(const std::string& label);   // the same, and the window is in use again

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Loads> loads_;
  std::map<std::string, bool> closed_;
};

WindowWatch& window_watch();

// The handlers, as the builders install them (public for tests). An answer counts only from a window whose
// page was https on the waiting read's host when the message came.
bool trace_ownership_navigation(const std::string& label, const std::string& url);
void receive_ownership_answer(const std::string& label, const std::string& page_url, const std::string& message);
void receive_race_guide_answer(const std::string& label, const std::string& page_url, const std::string& message);
void receive_week_planner_answer(const std::string& label, const std::string& page_url, const std::string& message);
void log_page_load(std::string_view prefix, const std::string& label, const desktop::PageLoadEvent& event);

// The window-event handler of the member-site windows: a close request of one counts as closed for every
// read waiting on it and for its next use; the window is hidden and gives its page back (the shell's own
// handler keeps it from closing).
void on_member_site_window_event(const desktop::WindowHandle& window, desktop::WindowEvent& event);

}  // namespace velorin
