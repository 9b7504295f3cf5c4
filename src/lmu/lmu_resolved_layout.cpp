/*
 * Matches the game's track and car texts against catalog aliases and remembers the layout that
 * settles an ambiguous track name. lookup_lmu_catalog_track takes the shared catalog, gathers the
 * candidates for both texts and consults the remembered pair when the track does not have exactly
 * one candidate. An ambiguity that remains gives no entry rather than a guess. The map comparison
 * and the text reader work on their arguments alone.
 */
#include "lmu/lmu_resolved_layout.h"

#include <cmath>

#include "base/guarded.h"
#include "base/text.h"
#include "lmu/lmu_catalog.h"

namespace velorin::lmu {

namespace {

base::Guarded<std::optional<ResolvedLmuLayout>>& resolved_layout() {
  // The language builds a function-local static once, even when two threads make the first call
  // together.
  static base::Guarded<std::optional<ResolvedLmuLayout>> layout;
  return layout;
}

using base::ascii_lower;

bool alias_equal(std::string_view alias, std::string_view text, AliasComparison comparison) {
  // Equal sizes let the loop below index both texts with one counter.
  if (alias.size() != text.size()) return false;
  if (comparison == AliasComparison::exact) return alias == text;
  for (std::size_t i = 0; i < alias.size(); ++i)
    if (ascii_lower(alias[i]) != ascii_lower(text[i])) return false;
  return true;
}

}  // namespace

base::Status set_resolved_lmu_layout(std::string track_text, std::string layout_id) {
  const bool stored = resolved_layout().try_with([&](std::optional<ResolvedLmuLayout>& layout) {
    // Text and id are replaced together under the lock, so a reader cannot pair the text of one
    // track with the layout of another.
    layout = ResolvedLmuLayout{std::move(track_text), std::move(layout_id)};
  });
  if (!stored) return base::fail("Layout busy");
  return base::done();
}

void clear_resolved_lmu_layout() {
  resolved_layout().try_with([](std::optional<ResolvedLmuLayout>& layout) { layout.reset(); });
}

std::optional<ResolvedLmuLayout> copy_resolved_lmu_layout() {
  std::optional<ResolvedLmuLayout> copy;
  // When the lock gives no access the lambda does not run and the copy stays empty, which a caller
  // cannot tell from an empty memory.
  resolved_layout().try_with([&](std::optional<ResolvedLmuLayout>& layout) { copy = layout; });
  return copy;
}

std::vector<nlohmann::json> find_lmu_catalog_entries(const nlohmann::json& catalog, std::string_view list,
                                                     std::string_view text, AliasComparison comparison) {
  std::vector<nlohmann::json> found;
  if (!catalog.is_object()) return found;
  const auto entries = catalog.find(list);
  if (entries == catalog.end() || !entries->is_array()) return found;
  for (const auto& entry : *entries) {
    // A malformed entry is skipped by itself and does not spoil the rest of the list.
    if (!entry.is_object()) continue;
    const auto aliases = entry.find("aliases");
    if (aliases == entry.end() || !aliases->is_array()) continue;
    for (const auto& alias : *aliases) {
      if (alias.is_string() && alias_equal(alias.get_ref<const std::string&>(), text, comparison)) {
        found.push_back(entry);
        // One hit is enough. Without the break an entry with two equal aliases would be listed
        // twice and look ambiguous to the size() == 1 tests in the lookup.
        break;
      }
    }
  }
  return found;
}

bool lmu_maps_match(const nlohmann::json& a, const nlohmann::json& b) {
  if (!a.is_object() || !b.is_object()) return false;
  const auto pa = a.find("points");
  const auto pb = b.find("points");
  if (pa == a.end() || pb == b.end() || !pa->is_array() || !pb->is_array()) return false;
  if (pa->size() != pb->size() || pa->size() < 20) return false;
  auto coordinates = [](const nlohmann::json& point, double& x, double& z) {
    if (!point.is_array() || point.size() < 3 || !point[0].is_number() || !point[2].is_number()) return false;
    x = point[0].get<double>();
    z = point[2].get<double>();
    return true;
  };
  // Points are compared by index, so the same outline with a different starting point does not
  // match. The middle coordinate is ignored.
  for (std::size_t i = 0; i < pa->size(); ++i) {
    double ax = 0, az = 0, bx = 0, bz = 0;
    if (!coordinates((*pa)[i], ax, az) || !coordinates((*pb)[i], bx, bz)) return false;
    // The negated test also rejects a difference that is NaN; a gap of exactly 0.5 fails.
    if (!(std::fabs(ax - bx) < 0.5) || !(std::fabs(az - bz) < 0.5)) return false;
  }
  return true;
}

std::string sanitized_json_text(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return {};
  return base::sanitize_text(member->get_ref<const std::string&>(), 200);
}

LmuCatalogMatch lookup_lmu_catalog_track(std::string_view track_text, std::string_view car_text) {
  LmuCatalogMatch match;
  const LmuCatalog catalog = read_cached_lmu_catalog();
  if (!catalog) return match;
  auto tracks = find_lmu_catalog_entries(*catalog, "tracks", track_text, AliasComparison::ascii_case_ignored);
  // Car names must match exactly, while track names may differ in ASCII case.
  auto cars = find_lmu_catalog_entries(*catalog, "cars", car_text, AliasComparison::exact);
  const auto resolved = copy_resolved_lmu_layout();
  if (tracks.size() == 1) {
    match.track = std::move(tracks.front());
  } else if (resolved && resolved->track_text == track_text) {
    for (auto& entry : tracks) {
      const auto id = entry.find("id");
      if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == resolved->layout_id) {
        // The candidates are copies made by find_lmu_catalog_entries, so moving one out leaves the
        // shared catalog unchanged.
        match.track = std::move(entry);
        break;
      }
    }
  }
  if (cars.size() == 1) match.car = std::move(cars.front());
  return match;
}

}  // namespace velorin::lmu
