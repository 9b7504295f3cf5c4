/*
 * Checks that the built-in track index gives the same folder addresses as the JSON data file in
 * the source tree. The comparison runs both ways: each row of the file must be answered, and ids
 * without a row must not be. Further tests pin a few rows by hand and look up one id from several
 * threads at once.
 */
#include "track_assets/bundled_track_index.h"

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/hosts.h"
#include "support/test_env.h"

namespace velorin::track_assets {
namespace {

std::map<std::string, std::string> index_file_rows() {
  std::ifstream file(testing::source_dir() / "data" / "iracing-track-folders.json");
  std::map<std::string, std::string> rows;
  const auto parsed = nlohmann::json::parse(file);
  for (const auto& [key, value] : parsed.items()) rows[key] = value.get<std::string>();
  return rows;
}

std::string on_asset_host(const std::string& path) { return "https://" + std::string(net::MEMBER_ASSETS_HOST) + path; }

TEST(BundledTrackIndex, ConcurrentFirstLookupsShareOneParse) {
  // The vector has its full size before any thread starts, so each thread writes to its own slot
  // without a lock. Equal data() addresses mean every lookup saw the same stored text.
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = bundled_track_folder_url(101)->data(); });
  for (auto& thread : threads) thread.join();
  for (const char* address : seen) EXPECT_EQ(address, seen.front());
  EXPECT_EQ(bundled_track_folder_url(101)->data(), seen.front());  // later lookups answer the same text
}

TEST(BundledTrackIndex, HoldsExactlyTheRowsOfTheDataFile) {
  const auto rows = index_file_rows();
  for (const auto& [key, url] : rows) {
    const auto answer = bundled_track_folder_url(std::stoll(key));
    ASSERT_TRUE(answer) << key;
    const auto path = url.substr(url.find('/', std::string("https://").size()));
    EXPECT_EQ(*answer, on_asset_host(path)) << key;
    EXPECT_EQ(answer->back(), '/');
  }
  for (std::int64_t id = -700; id <= 1200; ++id) {
    if (!rows.contains(std::to_string(id))) {
      EXPECT_FALSE(bundled_track_folder_url(id)) << id;
    }
  }
}

TEST(BundledTrackIndex, TellingRows) {
  const std::vector<std::pair<std::int64_t, std::string>> found = {
      {8, "/public/track-maps/tracks_summit/8-summit-jefferson/"},
      {11, "/public/track-maps/tracks_stafford/11-stafford-oval/"},
      {95, "/public/track-maps/tracks_sebring/95-sebring-international/"},
      {101, "/public/track-maps/tracks_bristol/101-bristol/"},
      {563, "/public/track-maps/tracks_sonoma/563-sonoma-2025-irl05/"},
      {585, "/public/track-maps/tracks_barber/585-barber-2026/"},
  };
  for (const auto& [id, path] : found) EXPECT_EQ(bundled_track_folder_url(id), on_asset_host(path)) << id;
  // Covers neighbours of known ids, a known id negated and both ends of the integer range.
  for (std::int64_t id : std::vector<std::int64_t>{0, 1, 7, 10, 25, 586, -101, INT64_MIN, INT64_MAX}) EXPECT_FALSE(bundled_track_folder_url(id)) << id;
}

}  // namespace
}  // namespace velorin::track_assets
