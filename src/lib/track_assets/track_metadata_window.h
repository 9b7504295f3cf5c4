#pragma once
// Where a track configuration's artwork lies when the built-in index does not know it: a hidden window on
// the iRacing member site (the user's own sign-in) runs a script that reads the member data interface and
// answers over its own script world's port (the page can neither see nor forge that answer); the
// window's message handler puts the result into the lookup's slot; a wait on the blocking pool takes it
// (at most 30 s); the window is destroyed afterwards. A page of the window that fails to load ends the
// lookup at once with the engine's text, and no script goes to its error page.
//
// Threads: the handlers run on the UI thread, the wait on a blocking-pool thread; they share only the
// slot (one mutex, held to put or to take one result) and the injected flag (one atomic swap). An answer
// counts only while the window's own page is on the member site and only with the lookup's nonce. At
// most one lookup runs at a time (the caller holds the artwork busy flag), each under a new window of
// the same label.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "desktop/app.h"
#include "lib/commands/dispatcher.h"

namespace velorin {

inline constexpr std::string_view TRACK_LAYOUT_WINDOW_LABEL = "iracing-track-layout";
inline constexpr std::string_view TRACK_LAYOUT_WINDOW_TITLE = "Velorin track layout";
inline constexpr std::string_view TRACK_METADATA_ANSWER = "trackmap";
inline constexpr std::size_t TRACK_METADATA_PAYLOAD_LIMIT = 31'999;  // bytes of decoded payload text
inline constexpr std::string_view INVALID_TRACK_METADATA = "Invalid track metadata";
inline constexpr std::string_view TRACK_METADATA_ERROR_SUFFIX =
    ". This configuration is not in the bundled public map index and member metadata could not be loaded.";
inline constexpr std::string_view TRACK_METADATA_LOCK_FAILED = "Track metadata lock failed";
inline constexpr std::string_view TRACK_METADATA_TIMED_OUT =
    "Track layout metadata timed out. This configuration may need a newer map index.";

// One lookup's result: empty, the metadata, or a message text. Putting replaces, taking empties; a lock
// poisoned by a failed holder is unusable (a put is dropped, the wait gives up with its own text).
using TrackMetadataSlot = base::Guarded<std::optional<base::Result<Json>>>;

struct TrackMetadataTiming {
  std::chrono::milliseconds limit{30'000};
  std::chrono::milliseconds poll{100};
};

// The page script for one configuration id and the lookup's nonce.
std::string track_layout_script(std::int64_t track_id, std::string_view nonce);

// The window's navigation handler: https pages of the iRacing domain load, nothing else.
bool allow_track_layout_navigation(const std::string& url);

// The window's message handler: the script's answer (read_script_answer) with the lookup's nonce, from a
// page of the member site, goes into the slot; anything else is dropped.
void receive_track_layout_answer(TrackMetadataSlot& slot, std::string_view nonce, const std::string& page_url,
                                 const std::string& message);

// The window's page-load handler: a load that failed puts its text into the slot; on the first finished
// page of the member site, runs the script once.
void inject_track_layout_script(const desktop::AppHandle& app, TrackMetadataSlot& slot, const std::string& script,
                                std::atomic<bool>& injected, const std::string& window_label,
                                const desktop::PageLoadEvent& event);

// Looks at the slot at once and then every poll interval until a result is there or the limit has passed
// (a result there at the last look, just after the limit, still counts).
base::Result<Json> wait_for_track_metadata(TrackMetadataSlot& slot, TrackMetadataTiming timing = {});

// The whole lookup: the window built, the wait on the blocking pool, the window destroyed.
base::Result<Json> load_member_track_metadata(const desktop::AppHandle& app, std::int64_t track_id,
                                              BlockingPool& pool, TrackMetadataTiming timing = {});

}  // namespace velorin
