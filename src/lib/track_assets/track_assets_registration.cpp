/*
 * Binds one dispatcher command to the track layout loader, handing it the cache folder and a
 * callback into the hidden-window metadata lookup.
 */
#include "lib/track_assets/track_assets_registration.h"

#include "desktop/cache_folder.h"
#include "lib/track_assets/track_metadata_window.h"
#include "track_assets/track_layout.h"

namespace velorin {

void register_track_assets_commands(Dispatcher& dispatcher) {
  dispatcher.attach("get_track_layout", [](const CommandArguments& call) -> base::Result<Json> {
    track_assets::TrackLayoutSources sources;
    sources.cache_folder = desktop::application_cache_folder;
    // Holds call by reference, so the loader must not keep this callback past the handler's
    // return.
    sources.member_metadata = [&call](std::int64_t track_id) {
      return load_member_track_metadata(call.app(), track_id, call.blocking_pool());
    };
    return track_assets::load_iracing_track_layout(sources, call.int64("trackId"));
  });
}

}  // namespace velorin
