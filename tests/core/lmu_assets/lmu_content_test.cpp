/*
 * Runs catalog loading, track map loading and layout resolution against a scripted game, checking
 * the answer, the paths the game was asked for and the files left in the asset folder. A catalog
 * can come from memory, from catalog.json or from the game, and a map from its own file or from
 * the game; most tests set up one of these sources and take away another to see which is used.
 * Resolution builds on both loaders and records its choice in a resolved layout shared by the
 * process. The fixture clears that layout and the catalog memory around each test.
 */
#include "lmu_assets/lmu_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lmu/lmu_catalog.h"
#include "lmu/lmu_resolved_layout.h"
#include "lmu_assets/lmu_asset_files.h"
#include "lmu_assets/lmu_catalog_build.h"
#include "lmu_assets/lmu_rest.h"
#include "lmu_assets/lmu_track_map.h"
#include "lmu_web_server.h"
#include "platform/environment.h"
#include "support/test_env.h"

namespace velorin::lmu_assets {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Valid layout ids, already in lower case, so the id, the key and the file name share one spelling
// in the tests that use them.
const std::string A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string C = "cccccccccccccccccccccccccccccccccccccccc";
const std::string NO_RESPONSE(LMU_NO_RESPONSE);

// The game's web interface: answers by resource path, and the paths asked.
struct FakeGame {
  std::map<std::string, base::Result<json>> answers;
  std::vector<std::string> asked;
  // insert_or_assign lets a test replace an answer that SetUp or an earlier step has already
  // given; emplace would keep the old one.
  void set(const std::string& path, base::Result<json> answer) { answers.insert_or_assign(path, std::move(answer)); }
  // The returned function refers to this object, so the FakeGame must outlive it, and answers set
  // later are seen by a fetch made earlier.
  LmuFetch fetch() {
    return [this](std::string_view path) -> base::Result<json> {
      // Noted before the lookup, so a request that gets no answer still counts as asked.
      asked.emplace_back(path);
      const auto found = answers.find(std::string(path));
      // A path without an answer behaves like a game that is not running, which is why a default
      // FakeGame can stand for a stopped one.
      if (found == answers.end()) return base::fail(NO_RESPONSE);
      return found->second;
    };
  }
};

json track_record(const std::string& id, const std::string& name, const std::string& layout) {
  return {{"id", id}, {"trackName", name}, {"properTrackName", name + " Circuit"}, {"eventName", layout}, {"isOwned", true}};
}

// The game's map answer: a circle of `count` points shifted by `offset` in x.
json map_answer(double offset, std::size_t count = 24) {
  // The default of 24 points is above the 20 a usable map needs, and passing 19 gives a map that
  // is one point short. The offset moves each point by the same distance, so two maps differ by
  // exactly the difference of their offsets.
  json items = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const double angle = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(count);
    items.push_back({{"type", 0}, {"x", offset + 400 * std::cos(angle)}, {"y", 1}, {"z", 400 * std::sin(angle)}});
  }
  return items;
}

// Gives each test a game with three owned tracks and one car. No map answers are set here, so a
// test that needs maps adds them itself.
class LmuContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalog memory and the resolved layout belong to the process, not to the fixture. What
    // one test leaves there would otherwise decide where the next one gets its catalog from.
    lmu::reset_lmu_catalog_memory_for_tests();
    lmu::clear_resolved_lmu_layout();
    // B and C carry the same name but for letter case, which makes "Spa" ambiguous by name, while
    // "Sebring" fits A alone.
    game.set("sessions/getTracksAll", json{track_record(A, "Sebring", "12h"), track_record(B, "Spa", "Endurance"), track_record(C, "spa", "Sprint")});
    game.set("sessions/getAllVehicles", json{{{"fullPathTree", "GT3, Maker GT3"}, {"isOwned", true}}});
  }
  void TearDown() override {
    lmu::reset_lmu_catalog_memory_for_tests();
    lmu::clear_resolved_lmu_layout();
  }
  bool exists(const std::string& name) const { return fs::exists(lmu::lmu_assets_dir() / name); }
  std::string file_text(const std::string& name) const { return testing::read_file(lmu::lmu_assets_dir() / name); }

  // Built before SetUp runs and destroyed after TearDown, so it spans everything a test does with
  // the asset folder.
  testing::ScopedAppData app_data;
  FakeGame game;
};

TEST_F(LmuContentTest, CatalogRefreshWritesAndThenServesTheKeptCopy) {
  auto built = load_lmu_catalog(true, game.fetch());
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ((*built)["cached"], false);
  EXPECT_EQ((*built)["tracks"].size(), 3u);
  // The file holds the answer exactly as returned, "cached": false included; the flag is turned to
  // true only when a kept copy is served.
  EXPECT_EQ(file_text("catalog.json"), serialize_lmu_asset_json(*built));
  EXPECT_EQ(game.asked, (std::vector<std::string>{"sessions/getTracksAll", "sessions/getAllVehicles"}));

  // Served from memory: neither the game nor the disk is asked.
  fs::remove(lmu::lmu_assets_dir() / "catalog.json");
  game.asked.clear();
  auto kept = load_lmu_catalog(false, game.fetch());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)["cached"], true);
  // A warning goes with a refresh that failed, and here no refresh was asked for.
  EXPECT_FALSE(kept->contains("warning"));
  EXPECT_EQ((*kept)["tracks"], (*built)["tracks"]);
  EXPECT_TRUE(game.asked.empty());
}

TEST_F(LmuContentTest, FailedRefreshesKeepTheStoredCatalog) {
  // Fills both memory and file, so each case below has a good catalog to fall back on.
  ASSERT_TRUE(load_lmu_catalog(true, game.fetch()).ok());
  const std::string stored = file_text("catalog.json");
  struct Case {
    const char* what;
    base::Result<json> tracks;
    base::Result<json> vehicles;
    std::string warning;
    std::vector<std::string> asked;
  };
  // A failed track list ends the refresh before the vehicles are asked for. The last two cases
  // pass the builder's size limit but leave no track at all, since "xyz" is no layout id; such a
  // catalog must not replace one that has tracks.
  const std::vector<Case> cases = {
      {"game not running", base::fail(NO_RESPONSE), json::array(), NO_RESPONSE, {"sessions/getTracksAll"}},
      {"vehicle list fails", json::array(), base::fail("LMU map service: HTTP status 500"),
       "LMU map service: HTTP status 500", {"sessions/getTracksAll", "sessions/getAllVehicles"}},
      {"1,001 tracks", json(std::vector<json>(1001, json::object())), json::array(), "Invalid LMU track catalog",
       {"sessions/getTracksAll", "sessions/getAllVehicles"}},
      {"an empty track list", json::array(), json::array(), "Invalid LMU track catalog",
       {"sessions/getTracksAll", "sessions/getAllVehicles"}},
      {"no usable layout id", json::array({track_record("xyz", "Spa", "")}), json::array(), "Invalid LMU track catalog",
       {"sessions/getTracksAll", "sessions/getAllVehicles"}},
  };
  for (const auto& c : cases) {
    // A new game for each case, so that asked holds the requests of that case alone.
    FakeGame broken;
    broken.answers.emplace("sessions/getTracksAll", c.tracks);
    broken.answers.emplace("sessions/getAllVehicles", c.vehicles);
    auto answer = load_lmu_catalog(true, broken.fetch());
    ASSERT_TRUE(answer.ok()) << c.what;
    EXPECT_EQ((*answer)["cached"], true) << c.what;
    // The call still succeeds: the reason for the failed refresh travels in the warning, beside
    // the three kept tracks.
    EXPECT_EQ((*answer)["warning"], c.warning) << c.what;
    EXPECT_EQ((*answer)["tracks"].size(), 3u) << c.what;
    EXPECT_EQ(broken.asked, c.asked) << c.what;
    // The file is compared as text, so even a rewrite that only changed the cached flag would fail
    // here.
    EXPECT_EQ(file_text("catalog.json"), stored) << c.what;
  }
}

TEST_F(LmuContentTest, CatalogWithoutAKeptCopy) {
  FakeGame stopped;
  // No refresh is requested, but with nothing in memory or on disk the game has to be asked, and
  // its failure is the answer because there is nothing to fall back on.
  auto answer = load_lmu_catalog(false, stopped.fetch());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), NO_RESPONSE);
  EXPECT_FALSE(exists("catalog.json"));

  // A kept file of another schema counts as none; with nothing kept an empty list is a valid catalog.
  fs::create_directories(lmu::lmu_assets_dir());
  // 1.0 is stored as a floating-point number. nlohmann::json finds it equal to the integer 1, so a
  // plain comparison would accept this file; the schema's type has to count as well. The temporary
  // stream closes at the end of the statement, before the file is read.
  std::ofstream(lmu::lmu_assets_dir() / "catalog.json") << R"({"schema":1.0,"tracks":[],"cars":[]})";
  lmu::reset_lmu_catalog_memory_for_tests();
  FakeGame empty;
  empty.answers.emplace("sessions/getTracksAll", json::array());
  empty.answers.emplace("sessions/getAllVehicles", json::array());
  auto built = load_lmu_catalog(false, empty.fetch());
  ASSERT_TRUE(built.ok()) << built.error();
  // An empty track list is accepted here, though the test above refuses it, because no kept tracks
  // would be lost.
  EXPECT_EQ(file_text("catalog.json"), R"({"cached":false,"cars":[],"schema":1,"tracks":[]})");
}

// The file is written before the memory is updated. When the memory cannot be used the call fails,
// yet the new catalog is already on disk.
TEST_F(LmuContentTest, CatalogBusyAfterTheFileIsWritten) {
  lmu::poison_lmu_catalog_memory_for_tests();
  auto answer = load_lmu_catalog(true, game.fetch());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Catalog busy");
  EXPECT_TRUE(exists("catalog.json"));
}

TEST_F(LmuContentTest, TrackMapKeptFileAndRefresh) {
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  const std::string lower = "abcdef0123456789abcdef0123456789abcdef01";
  game.set("race/track/" + upper + "/trackmap", map_answer(0));
  game.set("race/track/" + A + "/trackmap", map_answer(0, 19));

  // A bad id touches neither disk nor game.
  for (const std::string& id : std::vector<std::string>{upper.substr(1), upper + "0", "g" + upper.substr(1)}) {
    auto refused = load_lmu_track_map(id, false, game.fetch());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Invalid LMU layout ID");
  }
  EXPECT_TRUE(game.asked.empty());

  // With no catalog the game is asked under the id as given; the key and the file are lower case, so
  // either spelling is then served from the kept file.
  auto fresh = load_lmu_track_map(upper, false, game.fetch());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // One request only: a missing catalog does not make the map loader fetch one first.
  EXPECT_EQ(game.asked, (std::vector<std::string>{"race/track/" + upper + "/trackmap"}));
  EXPECT_EQ((*fresh)["key"], "lmu:" + lower);
  EXPECT_EQ(file_text("map-" + lower + ".json"), serialize_lmu_asset_json(*fresh));
  game.asked.clear();
  EXPECT_EQ(*load_lmu_track_map(upper, false, game.fetch()), *fresh);
  EXPECT_EQ(*load_lmu_track_map(lower, false, game.fetch()), *fresh);
  EXPECT_TRUE(game.asked.empty());

  // A failed refresh quietly answers the kept map; without a kept map the failure is the answer.
  game.set("race/track/" + upper + "/trackmap", base::fail(NO_RESPONSE));
  // Equal to the first answer in full, so unlike the catalog a map kept after a failed refresh
  // carries no warning.
  EXPECT_EQ(*load_lmu_track_map(upper, true, game.fetch()), *fresh);
  // This layout has no kept map, and the game's 19 points are one short of the minimum. The
  // failure is returned and no file is written.
  auto too_few = load_lmu_track_map(A, true, game.fetch());
  ASSERT_FALSE(too_few.ok());
  EXPECT_EQ(too_few.error(), "LMU has no usable geometry for this layout yet");
  EXPECT_FALSE(exists("map-" + A + ".json"));
}

#ifdef VELORIN_TEST_HOOKS  // the stand-in is reached through the port the test hooks read
// The game's routes take a layout id only as the game listed it, letter case included: the catalog keeps
// that spelling beside its lower-case keys, and a catalog kept from before it did is refreshed before the
// first map request needs it.
TEST_F(LmuContentTest, TrackMapAsksTheGameUnderTheListedId) {
  const std::string listed = "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678";
  const std::string layout = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
  // The map route exists only under the listed spelling, so a request with the lower-case id would
  // not find it.
  lmu_web_standin::LmuWebServer server(lmu_web_standin::routes_from_json(
      {{"/rest/sessions/getTracksAll", {{"body", json::array({track_record(listed, "Spa", "GP")}).dump()}}},
       {"/rest/sessions/getAllVehicles", {{"body", "[]"}}},
       {"/rest/race/track/" + listed + "/trackmap", {{"body", map_answer(0).dump()}}}},
      {}));
  platform::set_environment_variable("VELORIN_TEST_LMU_WEB_PORT", std::to_string(server.port()));
  const LmuFetch fetch = [](std::string_view path) { return lmu_rest_get(path); };

  // Built by the current code and then stripped of listedId, so the stored catalog differs from a
  // current one in that field alone.
  json earlier = *build_lmu_catalog(json::array({track_record(listed, "Spa", "GP")}), json::array());
  earlier["tracks"][0].erase("listedId");
  write_lmu_asset_json("catalog.json", earlier);
  // Without this a catalog in memory could be served and the file just written would not be read.
  lmu::reset_lmu_catalog_memory_for_tests();

  // Called with the lower-case id: the loader has to find listedId in the refreshed catalog and
  // use that spelling for the request.
  auto map = load_lmu_track_map(layout, false, fetch);
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ((*map)["key"], "lmu:" + layout);
  EXPECT_TRUE(exists("map-" + layout + ".json"));
  EXPECT_EQ((*lmu::read_lmu_asset_json("catalog.json"))["tracks"][0]["listedId"], listed);

  // The catalog is current now: a refresh of the map asks for the map alone.
  ASSERT_TRUE(load_lmu_track_map(layout, true, fetch).ok());
  platform::unset_environment_variable("VELORIN_TEST_LMU_WEB_PORT");
  // The first call accounts for both lists and one map request, the second for the last map
  // request alone.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/rest/sessions/getTracksAll", "/rest/sessions/getAllVehicles",
                                      "/rest/race/track/" + listed + "/trackmap", "/rest/race/track/" + listed + "/trackmap"}));
}
#endif

TEST_F(LmuContentTest, TrackMapUnusableFilesCountAsNone) {
  // Shifted by 5 against the stored maps, so a map from the game can be told from one read from
  // the file.
  game.set("race/track/" + A + "/trackmap", map_answer(5));
  const json good = *convert_lmu_track_map(A, map_answer(0));
  // Each entry copies the good map and breaks one thing. The last removes 5 of the 24 points,
  // leaving 19.
  const std::vector<std::pair<const char*, json>> unusable = {
      {"schema 2", [&] { json m = good; m["schema"] = 2; return m; }()},
      {"other source", [&] { json m = good; m["source"] = "other"; return m; }()},
      {"key in other letter case", [&] { json m = good; m["key"] = "lmu:" + std::string(40, 'A'); return m; }()},
      {"19 points", [&] { json m = good; m["points"].erase(m["points"].begin(), m["points"].begin() + 5); return m; }()},
  };
  for (const auto& [what, stored] : unusable) {
    write_lmu_asset_json("map-" + A + ".json", stored);
    game.asked.clear();
    auto map = load_lmu_track_map(A, false, game.fetch());
    ASSERT_TRUE(map.ok()) << what;
    EXPECT_EQ(game.asked.size(), 1u) << what;
    // The fetched map has replaced the unusable file, so the next load would not need the game.
    EXPECT_EQ(*lmu::read_lmu_asset_json("map-" + A + ".json"), *map) << what;
  }
  // A malformed pit list does not matter.
  json odd_pit = good;
  odd_pit["pit"] = "nonsense";
  write_lmu_asset_json("map-" + A + ".json", odd_pit);
  game.asked.clear();
  // Returned just as stored, malformed pit list included, without a request to the game.
  EXPECT_EQ(*load_lmu_track_map(A, false, game.fetch()), odd_pit);
  EXPECT_TRUE(game.asked.empty());
}

TEST_F(LmuContentTest, ResolutionByNameOrByMap) {
  // Spa fits B and C; B's map is the live one, C's is shifted by a metre.
  game.set("race/track/" + A + "/trackmap", map_answer(0));
  game.set("race/track/" + B + "/trackmap", map_answer(0));
  game.set("race/track/" + C + "/trackmap", map_answer(1));
  game.set("watch/trackmap", map_answer(0.3));
  std::optional<std::string> live = "SPA";
  // Reads live through a reference, so each case changes the track being driven by assigning to
  // it.
  const LmuLiveTrack live_track = [&] { return live; };

  struct Case {
    const char* what;
    std::string track;
    std::string chosen;  // empty: a failure
    std::string error;
    bool live_map_asked;
  };
  // A name that fits one layout settles the matter without the live map. With several fits, or
  // none, the live map is asked for.
  const std::vector<Case> cases = {
      {"one candidate", "sebring", A, "", false},
      {"two candidates, one map matches", "SPA", B, "", true},
      {"no candidate", "Monza", "", std::string(LMU_LAYOUT_NOT_UNIQUE), true},
  };
  for (const auto& c : cases) {
    live = c.track;
    // An earlier result is put in place first: success has to overwrite it, and a failure to find
    // a unique layout has to clear it.
    ASSERT_TRUE(lmu::set_resolved_lmu_layout("before", "x").ok());
    game.asked.clear();
    auto answer = resolve_lmu_track(c.track, game.fetch(), live_track);
    // Only the live map is looked for, because the other requests depend on which files earlier
    // cases have left behind.
    const bool asked_live = std::find(game.asked.begin(), game.asked.end(), "watch/trackmap") != game.asked.end();
    EXPECT_EQ(asked_live, c.live_map_asked) << c.what;
    const auto resolved = lmu::copy_resolved_lmu_layout();
    if (c.chosen.empty()) {
      ASSERT_FALSE(answer.ok()) << c.what;
      EXPECT_EQ(answer.error(), c.error) << c.what;
      EXPECT_FALSE(resolved.has_value()) << c.what;
    } else {
      ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
      EXPECT_EQ((*answer)["id"], c.chosen) << c.what;
      ASSERT_TRUE(resolved.has_value()) << c.what;
      // The track text is kept as the caller spelled it, "sebring", not as the catalog has it.
      EXPECT_EQ(resolved->track_text, c.track);
      EXPECT_EQ(resolved->layout_id, c.chosen);
      EXPECT_TRUE(exists("map-" + c.chosen + ".json")) << c.what;  // kept for the page's next request
    }
  }
  EXPECT_FALSE(exists("map-0000000000000000000000000000000000000000.json"));  // the live map is never kept
}

TEST_F(LmuContentTest, ResolutionFailuresThatKeepTheStoredLayout) {
  game.set("race/track/" + B + "/trackmap", map_answer(0));
  game.set("race/track/" + C + "/trackmap", map_answer(0));  // both match the live map
  game.set("watch/trackmap", map_answer(0));
  struct Case {
    const char* what;
    std::string track;
    std::optional<std::string> live;
    std::string error;
    bool cleared;
  };
  // A change of track says nothing against the stored layout, so it stays, while a result that is
  // not unique clears it. The game has no answer for Sebring's own map in this test, and the
  // change of track is still the error reported.
  const std::vector<Case> cases = {
      {"the game left the track", "Sebring", std::nullopt, "Track changed while resolving its map", false},
      {"another track now", "Sebring", "Spa", "Track changed while resolving its map", false},
      {"two maps match", "Spa", "Spa", std::string(LMU_LAYOUT_NOT_UNIQUE), true},
  };
  for (const auto& c : cases) {
    // Set anew for each case, as a case that clears the layout would leave nothing for the next
    // one to keep.
    ASSERT_TRUE(lmu::set_resolved_lmu_layout("before", "x").ok());
    auto answer = resolve_lmu_track(c.track, game.fetch(), [&] { return c.live; });
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
    EXPECT_EQ(!lmu::copy_resolved_lmu_layout().has_value(), c.cleared) << c.what;
  }

  // No catalog at all, and a live map that cannot be converted: their own texts, the layout kept.
  lmu::reset_lmu_catalog_memory_for_tests();
  fs::remove(lmu::lmu_assets_dir() / "catalog.json");
  ASSERT_TRUE(lmu::set_resolved_lmu_layout("before", "x").ok());
  FakeGame stopped;
  auto no_catalog = resolve_lmu_track("Spa", stopped.fetch(), [] { return std::optional<std::string>("Spa"); });
  EXPECT_EQ(no_catalog.error(), NO_RESPONSE);
  game.set("watch/trackmap", map_answer(0, 19));
  // This game still answers the two lists, so the catalog loads and the failure comes from the
  // live map, which is one point short.
  auto no_geometry = resolve_lmu_track("Spa", game.fetch(), [] { return std::optional<std::string>("Spa"); });
  EXPECT_EQ(no_geometry.error(), "LMU has no usable geometry for this layout yet");
  // One check covers both failures, since the layout was set before the first of them and not
  // touched in between.
  EXPECT_TRUE(lmu::copy_resolved_lmu_layout().has_value());
}

}  // namespace
}  // namespace velorin::lmu_assets
