/*
 * Checks how LMU track and car names are looked up in a catalog, how the stored catalog file is
 * read, judged and remembered, and how track maps and JSON texts are compared and cleaned. A
 * lookup collects the entries with a matching alias; when several tracks match, a separately
 * stored pair of track text and layout id decides between them. The catalog and that pair outlive
 * a single call, so the fixture clears both before and after each test. File tests work on the
 * assets folder, and the retry delay is driven by a fake clock.
 */
#include "lmu/lmu_resolved_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lmu/lmu_catalog.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

namespace velorin::lmu {
namespace {

using json = nlohmann::json;

// Needs at least one alias, because the last one also serves as the name.
json track(const char* id, std::vector<std::string> aliases) {
  return {{"aliases", aliases}, {"id", id}, {"key", std::string("lmu:") + id}, {"name", aliases.back()}};
}

// Cars carry no "id", which is why ids() falls back to the key.
json car(const char* key, std::vector<std::string> aliases) { return {{"aliases", aliases}, {"key", key}, {"name", key}}; }

// Holds deliberate clashes and damage. "Spa" and "spa" differ only in case, and two cars share
// "GT". The last three tracks are a bare text, an entry whose aliases are a number, and one whose
// alias list mixes a number with a text; a search has to pass over the unusable parts without
// failing.
json sample_catalog() {
  return {{"cached", false},
          {"schema", 1},
          {"tracks",
           {track("aa", {"Sebring", "Sebring International"}), track("bb", {"Spa", "Spa 24h"}),
            track("cc", {"spa", "Spa Endurance"}), json("not an entry"), json{{"aliases", 3}}, json{{"aliases", {1, "x"}}, {"id", "dd"}}}},
          {"cars",
           {car("lmu:car:one", {"Car One"}), car("lmu:car:gt", {"GT"}), car("lmu:car:gt2", {"GT"}),
            car("lmu:car:caf\xC3\xA9", {"Caf\xC3\xA9"})}}};
}

class LmuCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_lmu_catalog_memory_for_tests();
    clear_resolved_lmu_layout();
  }
  void TearDown() override {
    reset_lmu_catalog_memory_for_tests();
    clear_resolved_lmu_layout();
  }
  // Only writes the file and does not notify the catalog code, so the retry delay stays visible to
  // the tests. Binary mode keeps the file at exactly text.size() bytes, which the size limit test
  // depends on.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(lmu_assets_dir());
    std::ofstream(lmu_assets_dir() / name, std::ios::binary) << text;
  }
  testing::ScopedAppData app_data;
};

std::vector<std::string> ids(const std::vector<json>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.contains("id") ? entry["id"].get<std::string>() : entry["key"].get<std::string>());
  return out;
}

TEST_F(LmuCatalogTest, FindsEntriesByAlias) {
  const json catalog = sample_catalog();
  using C = AliasComparison;
  EXPECT_EQ(ids(find_lmu_catalog_entries(catalog, "tracks", "SEBRING", C::ascii_case_ignored)), std::vector<std::string>{"aa"});
  // Both matches come back in catalog order. The extra parentheses keep the comma inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(ids(find_lmu_catalog_entries(catalog, "tracks", "SPA", C::ascii_case_ignored)), (std::vector<std::string>{"bb", "cc"}));
  EXPECT_EQ(ids(find_lmu_catalog_entries(catalog, "tracks", "Spa", C::exact)), std::vector<std::string>{"bb"});
  // Spaces are not trimmed: a trailing one is enough to miss.
  EXPECT_TRUE(find_lmu_catalog_entries(catalog, "tracks", "Spa ", C::ascii_case_ignored).empty());
  // The number in front of "x" in the same alias list is skipped and does not disqualify the
  // entry.
  EXPECT_EQ(ids(find_lmu_catalog_entries(catalog, "tracks", "X", C::ascii_case_ignored)), std::vector<std::string>{"dd"});
  EXPECT_TRUE(find_lmu_catalog_entries(catalog, "tracks", "1", C::exact).empty());  // only text aliases match
  // The alias "x" belongs to a track, so a search among the cars must not find it.
  EXPECT_EQ(ids(find_lmu_catalog_entries(catalog, "cars", "x", C::ascii_case_ignored)), std::vector<std::string>{});
  EXPECT_TRUE(find_lmu_catalog_entries(catalog, "cars", "car one", C::exact).empty());
  // Non-ASCII letters must be identical even when ASCII case is ignored.
  EXPECT_TRUE(find_lmu_catalog_entries(catalog, "cars", "CAF\xC3\x89", C::ascii_case_ignored).empty());
  // A section or a catalog of the wrong JSON type gives an empty result, not an exception.
  EXPECT_TRUE(find_lmu_catalog_entries(json{{"tracks", 5}}, "tracks", "Spa", C::exact).empty());
  EXPECT_TRUE(find_lmu_catalog_entries(json::array(), "tracks", "Spa", C::exact).empty());
}

TEST_F(LmuCatalogTest, LookupUsesTheResolvedLayoutOnlyAmongSeveral) {
  replace_lmu_catalog_memory(sample_catalog());
  // "-" stands for no track chosen.
  auto track_id = [](const LmuCatalogMatch& match) { return match.track ? (*match.track)["id"].get<std::string>() : "-"; };
  EXPECT_EQ(track_id(lookup_lmu_catalog_track("sebring", "")), "aa");
  // bb and cc both match when case is ignored, and with no stored pair neither is preferred.
  EXPECT_EQ(track_id(lookup_lmu_catalog_track("Spa", "")), "-");
  ASSERT_TRUE(set_resolved_lmu_layout("Spa", "cc").ok());
  EXPECT_EQ(track_id(lookup_lmu_catalog_track("Spa", "")), "cc");
  EXPECT_EQ(track_id(lookup_lmu_catalog_track("SPA", "")), "-");  // the pair names its text byte for byte
  ASSERT_TRUE(set_resolved_lmu_layout("SPA", "cc").ok());
  // Setting a pair replaces the earlier one. Had the pair for "Spa" been kept beside the new one,
  // this would still give cc.
  EXPECT_EQ(track_id(lookup_lmu_catalog_track("Spa", "")), "-");
  ASSERT_TRUE(set_resolved_lmu_layout("Sebring", "bb").ok());
  EXPECT_EQ(track_id(lookup_lmu_catalog_track("Sebring", "")), "aa");  // one candidate wins over the pair
  clear_resolved_lmu_layout();
  EXPECT_FALSE(copy_resolved_lmu_layout());

  EXPECT_EQ((*lookup_lmu_catalog_track("", "Car One").car)["key"], "lmu:car:one");
  EXPECT_FALSE(lookup_lmu_catalog_track("", "GT").car);  // two cars share the alias
  // Cars are compared exactly, unlike tracks, where "sebring" found "Sebring" above.
  EXPECT_FALSE(lookup_lmu_catalog_track("", "car one").car);
}

TEST_F(LmuCatalogTest, StoredCatalogIsReadOnceAndRetriedAfterFiveSeconds) {
  // Has to exist before the first read, so that the failed attempt and the retry are measured on
  // the same clock.
  testing::FakeClock clock;
  EXPECT_FALSE(read_cached_lmu_catalog());
  write("catalog.json", sample_catalog().dump());
  EXPECT_FALSE(read_cached_lmu_catalog());  // missing a moment ago: not read again yet
  // Exactly 5000 ms after the miss is already enough for a new attempt.
  clock.advance(std::chrono::milliseconds(5000));
  const LmuCatalog first = read_cached_lmu_catalog();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["tracks"].size(), 6u);
  // With the file gone, the next read can only succeed from memory.
  std::filesystem::remove(lmu_assets_dir() / "catalog.json");
  EXPECT_EQ(read_cached_lmu_catalog(), first);  // the same shared value, not a new copy
  replace_lmu_catalog_memory(json{{"schema", 1}, {"tracks", json::array()}, {"cars", json::array()}});
  EXPECT_TRUE((*first)["tracks"].size() == 6u);  // a value handed out never changes
  EXPECT_TRUE((*read_cached_lmu_catalog())["tracks"].empty());
}

TEST_F(LmuCatalogTest, WhatCountsAsAStoredCatalog) {
  struct Case {
    const char* name;
    std::string text;
    bool counts;
  };
  // The schema must be the integer 1; 1.0 is parsed as a floating-point number and refused. The
  // depth limit is 256 levels with the outer object counted: 1 + 255 brackets pass and 1 + 256 do
  // not. In the last case an escaped quote comes before unbalanced brackets, which are part of a
  // text and must not count as nesting.
  const Case cases[] = {
      {"minimal", R"({"schema":1,"tracks":[],"cars":[]})", true},
      {"schema 1.0", R"({"schema":1.0,"tracks":[],"cars":[]})", false},
      {"schema 2", R"({"schema":2,"tracks":[],"cars":[]})", false},
      {"cars missing", R"({"schema":1,"tracks":[]})", false},
      {"tracks not a list", R"({"schema":1,"tracks":{},"cars":[]})", false},
      {"not JSON", R"({"schema":1,"tracks":[],)", false},
      {"a list", "[1]", false},
      {"deep nesting", std::string(1'000'000, '[') + std::string(1'000'000, ']'), false},
      {"257 levels", R"({"schema":1,"tracks":[],"cars":[],"x":)" + std::string(256, '[') + std::string(256, ']') + "}", false},
      {"256 levels", R"({"schema":1,"tracks":[],"cars":[],"x":)" + std::string(255, '[') + std::string(255, ']') + "}", true},
      {"brackets inside texts", R"({"schema":1,"tracks":["\"[[[[["],"cars":[]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a catalog accepted by an earlier case would answer from memory, and a refused
    // one would delay the next read.
    reset_lmu_catalog_memory_for_tests();
    write("catalog.json", c.text);
    EXPECT_EQ(read_cached_lmu_catalog() != nullptr, c.counts);
  }
}

TEST_F(LmuCatalogTest, FileSizeLimit) {
  const std::string head = R"({"schema":1,"tracks":[],"cars":[],"pad":")";
  const std::string tail = "\"}";
  // The padding fills the file up to the limit exactly, and a file of that size is still accepted.
  std::string text = head + std::string(LMU_ASSET_FILE_LIMIT - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(text.size(), 4'000'000u);
  write("catalog.json", text);
  EXPECT_TRUE(read_lmu_asset_json("catalog.json"));
  // The extra byte goes inside the padding text, so the JSON stays valid and only the size can
  // cause the refusal.
  text.insert(head.size(), "x");
  write("catalog.json", text);
  EXPECT_FALSE(read_lmu_asset_json("catalog.json"));
  EXPECT_FALSE(read_lmu_asset_json("missing.json"));
}

// Point i lies at (10i, dy, -3i), except that point 4 takes dz_at_4 as its z value, not as an
// offset. Passing -12.0 therefore puts it on the regular line, since -3 * 4 = -12.
json map_of(int points, double dz_at_4 = 0, double dy = 0) {
  json list = json::array();
  for (int i = 0; i < points; ++i) list.push_back({i * 10.0, dy, i == 4 ? dz_at_4 : -i * 3.0});
  return {{"points", list}, {"pit", json::array()}, {"key", "lmu:x"}};
}

TEST(LmuMaps, MatchWithinHalfAMetre) {
  const json map = map_of(20, -12.0);
  EXPECT_TRUE(lmu_maps_match(map, map));
  // A gap of exactly 0.5 is already too much, while the 0.49 below still matches.
  EXPECT_FALSE(lmu_maps_match(map, map_of(20, -12.5)));
  EXPECT_TRUE(lmu_maps_match(map, map_of(20, -12.49)));
  EXPECT_TRUE(lmu_maps_match(map, map_of(20, -12.0, 40.0)));  // y ignored
  // The pit line and the key take no part in the comparison; only the points do.
  json other_pit = map;
  other_pit["pit"] = json::array({json::array({1, 2, 3})});
  other_pit["key"] = "lmu:placeholder";
  EXPECT_TRUE(lmu_maps_match(map, other_pit));
  EXPECT_FALSE(lmu_maps_match(map, map_of(21, -12.0)));
  // Identical maps still fail with 19 points, whereas 20 are enough above.
  EXPECT_FALSE(lmu_maps_match(map_of(19), map_of(19)));
  // A damaged map is compared with itself, so the refusal comes from the malformed point and not
  // from a difference. First a point lacks its third coordinate, then a coordinate is a text.
  json bad = map;
  bad["points"][3] = json::array({1, 2});
  EXPECT_FALSE(lmu_maps_match(bad, bad));
  bad = map;
  bad["points"][3][2] = "1";
  EXPECT_FALSE(lmu_maps_match(bad, bad));
  EXPECT_FALSE(lmu_maps_match(json::object(), json::object()));
}

TEST(LmuCatalogText, SanitizedJsonText) {
  // The line break is removed, not replaced by a space. Values that are not texts give an empty
  // string, and long ones are cut to 200 characters.
  EXPECT_EQ(sanitized_json_text(json{{"id", "ab\ncd"}}, "id"), "abcd");
  EXPECT_EQ(sanitized_json_text(json{{"id", 5}}, "id"), "");
  EXPECT_EQ(sanitized_json_text(json{{"id", std::string(300, 'a')}}, "id"), std::string(200, 'a'));
  EXPECT_EQ(sanitized_json_text(json::array(), "id"), "");
}

}  // namespace
}  // namespace velorin::lmu
