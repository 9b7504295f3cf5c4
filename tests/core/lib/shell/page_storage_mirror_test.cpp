#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "lib/shell/page_storage_mirror.h"
#include "lib/shell/shell_registration.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

TEST(PageStorageMirror, WhatIsWrittenIsReadBackNewestFirstAndRemovalsStay) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  EXPECT_TRUE(read_page_storage_mirror(folder).empty());  // no folder yet

  const std::string notebook = "{\"notes\":[\"line one\\nline two\"]}\n\r\t=-\n";
  const std::vector<PageStorageEntry> writes = {
      {"velorin.units.v1", "imperial"},
      {"velorin.corner-notes.v1", notebook},
      {"velorin.notes.mazda mx 5 cup__caf\xC3\xA9 circuit", "brake at the 100 board"},
      {"velorin.customWheelImage", "data:image/png;base64,AAAA"},
      {"velorin.units.v1", "metric"},
      {"velorin.customWheelImage", std::nullopt},
      {"velorin.uiDensity", ""},
  };
  for (const auto& entry : writes) ASSERT_TRUE(write_page_storage_entry(folder, entry)) << entry.key;

  const auto read = read_page_storage_mirror(folder);
  ASSERT_EQ(read.size(), 5u);
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"velorin.corner-notes.v1", notebook},
      {"velorin.customWheelImage", std::nullopt},
      {"velorin.notes.mazda mx 5 cup__caf\xC3\xA9 circuit", "brake at the 100 board"},
      {"velorin.uiDensity", ""},
      {"velorin.units.v1", "metric"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read[i].key, expected[i].first);
    EXPECT_EQ(read[i].value, expected[i].second) << read[i].key;
  }
  EXPECT_EQ(files_in(folder).size(), 5u);  // one file a key, no temporaries left
}

TEST(PageStorageMirror, RefusesKeysAndValuesOutOfFormAndSkipsFilesThatDoNotRead) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  const struct {
    const char* name;
    PageStorageEntry entry;
  } refused[] = {
      {"the prefix alone", {"velorin.", "1"}},
      {"another prefix", {"other.units", "1"}},
      {"a line break in the key", {"velorin.a\nb", "1"}},
      {"a key that is not UTF-8", {"velorin.\xFF", "1"}},
      {"a key over the limit", {"velorin." + std::string(PAGE_STORAGE_KEY_CHARS, 'k'), "1"}},
      {"a value over the limit", {"velorin.customWheelImage", std::string(PAGE_STORAGE_VALUE_LIMIT + 1, 'x')}},
  };
  for (const auto& c : refused) EXPECT_FALSE(write_page_storage_entry(folder, c.entry)) << c.name;

  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.lockWidgets", "0"}));
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.alerts", "1"}));
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.perCarWidgets", "1"}));
  // A write a crash cut short, a file that was cut, and a file whose name belongs to another key.
  const auto files = files_in(folder);
  std::ofstream(folder / "0123.entry.99.tmp") << "velorin-page-storage 1\nvelorin.alerts\n=0";
  for (const auto& file : files) {
    const std::string text = testing::read_file(file);
    if (text.find("velorin.alerts") != std::string::npos) std::ofstream(file, std::ios::trunc) << "velorin-page-stor";
    if (text.find("velorin.perCarWidgets") != std::string::npos) {
      std::ofstream(file, std::ios::trunc) << "velorin-page-storage 1\nvelorin.lockWidgets\n=1";
    }
  }
  const auto read = read_page_storage_mirror(folder);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].key, "velorin.lockWidgets");
  EXPECT_EQ(read[0].value, "0");
  EXPECT_FALSE(fs::exists(folder / "0123.entry.99.tmp"));
}

TEST(PageStorageMirror, TheStartScriptHandsTheEntriesToTheAppOriginOnly) {
  const std::string script = page_storage_start_script(
      {{"velorin.corner-notes.v1", "{\"a\":\"</script>\\u2028\"}"}, {"velorin.customWheelImage", std::nullopt}}, "run-7");
  EXPECT_TRUE(script.starts_with("if (location.protocol + '//' + location.host === \"velorin://app\") {\n"));
  const std::string prefix = "window.__velorinStorageMirror = ";
  const auto start = script.find(prefix) + prefix.size();
  const auto end = script.rfind(";\n}");
  const Json mirror = Json::parse(script.substr(start, end - start));
  EXPECT_EQ(mirror, (Json{{"run", "run-7"},
                          {"entries", Json::array({Json::array({"velorin.corner-notes.v1", "{\"a\":\"</script>\\u2028\"}"}),
                                                   Json::array({"velorin.customWheelImage", nullptr})})}}));
}

TEST(PageStorageMirror, ThePagesWriteThroughTheirCommand) {
  testing::ScopedAppData data;
  Dispatcher dispatcher({2, 2});
  register_shell_commands(dispatcher);
  auto ask = [&](Json arguments) {
    std::promise<base::Result<Json>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.invoke({"mirror_page_storage", std::move(arguments), "main", nullptr},
                                  [&](base::Result<Json> result) { answer.set_value(std::move(result)); }));
    return future.get();
  };
  auto kept = ask({{"key", "velorin.hotkeys"}, {"value", "{\"all\":\"Ctrl+K\"}"}, {"present", true}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, Json(nullptr));
  ASSERT_TRUE(ask({{"key", "velorin.inputWheelStyle"}, {"value", "ignored"}, {"present", false}}));
  EXPECT_EQ(ask({{"key", "velorin."}, {"value", ""}, {"present", true}}).error(), "Not a page storage key: velorin.");

  const auto read = read_page_storage_mirror(page_storage_mirror_dir());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].key, "velorin.hotkeys");
  EXPECT_EQ(read[0].value, "{\"all\":\"Ctrl+K\"}");
  EXPECT_EQ(read[1].key, "velorin.inputWheelStyle");
  EXPECT_EQ(read[1].value, std::nullopt);
}

}  // namespace
}  // namespace velorin
