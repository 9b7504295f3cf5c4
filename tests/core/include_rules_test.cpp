// Every #include under src/ against the folder table of docs/layout.md.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// These folders share one row of allowances, built in allowed_below instead of standing in its
// table. The list does not contain itself as an allowance, so one reader may not include another:
// irsdk/ asking for lmu/ is a fault. Adding a name here also opens that folder to lib/.
const std::set<std::string> READERS = {"irsdk",       "lmu",       "overlay_games", "lmu_assets",
                                       "track_assets", "lap_files", "app_updates"};

// The folders each folder may include besides itself.
std::set<std::string> allowed_below(const std::string& folder) {
  // "config" appears as a grant but has no row, because it stands for the directory outside src/
  // that include_fault recognises by its path.
  static const std::map<std::string, std::set<std::string>> table = {
      {"base", {}},
      {"platform", {"base"}},
      {"logging", {"base", "platform"}},
      {"desktop", {"base", "logging", "platform", "config"}},
      {"game_data", {"base", "platform"}},  // running-game detection reads the process list
      {"net", {"base", "platform", "logging", "config"}},
  };
  // A row found here is final, so a folder listed both in the table and in READERS would never get
  // the reader allowances.
  if (auto row = table.find(folder); row != table.end()) return row->second;
  std::set<std::string> reader = {"game_data", "net", "platform", "logging", "base"};
  // This grant runs one way: lmu_assets/ may include lmu/, but lmu/ gets no entry for lmu_assets/,
  // which prevents a cycle between them.
  if (folder == "overlay_games" || folder == "lmu_assets") reader.insert("lmu");
  if (READERS.count(folder)) return reader;
  // lib sits on top and appears in nobody's allowances, so no other folder may include it. Its own
  // name is not needed here, since include_fault settles includes within one folder before asking.
  if (folder == "lib") {
    std::set<std::string> everything = {"base", "platform", "logging", "desktop", "game_data", "net", "config"};
    everything.insert(READERS.begin(), READERS.end());
    return everything;
  }
  // A folder without a rule may include only itself, so a new folder under src/ fails on its first
  // include of another folder until it gets a row.
  return {};
}

// Without a slash, find gives npos and the whole string comes back, so a file directly under src/
// counts as a folder of its own name.
std::string first_component(const std::string& path) { return path.substr(0, path.find('/')); }

// Why `file` (a path under src/) may not include `target` as written, or "" when it may.
std::string include_fault(const std::string& file, const std::string& target, bool angled) {
  const std::string folder = first_component(file);
  const bool in_qt = file.rfind("desktop/qt/", 0) == 0;
  if (angled) {
    // A slash or a dot marks a header as foreign to base/: <string> passes and <nlohmann/json.hpp>
    // does not, but neither would <math.h>.
    if (folder == "base" && (target.find('/') != std::string::npos || target.find('.') != std::string::npos))
      return "base/ takes the standard library only";
    if (!in_qt && (target.rfind("Q", 0) == 0 || target.rfind("qt", 0) == 0)) return "only desktop/qt includes Qt";
    // Angled includes end here; the folder table judges quoted ones only.
    return "";
  }
  if (target.find('/') == std::string::npos) return "";  // a header beside the file
  std::string included = first_component(target);
  if (included == "..") {  // config data: ../../config/<file>.inc
    // "../../config/grant.inc" starts with "..", so it is renamed to the name the table can grant.
    // Another climbing path keeps "..", which no row holds, and is refused.
    included = target.find("config/") != std::string::npos ? "config" : "..";
  }
  if (included == folder) {
    // rfind from position 0 is a prefix test. lib/shell/tray.cpp may not include
    // lib/program/setup.h, while lib/program/entry.cpp may.
    if (target.rfind("lib/program/", 0) == 0 && file.rfind("lib/program/", 0) != 0)
      return "nothing outside lib/program includes it";
    return "";
  }
  if (allowed_below(folder).count(included)) return "";
  return folder + "/ may not include " + included + "/";
}

std::vector<std::string> faults_in_tree(const fs::path& src) {
  // Group 1 is the opening bracket or quote, group 2 the path. The anchor at the line start leaves
  // out an include behind //.
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> faults;
  // A missing src/ throws here, so a wrong path cannot pass as a tree without faults.
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp" && extension != ".inc") continue;
    // generic_string gives forward slashes on Windows too, which the prefix tests in include_fault
    // rely on.
    const std::string file = fs::relative(entry.path(), src).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string fault = include_fault(file, match[2], match[1] == "<");
      if (!fault.empty()) faults.push_back(file + ":" + std::to_string(number) + ": " + line + " (" + fault + ")");
    }
  }
  return faults;
}

TEST(IncludeRules, TableOfCases) {
  struct Case {
    const char* file;
    const char* target;
    bool angled;
    bool allowed;
  };
  const Case cases[] = {
      {"base/text.cpp", "string", true, true},
      {"base/text.cpp", "nlohmann/json.hpp", true, false},
      {"base/text.cpp", "platform/threads.h", false, false},
      {"platform/posix/threads.cpp", "base/result.h", false, true},
      {"platform/posix/threads.cpp", "logging/log.h", false, false},
      {"logging/log.cpp", "platform/environment.h", false, true},
      {"desktop/grant.cpp", "../../config/grant.inc", false, true},
      {"desktop/app.h", "lib/commands/dispatcher.h", false, false},
      {"desktop/app.h", "QString", true, false},
      {"desktop/qt/qt_app.cpp", "QWebEngineView", true, true},
      {"game_data/telemetry_json.cpp", "lmu/lmu_status.h", false, false},
      {"irsdk/full_reader.cpp", "game_data/telemetry_snapshot.h", false, true},
      {"irsdk/full_reader.cpp", "desktop/app.h", false, false},
      {"irsdk/full_reader.cpp", "lib/telemetry/telemetry_state.h", false, false},
      {"irsdk/full_reader.cpp", "lmu/lmu_snapshot.h", false, false},
      {"overlay_games/game_feed.cpp", "lmu/lmu_snapshot.h", false, true},
      {"overlay_games/game_feed.cpp", "irsdk/full_reader.h", false, false},
      {"lmu_assets/catalog.cpp", "lmu/lmu_status.h", false, true},
      {"lmu/lmu_monitor.cpp", "lmu_assets/catalog.h", false, false},
      {"lib/shell/tray.cpp", "desktop/app.h", false, true},
      {"lib/shell/tray.cpp", "lib/program/setup.h", false, false},
      {"lib/program/entry.cpp", "lib/program/setup.h", false, true},
      {"lib/widgets/widget_windows.cpp", "QWindow", true, false},
  };
  for (const auto& c : cases) {
    // Only whether a reason is given is compared, so the wording of a fault can change freely.
    EXPECT_EQ(include_fault(c.file, c.target, c.angled).empty(), c.allowed) << c.file << " -> " << c.target;
  }
}

TEST(IncludeRules, EveryIncludeOfTheTreeKeepsTheTable) {
  const char* source_dir = std::getenv("VELORIN_SOURCE_DIR");
  // The assertion leaves the test before a null pointer could reach fs::path.
  ASSERT_NE(source_dir, nullptr) << "VELORIN_SOURCE_DIR names the checkout";
  const auto faults = faults_in_tree(fs::path(source_dir) / "src");
  std::string listing;
  for (const auto& fault : faults) listing += fault + "\n";
  EXPECT_TRUE(faults.empty()) << listing;
}

}  // namespace
