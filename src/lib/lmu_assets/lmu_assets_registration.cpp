#include "lib/lmu_assets/lmu_assets_registration.h"

#include <memory>

#include "lmu_assets/lmu_rest.h"

namespace velorin {

namespace {

// The bodies build their values with sorted members; the answer keeps that order.
base::Result<Json> answer(base::Result<nlohmann::json> value) {
  if (!value) return base::fail(value.error());
  return Json(*value);
}

}  // namespace

void register_lmu_asset_commands(Dispatcher& dispatcher, lmu_assets::LmuFetch fetch) {
  if (!fetch) fetch = [](std::string_view path) { return lmu_assets::lmu_rest_get(path); };
  const auto shared_fetch = std::make_shared<const lmu_assets::LmuFetch>(std::move(fetch));

  dispatcher.attach("get_lmu_catalog", [shared_fetch](const CommandArguments& call) {
    return answer(lmu_assets::load_lmu_catalog(call.boolean("refresh"), *shared_fetch));
  });
  dispatcher.attach("get_lmu_track_map", [shared_fetch](const CommandArguments& call) {
    return answer(lmu_assets::load_lmu_track_map(call.text("id"), call.boolean("refresh"), *shared_fetch));
  });
  dispatcher.attach("resolve_lmu_track", [shared_fetch](const CommandArguments& call) {
    return answer(lmu_assets::resolve_lmu_track(call.text("track"), *shared_fetch, lmu_assets::lmu_status_track));
  });
}

}  // namespace velorin
