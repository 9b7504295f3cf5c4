/*
 * Checks how LMU asset files are serialized, written and read back. The tests write through
 * write_lmu_asset_json, or place raw text with the fixture's put, and then look at the folder, the
 * file's bytes and what read_lmu_asset_json returns. Writer and reader share one size limit, and a
 * write that fails or is refused leaves the folder as it was, without throwing.
 */
#include "lmu_assets/lmu_asset_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lmu/lmu_catalog.h"
#include "support/test_env.h"

namespace velorin::lmu_assets {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so app_data is set up before the test body runs and
// released after it.
class LmuAssetFilesTest : public ::testing::Test {
 protected:
  // Lists every entry, so a temporary file left behind makes the comparison fail. Sorting is
  // needed because directory iteration has no guaranteed order.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(lmu::lmu_assets_dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string file_text(const std::string& name) const { return testing::read_file(lmu::lmu_assets_dir() / name); }
  // Goes around the writer, so a test can place content the writer would refuse. Binary mode keeps
  // byte counts exact on Windows, and the temporary stream closes at the end of the statement,
  // before anything reads the file.
  void put(const std::string& name, const std::string& text) const {
    fs::create_directories(lmu::lmu_assets_dir());
    std::ofstream(lmu::lmu_assets_dir() / name, std::ios::binary) << text;
  }
  testing::ScopedAppData app_data;
};

TEST(LmuAssetJson, CompactSortedWithTheLmuNumberForm) {
  const json value = json::parse(R"({"z":[1,-2,12.0,0.1,1e20,1e-7,18446744073709551615],"a":{"y":true,"b":null},"m":"x\"\u0001é"})");
  EXPECT_EQ(serialize_lmu_asset_json(value),
            "{\"a\":{\"b\":null,\"y\":true},\"m\":\"x\\\"\\u0001\xC3\xA9\","
            "\"z\":[1,-2,12.0,0.1,1e20,1e-7,18446744073709551615]}");
  // Invalid UTF-8 in a text is replaced, not refused.
  EXPECT_EQ(serialize_lmu_asset_json(json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

// The second write replaces the first and does not merge with it: key "b" is gone afterwards.
TEST_F(LmuAssetFilesTest, WritesReplaceAndLeaveNoTemporaryFile) {
  write_lmu_asset_json("catalog.json", json{{"schema", 1}, {"b", 2.5}});
  write_lmu_asset_json("catalog.json", json{{"schema", 1}, {"a", 1}});
  EXPECT_EQ(folder_names(), std::vector<std::string>{"catalog.json"});
  EXPECT_EQ(file_text("catalog.json"), R"({"a":1,"schema":1})");
  EXPECT_EQ(lmu::read_lmu_asset_json("catalog.json"), (json{{"a", 1}, {"schema", 1}}));
}

TEST_F(LmuAssetFilesTest, RefusesWhatTheReaderCouldNotReadBack) {
  put("map.json", "[1]");
  // Exactly the limit is written; one byte more is not, and the older file stays.
  const std::string at_limit(lmu::LMU_ASSET_FILE_LIMIT - 2, 'x');
  // The two quotes around the text bring LMU_ASSET_FILE_LIMIT - 2 characters to exactly the limit.
  write_lmu_asset_json("map.json", json(at_limit));
  EXPECT_EQ(fs::file_size(lmu::lmu_assets_dir() / "map.json"), lmu::LMU_ASSET_FILE_LIMIT);
  EXPECT_EQ(lmu::read_lmu_asset_json("map.json"), json(at_limit));
  write_lmu_asset_json("map.json", json(at_limit + "x"));
  EXPECT_EQ(fs::file_size(lmu::lmu_assets_dir() / "map.json"), lmu::LMU_ASSET_FILE_LIMIT);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"map.json"});
  // The refusal raises no exception; the warning in the log is where it can be seen.
  EXPECT_NE(testing::read_file(app_data.logs() / "velorin.log").find("[WARN] The LMU asset file map.json was not written"),
            std::string::npos);
}

TEST_F(LmuAssetFilesTest, AFailedWriteKeepsTheOlderFile) {
  put("catalog.json", "old");
  // A folder where the file should be makes the rename fail; the temporary file still goes.
  fs::create_directories(lmu::lmu_assets_dir() / "blocked.json" / "inside");
  write_lmu_asset_json("blocked.json", json::array());
  // The blocked write has to leave just the two entries that were there before it.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"blocked.json", "catalog.json"}));
  EXPECT_TRUE(fs::is_directory(lmu::lmu_assets_dir() / "blocked.json"));
  // The folder cannot be made: nothing is written and nothing is thrown.
  fs::remove_all(lmu::lmu_assets_dir());
  std::ofstream(lmu::lmu_assets_dir()) << "a file in the folder's place";
  write_lmu_asset_json("catalog.json", json::array());
  EXPECT_TRUE(fs::is_regular_file(lmu::lmu_assets_dir()));
}

TEST_F(LmuAssetFilesTest, ReaderLimitsAndDepth) {
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // The brackets count towards the size: 1 + 3,999,998 + 1 = 4,000,000 bytes. The row with
  // 1,000,000 levels is 2,000,000 bytes long, well under the limit, so its depth is what gets it
  // refused.
  const std::vector<Case> cases = {
      {"exactly 4,000,000 bytes", "[" + std::string(lmu::LMU_ASSET_FILE_LIMIT - 2, ' ') + "]", true},
      {"4,000,001 bytes", "[" + std::string(lmu::LMU_ASSET_FILE_LIMIT - 1, ' ') + "]", false},
      {"not JSON", "{\"a\":", false},
      {"trailing text", "[] x", false},
      {"256 levels", std::string(256, '[') + std::string(256, ']'), true},
      {"1,000,000 levels", std::string(1'000'000, '[') + std::string(1'000'000, ']'), false},
  };
  for (const auto& c : cases) {
    put("case.json", c.text);
    EXPECT_EQ(lmu::read_lmu_asset_json("case.json").has_value(), c.read) << c.what;
  }
  // A missing file gives the same empty result as an unreadable one, so callers cannot tell the
  // two apart by it.
  EXPECT_FALSE(lmu::read_lmu_asset_json("missing.json").has_value());
}

}  // namespace
}  // namespace velorin::lmu_assets
