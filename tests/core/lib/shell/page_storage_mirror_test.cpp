#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app_updates/sha256.h"
#include "lib/shell/page_storage_mirror.h"
#include "lib/shell/shell_registration.h"
#include "support/fake_desktop.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

std::string log_text(const testing::ScopedAppData& data) {
  std::error_code error;
  if (!fs::exists(data.logs() / "velorin.log", error)) return "";
  return testing::read_file(data.logs() / "velorin.log");
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool can_read_anything() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

TEST(PageStorageMirror, WhatIsWrittenIsReadBackWithItsOrderUnderNamesThatSayTheKey) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  const auto none = read_page_storage_mirror(folder);  // no folder yet: a first start, nothing to say
  EXPECT_TRUE(none.entries.empty());
  EXPECT_FALSE(none.unlisted);
  EXPECT_EQ(log_text(data), "");

  const std::string notebook = "{\"notes\":[\"line one\\nline two\"]}\n\r\t=-\n";
  const std::string long_key = "velorin.notes." + std::string(300, 'x');
  const std::vector<PageStorageEntry> writes = {
      {"velorin.units.v1", "imperial", 10},
      {"velorin.corner-notes.v1", notebook, 11},
      {"velorin.notes.mazda mx 5 cup__caf\xC3\xA9 circuit", "brake at the 100 board", 12},
      {"velorin.customWheelImage", "data:image/png;base64,AAAA", 13},
      {"velorin.units.v1", "metric", 14},
      {"velorin.customWheelImage", std::nullopt, 15},
      {"velorin.uiDensity", "", 16},
      {"velorin.uidensity", "only the letter case differs", 17},
      {long_key, "a long key", (std::uint64_t{1} << 53) - 1},
  };
  for (const auto& entry : writes) ASSERT_TRUE(write_page_storage_entry(folder, entry)) << entry.key;

  const auto read = read_page_storage_mirror(folder);
  EXPECT_TRUE(read.skipped.empty());
  EXPECT_FALSE(read.unlisted);
  const std::vector<PageStorageEntry> expected = {
      {"velorin.corner-notes.v1", notebook, 11},
      {"velorin.customWheelImage", std::nullopt, 15},
      {"velorin.notes.mazda mx 5 cup__caf\xC3\xA9 circuit", "brake at the 100 board", 12},
      {long_key, "a long key", (std::uint64_t{1} << 53) - 1},
      {"velorin.uiDensity", "", 16},
      {"velorin.uidensity", "only the letter case differs", 17},
      {"velorin.units.v1", "metric", 14},
  };
  ASSERT_EQ(read.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read.entries[i].key, expected[i].key);
    EXPECT_EQ(read.entries[i].value, expected[i].value) << expected[i].key;
    EXPECT_EQ(read.entries[i].order, expected[i].order) << expected[i].key;
  }
  EXPECT_EQ(files_in(folder).size(), expected.size());  // one file a key, no temporaries left
  EXPECT_EQ(page_storage_file_name("velorin.uiDensity"), "velorin.ui%44ensity.entry");
  EXPECT_EQ(page_storage_file_name("velorin.notes.mx5__caf\xC3\xA9"), "velorin.notes.mx5__caf%c3%a9.entry");
  EXPECT_LE(page_storage_file_name(long_key).size(), 100u + std::string(".entry").size());
  EXPECT_NE(page_storage_file_name(long_key).find('~'), std::string::npos);
}

TEST(PageStorageMirror, RefusesKeysValuesAndOrdersOutOfForm) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  const struct {
    const char* name;
    PageStorageEntry entry;
  } refused[] = {
      {"the prefix alone", {"velorin.", "1", 1}},
      {"another prefix", {"other.units", "1", 1}},
      {"a line break in the key", {"velorin.a\nb", "1", 1}},
      {"a key that is not UTF-8", {"velorin.\xFF", "1", 1}},
      {"a key over the limit", {"velorin." + std::string(PAGE_STORAGE_KEY_CHARS, 'k'), "1", 1}},
      {"a value over the limit", {"velorin.customWheelImage", std::string(PAGE_STORAGE_VALUE_LIMIT + 1, 'x'), 1}},
      {"no order", {"velorin.units.v1", "metric", 0}},
      {"an order past what a page holds exactly", {"velorin.units.v1", "metric", std::uint64_t{1} << 53}},
  };
  for (const auto& c : refused) EXPECT_FALSE(write_page_storage_entry(folder, c.entry)) << c.name;
  EXPECT_TRUE(read_page_storage_mirror(folder).entries.empty());
}

// Each bad file is skipped with one WARN line naming its key, is left as it is, and the rest is read.
TEST(PageStorageMirror, TheStartUpReadSkipsEveryBadFileWithOneLineNamingItsKey) {
  const std::string notebook = "{\"format\":\"velorin-corner-notes\",\"version\":1,\"notes\":[" +
                               std::string(200, ' ') + "]}";
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> spoil;
    const char* why;
  };
  auto rewrite = [](const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::trunc | std::ios::binary) << text; };
  std::vector<Case> cases = {
      {"empty", [&](const fs::path& file) { rewrite(file, ""); }, "is empty"},
      {"a value cut short", [&](const fs::path& file) {
         const std::string text = testing::read_file(file);
         rewrite(file, text.substr(0, text.size() - 20));
       }, "is cut short"},
      {"a byte changed", [&](const fs::path& file) {
         std::string text = testing::read_file(file);
         text[text.size() - 3] = 'X';
         rewrite(file, text);
       }, "does not match its digest"},
      {"a damaged order", [&](const fs::path& file) {
         std::string text = testing::read_file(file);
         const auto at = text.find("\n7\n");
         text.replace(at, 3, "\n9\n");
         rewrite(file, text);
       }, "does not match its digest"},
      {"100 MB", [&](const fs::path& file) {
         std::ofstream out(file, std::ios::trunc | std::ios::binary);
         const std::string block(1 << 20, 'x');
         for (int i = 0; i < 100; ++i) out << block;
       }, "is too large"},
      {"a folder", [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       }, "is not a regular file"},
#ifndef _WIN32
      {"a link to /dev/zero", [](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink("/dev/zero", file);
       }, "is not a regular file"},
      {"a pipe", [](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }, "is not a regular file"},
      {"mode 000", [](const fs::path& file) { fs::permissions(file, fs::perms::none); }, "cannot be read"},
#endif
      {"another key's copy under its name", [](const fs::path& file) {
         fs::copy_file(file.parent_path() / page_storage_file_name("velorin.units.v1"), file,
                       fs::copy_options::overwrite_existing);
       }, "holds the copy of another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "mode 000" && can_read_anything()) continue;  // the test runs with the power to read it
    testing::ScopedAppData data;
    const fs::path folder = page_storage_mirror_dir();
    ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.corner-notes.v1", notebook, 7}));
    ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 8}));
    const fs::path file = folder / page_storage_file_name("velorin.corner-notes.v1");
    c.spoil(file);

    const auto read = read_page_storage_mirror(folder);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].key, "velorin.units.v1");
    EXPECT_EQ(read.skipped, std::vector<std::string>{"velorin.corner-notes.v1"});
    const std::string log = log_text(data);
    EXPECT_EQ(count_of(log, "[WARN]"), 1u) << log;
    EXPECT_EQ(count_of(log, "[WARN] A copy of a page setting was not read: velorin.corner-notes.v1 " + std::string(c.why)), 1u)
        << log;
    std::error_code error;
    EXPECT_TRUE(fs::exists(fs::symlink_status(file, error))) << "left as it is";
    fs::permissions(file, fs::perms::owner_all, error);
  }
}

// A write a crash cut short is cleared away; one that may still be under way (a second start reads the
// folder before it hands over to the running program) is left alone.
TEST(PageStorageMirror, TheStartUpReadRemovesOnlyStaleHalfWrittenFiles) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 8}));
  const fs::path entry = folder / page_storage_file_name("velorin.units.v1");
  fs::path stale = entry, fresh = entry;
  stale += ".1.tmp";
  fresh += ".2.tmp";
  std::ofstream(stale) << "cut short";
  std::ofstream(fresh) << "being written";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));

  const auto read = read_page_storage_mirror(folder);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].value, std::optional<std::string>("metric"));
  EXPECT_TRUE(read.skipped.empty());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST(PageStorageMirror, AFolderThatCannotBeListedIsSaidOnce) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "a file where the folder belongs";
  const auto read = read_page_storage_mirror(folder);
  EXPECT_TRUE(read.entries.empty());
  ASSERT_TRUE(read.unlisted);
  const std::string log = log_text(data);
  EXPECT_EQ(count_of(log, "[WARN] The copies of the page settings could not be read: "), 1u) << log;
  const std::string script = page_storage_start_script(read, "run-1");
  EXPECT_NE(script.find("\"unlisted\":\"" + *read.unlisted + "\""), std::string::npos) << script;
}

std::string sha256_hex(std::string_view text) {
  app_updates::Sha256 digest;
  digest.update(text);
  return digest.hex_digest();
}

// Copies written before writes carried an order: still read, with order 0; a newer write replaces them.
TEST(PageStorageMirror, CopiesOfTheFirstFormAreReadWithoutAnOrderAndGiveWayToOrderedOnes) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  fs::create_directories(folder);
  auto first_form = [&](const std::string& key, const std::string& body) {
    std::ofstream(folder / (sha256_hex(key) + ".entry"), std::ios::binary) << "velorin-page-storage 1\n" << key << "\n" << body;
  };
  first_form("velorin.uiDensity", "=comfortable");
  first_form("velorin.customWheelImage", "-");
  first_form("velorin.units.v1", "=imperial");
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 5}));
  EXPECT_FALSE(fs::exists(folder / (sha256_hex("velorin.units.v1") + ".entry"))) << "the first form goes";
  first_form("velorin.units.v1", "=imperial");  // left behind by a crash between the two

  const auto read = read_page_storage_mirror(folder);
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].key, "velorin.customWheelImage");
  EXPECT_EQ(read.entries[0].value, std::nullopt);
  EXPECT_EQ(read.entries[0].order, 0u);
  EXPECT_EQ(read.entries[1].key, "velorin.uiDensity");
  EXPECT_EQ(read.entries[1].value, "comfortable");
  EXPECT_EQ(read.entries[1].order, 0u);
  EXPECT_EQ(read.entries[2].key, "velorin.units.v1");
  EXPECT_EQ(read.entries[2].value, "metric");
  EXPECT_EQ(read.entries[2].order, 5u);
  EXPECT_TRUE(read.skipped.empty());
}

TEST(PageStorageMirror, TheStartScriptHandsTheEntriesAndWhatWasSkippedToTheAppOriginOnly) {
  PageStorageMirror mirror;
  mirror.entries = {{"velorin.corner-notes.v1", "{\"a\":\"</script>\\u2028\"}", 9}, {"velorin.customWheelImage", std::nullopt, 0}};
  mirror.skipped = {"velorin.uiDensity"};
  const std::string script = page_storage_start_script(mirror, "run-7");
  EXPECT_TRUE(script.starts_with("if (location.protocol + '//' + location.host === \"velorin://app\") {\n"));
  const std::string prefix = "window.__velorinStorageMirror = ";
  const auto start = script.find(prefix) + prefix.size();
  const auto end = script.rfind(";\n}");
  const Json handed = Json::parse(script.substr(start, end - start));
  EXPECT_EQ(handed, (Json{{"run", "run-7"},
                          {"entries", Json::array({Json::array({"velorin.corner-notes.v1", "{\"a\":\"</script>\\u2028\"}", 9}),
                                                   Json::array({"velorin.customWheelImage", nullptr, 0})})},
                          {"skipped", Json::array({"velorin.uiDensity"})},
                          {"unlisted", nullptr}}));
}

TEST(PageStorageMirror, ReplacedValuesAreKeptAsideTheNewestFortyOfThem) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_aside_dir();
  auto notebook = keep_page_storage_aside(folder, "velorin.corner-notes.v1", "{\"format\":\"velorin-corner-notes\"}");
  ASSERT_TRUE(notebook) << notebook.error();
  EXPECT_EQ(notebook->extension(), ".json");
  EXPECT_EQ(testing::read_file(*notebook), "{\"format\":\"velorin-corner-notes\"}");
  auto density = keep_page_storage_aside(folder, "velorin.uiDensity", "compact");
  ASSERT_TRUE(density) << density.error();
  EXPECT_EQ(density->extension(), ".txt");
  EXPECT_EQ(density->filename().string().rfind("velorin.ui%44ensity.", 0), 0u);
  EXPECT_FALSE(keep_page_storage_aside(folder, "other.key", "1"));
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(keep_page_storage_aside(folder, "velorin.widgetPos.gear", std::to_string(i)));
  EXPECT_EQ(files_in(folder).size(), PAGE_STORAGE_ASIDE_FILES);
}

TEST(PageStorageMirror, ThePagesWriteAndSettleThroughTheirCommands) {
  testing::ScopedAppData data;
  Dispatcher dispatcher({2, 2});
  register_shell_commands(dispatcher);
  auto ask = [&](const std::string& command, Json arguments, const std::string& window = "main") {
    std::promise<base::Result<Json>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.invoke({command, std::move(arguments), window, nullptr},
                                  [&](base::Result<Json> result) { answer.set_value(std::move(result)); }));
    return future.get();
  };
  auto kept = ask("mirror_page_storage", {{"key", "velorin.hotkeys"}, {"value", "{\"all\":\"Ctrl+K\"}"}, {"present", true},
                                          {"order", 3}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, Json(nullptr));
  ASSERT_TRUE(ask("mirror_page_storage",
                  {{"key", "velorin.inputWheelStyle"}, {"value", "ignored"}, {"present", false}, {"order", 4}}));
  EXPECT_EQ(ask("mirror_page_storage", {{"key", "velorin."}, {"value", ""}, {"present", true}, {"order", 5}}).error(),
            "Not a page storage key: velorin.");
  EXPECT_FALSE(ask("mirror_page_storage", {{"key", "velorin.units.v1"}, {"value", "x"}, {"present", true}, {"order", -1}}));

  const auto read = read_page_storage_mirror(page_storage_mirror_dir());
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].key, "velorin.hotkeys");
  EXPECT_EQ(read.entries[0].value, "{\"all\":\"Ctrl+K\"}");
  EXPECT_EQ(read.entries[0].order, 3u);
  EXPECT_EQ(read.entries[1].key, "velorin.inputWheelStyle");
  EXPECT_EQ(read.entries[1].value, std::nullopt);

  auto aside = ask("keep_page_storage_aside", {{"key", "velorin.uiDensity"}, {"value", "compact"}});
  ASSERT_TRUE(aside) << aside.error();
  EXPECT_EQ(testing::read_file(aside->get<std::string>()), "compact");
  EXPECT_NE(log_text(data).find("[INFO] The stored value of velorin.uiDensity was replaced by its newer copy; it is kept in "),
            std::string::npos);

  // A quit's wait ends with the main page's answer, not another window's, and only once.
  std::atomic<int> done = 0;
  auto app = testing::FakeApp::empty();
  settle_page_storage(app, [&] { ++done; });
  EXPECT_EQ(done, 1) << "no main window: nothing to wait for";
  desktop::WindowBuildOptions options;
  options.label = "main";
  auto main = app->add_window(options);
  settle_page_storage(app, [&] { ++done; });
  ASSERT_EQ(main->evaluated_scripts().size(), 1u);
  EXPECT_NE(main->evaluated_scripts()[0].find("page_storage_settled"), std::string::npos);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(ask("page_storage_settled", Json::object(), "overlay-gear"));
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(ask("page_storage_settled", Json::object()));
  EXPECT_TRUE(ask("page_storage_settled", Json::object()));
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace velorin
