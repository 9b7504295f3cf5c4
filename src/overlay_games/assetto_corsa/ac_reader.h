#pragma once
// The Assetto Corsa reader: once per feed cycle it checks that the game runs, copies its three pages
// and turns them into a snapshot with source "assetto-corsa", or into a status snapshot that says why
// there is none. A physics packet id that stops changing for 2 s counts as paused.
//
// Thread contract: AcFeedState belongs to the game-feed thread alone (passed in, never shared).
// AcProcessCache is one process-wide record behind its own lock, taken only by the feed thread for the
// whole process check, scan included; a poisoned lock is fatal (PoisonedLock escapes).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "game_data/telemetry_snapshot.h"
#include "overlay_games/assetto_corsa/ac_pages.h"
#include "platform/clock.h"

namespace velorin::overlay_games {

inline constexpr std::string_view AC_SOURCE = "assetto-corsa";
inline constexpr const char* AC_CONNECTED_MESSAGE = "Assetto Corsa overlay telemetry connected";
inline constexpr const char* AC_NOT_RUNNING_MESSAGE = "Waiting for the original Assetto Corsa (acs.exe)";
inline constexpr const char* AC_NO_PAGES_MESSAGE = "Waiting for Assetto Corsa on this PC";
inline constexpr const char* AC_NOT_LIVE_MESSAGE = "Waiting for a live Assetto Corsa session";
inline constexpr const char* AC_PAUSED_MESSAGE = "Assetto Corsa telemetry paused or disconnected";

inline constexpr auto AC_PROCESS_SCAN_INTERVAL = std::chrono::milliseconds(500);
inline constexpr auto AC_STALE_AFTER = std::chrono::seconds(2);

struct AcFeedState {
  std::optional<game_data::TelemetrySnapshot> last_snapshot;  // the last read that got all three pages
  std::optional<std::int32_t> last_packet_id;                 // absent when that snapshot had no telemetry
  std::optional<platform::MonotonicTime> change_time;         // present only with a last snapshot
};

struct AcProcessCache {
  std::optional<platform::MonotonicTime> last_scan;
  bool running = false;
};

// "acs.exe" or "acs_x86.exe", ASCII letters in any case, whole name.
bool is_assetto_corsa_process_name(std::string_view name);

base::Guarded<AcProcessCache>& ac_process_cache();

// A scan less than 500 ms old is reused. A process list that cannot be taken counts as not running and
// leaves the cache as it was.
bool assetto_corsa_running(base::Guarded<AcProcessCache>& cache);

// Exactly `size` bytes from the start of the named page, or nothing when the page is missing, cannot be
// opened, is shorter than `size` or was cut under the copy (noted in the log), or (with
// `check_packet_id`) its first 32-bit value changed during the copy, so the copy may be torn.
std::optional<std::vector<std::byte>> read_shared_memory_block(std::string_view page_name, std::size_t size,
                                                               bool check_packet_id);

// The copy of read_shared_memory_block out of an opened page (tests pass a source that changes the
// page while it is copied). `short_page` says the page did not hold `size` bytes.
struct PageCopy {
  std::optional<std::vector<std::byte>> bytes;
  bool short_page = false;
};
PageCopy copy_page_bytes(const platform::BlockSource& page, std::size_t size, bool check_packet_id);

// The snapshot the three pages describe: the live snapshot when the graphics status is 2, else the
// not-live status; the no-pages status when a page is shorter than its record. Pure: the fuzz target.
game_data::TelemetrySnapshot build_assetto_corsa_snapshot(ByteView physics, ByteView graphics, ByteView statics);

// One read (process check, pages, staleness); never fails. The overload takes the process cache.
game_data::TelemetrySnapshot read_assetto_corsa_snapshot(AcFeedState& state);
game_data::TelemetrySnapshot read_assetto_corsa_snapshot(AcFeedState& state, base::Guarded<AcProcessCache>& cache);

}  // namespace velorin::overlay_games
