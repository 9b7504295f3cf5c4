/*
 * Exercises the copies of page settings kept on disk: writing one entry file a key, reading the
 * folder back at start-up, handing the result to the page as a script, and keeping replaced values
 * aside. Tests that touch the disk create a ScopedAppData first and ask for the folders only
 * afterwards. Most then act through the public functions, spoil or plant files by hand, and
 * compare what the next read returns and what the log says. The order number given with each write
 * is the thread through it all: it decides which of two copies of a key counts and whether a
 * removal may be forgotten. Two tests go through the Dispatcher instead, as the pages do, and also
 * follow a quit that waits for the main page.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app_updates/sha256.h"
#include "desktop/notifications.h"
#include "lib/shell/page_storage_mirror.h"
#include "lib/shell/shell_registration.h"
#include "support/fake_desktop.h"
#include "support/other_user.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// Lists folders as well as files, in no particular order, so counts taken from it include any
// subfolder. It throws when the folder does not exist.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// A log that was never created reads as empty text, which lets a test check that nothing was said
// at all.
std::string log_text(const testing::ScopedAppData& data) {
  std::error_code error;
  if (!fs::exists(data.logs() / "velorin.log", error)) return "";
  return testing::read_file(data.logs() / "velorin.log");
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(PageStorageMirror, WhatIsWrittenIsReadBackWithItsOrderUnderNamesThatSayTheKey) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  const auto none = read_page_storage_mirror(folder);  // no folder yet: a first start, nothing to say
  EXPECT_TRUE(none.entries.empty());
  EXPECT_FALSE(none.unlisted);
  EXPECT_EQ(log_text(data), "");

  // Line breaks, a carriage return and a tab must survive byte for byte, and so must the '=' and
  // '-' that mark a value or a removal in the body of a first-form copy.
  const std::string notebook = "{\"notes\":[\"line one\\nline two\"]}\n\r\t=-\n";
  // 14 + 300 = 314 characters, more than common file systems allow in one file name, so the name
  // cannot simply be the escaped key.
  const std::string long_key = "velorin.notes." + std::string(300, 'x');
  // Nine writes of seven keys. The units are written twice and must read as the later value; the
  // wheel image ends as a removal, which is not the same as the empty value of velorin.uiDensity.
  // The last order, 2^53 - 1, is the highest one accepted.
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
  // Entries come back sorted by the bytes of their keys, not by order or by time of writing: 'D'
  // sorts before 'd', so velorin.uiDensity precedes velorin.uidensity. The loop below compares by
  // position and depends on this.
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
  // The capital D is byte 0x44 and is written as %44. Without that, velorin.uiDensity and
  // velorin.uidensity would share one file where the file system ignores letter case.
  EXPECT_EQ(page_storage_file_name("velorin.uiDensity"), "velorin.ui%44ensity.entry");
  // Bytes outside ASCII are escaped one by one, C3 A9 becoming %c3%a9, with lower-case hex digits
  // so that the escapes bring no capitals back into the name.
  EXPECT_EQ(page_storage_file_name("velorin.notes.mx5__caf\xC3\xA9"), "velorin.notes.mx5__caf%c3%a9.entry");
  // A long key's name is cut to at most 100 characters before the extension, and a '~' shows that
  // it was shortened. The full key is still read back above, so it does not come from the name.
  EXPECT_LE(page_storage_file_name(long_key).size(), 100u + std::string(".entry").size());
  EXPECT_NE(page_storage_file_name(long_key).find('~'), std::string::npos);
}

TEST(PageStorageMirror, RefusesKeysValuesAndOrdersOutOfForm) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  // Each row breaks one rule and keeps the rest in form. The limits are tested from just outside:
  // the value is one character too long, the order 2^53 is one more than the highest accepted, and
  // the key exceeds its limit by the eight characters of its prefix.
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
  // A refusal must leave no entry behind, so one read after all the rows covers every one of them.
  EXPECT_TRUE(read_page_storage_mirror(folder).entries.empty());
}

// Each bad file is skipped with one WARN line naming its key, is left as it is, and the rest is read.
TEST(PageStorageMirror, TheStartUpReadSkipsEveryBadFileWithOneLineNamingItsKey) {
  // The 200 spaces make the value long enough that cutting 20 bytes off the file still leaves the
  // header whole and ends inside the value.
  const std::string notebook = "{\"format\":\"velorin-corner-notes\",\"version\":1,\"notes\":[" +
                               std::string(200, ' ') + "]}";
  struct Case {
    const char* name;
    // Gets the path of a valid copy of the notebook, already written, and damages it in place.
    std::function<void(const fs::path& file)> spoil;
    // The start of the reason, expected in the log straight after the key.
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
         // One byte is overwritten and the length stays the same, so a length check cannot notice
         // it; the digest has to.
         text[text.size() - 3] = 'X';
         rewrite(file, text);
       }, "does not match its digest"},
      {"a damaged order", [&](const fs::path& file) {
         std::string text = testing::read_file(file);
         // The order stands on a line of its own, and the loop below writes the notebook with
         // order 7. Swapping it for 9 keeps the length and the value intact, which shows that the
         // digest covers the order too. Otherwise a damaged order could make an old copy win over
         // a newer one.
         const auto at = text.find("\n7\n");
         text.replace(at, 3, "\n9\n");
         rewrite(file, text);
       }, "does not match its digest"},
      {"100 MB", [&](const fs::path& file) {
         std::ofstream out(file, std::ios::trunc | std::ios::binary);
         // One block is 2^20 bytes, so a hundred of them make 104,857,600 bytes.
         const std::string block(1 << 20, 'x');
         for (int i = 0; i < 100; ++i) out << block;
       }, "is too large"},
      {"a folder", [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       }, "is not a regular file"},
#ifndef _WIN32
      {"a link to /dev/zero", [](const fs::path& file) {
         // /dev/zero never ends, so a reader that followed the link and read to the end would not
         // come back.
         fs::remove(file);
         fs::create_symlink("/dev/zero", file);
       }, "is not a regular file"},
      {"a pipe", [](const fs::path& file) {
         fs::remove(file);
         // Opening a pipe for reading normally blocks until someone opens it for writing. The kind
         // of file therefore has to be checked before it is opened, or the start would hang.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }, "is not a regular file"},
      {"mode 000", [](const fs::path& file) { fs::permissions(file, fs::perms::none); }, "cannot be read"},
#endif
      {"another key's copy under its name", [](const fs::path& file) {
         // The copied file is intact and its digest matches; only the key it holds disagrees with
         // the name it lies under. Accepting it would give the notebook's place to the units.
         fs::copy_file(file.parent_path() / page_storage_file_name("velorin.units.v1"), file,
                       fs::copy_options::overwrite_existing);
       }, "holds the copy of another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh data folder for each case starts the log empty, which the counts of warnings below
    // rely on.
    testing::ScopedAppData data;
    const fs::path folder = page_storage_mirror_dir();
    // The damaged-order case searches the file for this 7, so the two must change together.
    ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.corner-notes.v1", notebook, 7}));
    // The healthy neighbour: it must still be read in every case, whatever happened to the
    // notebook.
    ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 8}));
    const fs::path file = folder / page_storage_file_name("velorin.corner-notes.v1");
    c.spoil(file);

    // Read as a user whom the file's mode binds (root reads anything).
    auto read = testing::run_bound_by_file_modes(data.root(), [&] {
      const auto mirror = read_page_storage_mirror(folder);
      // Entries and skipped keys go into one text, so the single comparison below also fails on an
      // extra entry or a key reported twice.
      std::string said;
      for (const auto& entry : mirror.entries) said += "read " + entry.key + "\n";
      for (const auto& key : mirror.skipped) said += "skipped " + key + "\n";
      return said;
    });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "read velorin.units.v1\nskipped velorin.corner-notes.v1\n");
    const std::string log = log_text(data);
    // This count and the next one together mean that there is exactly one warning and that it is
    // the expected one.
    EXPECT_EQ(count_of(log, "[WARN]"), 1u) << log;
    EXPECT_EQ(count_of(log, "[WARN] A copy of a page setting was not read: velorin.corner-notes.v1 " + std::string(c.why)), 1u)
        << log;
    std::error_code error;
    // symlink_status looks at the link itself. A plain exists would follow it and report on
    // /dev/zero instead.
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
  // Half-written files carry the entry's full name with a number and .tmp added, so the planted
  // ones look like those of an interrupted write.
  fs::path stale = entry, fresh = entry;
  stale += ".1.tmp";
  fresh += ".2.tmp";
  std::ofstream(stale) << "cut short";
  std::ofstream(fresh) << "being written";
  // Only the age tells the two files apart: five minutes counts as abandoned, just written does
  // not.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));

  const auto read = read_page_storage_mirror(folder);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].value, std::optional<std::string>("metric"));
  // The half-written files are no entries, and they are not reported as damaged copies either.
  EXPECT_TRUE(read.skipped.empty());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

// A folder that exists but cannot be listed is not the same as a missing one, which reads as a
// quiet first start. Here the reason has to reach both the log and the page, because an empty
// result alone would look as if nothing had ever been saved.
TEST(PageStorageMirror, AFolderThatCannotBeListedIsSaidOnce) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    std::string reason;  // the system's, when the case names it
  } cases[] = {
      {"a file where the folder belongs", [](const fs::path& folder) {
         // Opening a file does not create its parent folders, so they are made first.
         fs::create_directories(folder.parent_path());
         std::ofstream(folder) << "a file where the folder belongs";
       }, ""},
#ifndef _WIN32
      {"a folder of mode 000", [](const fs::path& folder) {
         // The folder holds a good entry before its mode is taken away, so an empty result comes
         // from the refusal and not from an empty folder.
         ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 8}));
         fs::permissions(folder, fs::perms::none);
       }, std::make_error_code(std::errc::permission_denied).message()},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedAppData data;
    const fs::path folder = page_storage_mirror_dir();
    c.make(folder);
    auto said = testing::run_bound_by_file_modes(data.root(), [&] {
      const auto read = read_page_storage_mirror(folder);
      if (!read.entries.empty()) return std::string("read entries");
      if (!read.unlisted) return std::string("no reason");
      // The script itself spans several lines. The reason is put last, after a line break of its
      // own, so that the search from the end below can split it off again.
      return page_storage_start_script(read, "run-1") + "\n" + *read.unlisted;
    });
    std::error_code error;
    // Gives the folder its access back once the read is done, so that it can be entered and
    // cleared again. An error here is ignored.
    fs::permissions(folder, fs::perms::owner_all, error);
    ASSERT_TRUE(said) << said.error();
    const std::string reason = said->substr(said->rfind('\n') + 1);
    EXPECT_NE(said->find("\"unlisted\":\"" + reason + "\""), std::string::npos) << *said;
    const std::string log = log_text(data);
    EXPECT_EQ(count_of(log, "[WARN] The copies of the page settings could not be read: "), 1u) << log;
    // For the file in the folder's place, the wording is left to the system and only has to agree
    // between the script and the result.
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

// First-form copies are named by the hex SHA-256 of the key, so the tests need it to plant such
// files.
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
  // Writes a first-form copy by hand: a header line, the key on its own line, then the body. A
  // body starting with '=' carries a value, so "=comfortable" reads as "comfortable", and a lone
  // '-' stands for a removal. There is neither an order nor a digest.
  auto first_form = [&](const std::string& key, const std::string& body) {
    std::ofstream(folder / (sha256_hex(key) + ".entry"), std::ios::binary) << "velorin-page-storage 1\n" << key << "\n" << body;
  };
  first_form("velorin.uiDensity", "=comfortable");
  first_form("velorin.customWheelImage", "-");
  first_form("velorin.units.v1", "=imperial");
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 5}));
  EXPECT_FALSE(fs::exists(folder / (sha256_hex("velorin.units.v1") + ".entry"))) << "the first form goes";
  first_form("velorin.units.v1", "=imperial");  // left behind by a crash between the two

  // Four files are left for three keys. For the units, the first form counts as order 0 and loses
  // to the copy with order 5.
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
  // The first value holds quotes, a closing script tag and a backslash followed by u2028 as plain
  // characters. All of them must come through the script unchanged. The second entry is a removal
  // without an order.
  mirror.entries = {{"velorin.corner-notes.v1", "{\"a\":\"</script>\\u2028\"}", 9}, {"velorin.customWheelImage", std::nullopt, 0}};
  mirror.skipped = {"velorin.uiDensity"};
  const std::string script = page_storage_start_script(mirror, "run-7");
  // location.protocol includes its colon, so "velorin:" + "//" + "app" gives the origin compared
  // here. On a page of any other origin the assignment does not run.
  EXPECT_TRUE(script.starts_with("if (location.protocol + '//' + location.host === \"velorin://app\") {\n"));
  const std::string prefix = "window.__velorinStorageMirror = ";
  const auto start = script.find(prefix) + prefix.size();
  // Searched from the end, so that a similar sequence inside a value could not cut the JSON short.
  const auto end = script.rfind(";\n}");
  const Json handed = Json::parse(script.substr(start, end - start));
  // Each entry is handed over as an array of key, value and order, with null as the value of a
  // removal. A null under "unlisted" means that the folder could be listed.
  EXPECT_EQ(handed, (Json{{"run", "run-7"},
                          {"entries", Json::array({Json::array({"velorin.corner-notes.v1", "{\"a\":\"</script>\\u2028\"}", 9}),
                                                   Json::array({"velorin.customWheelImage", nullptr, 0})})},
                          {"skipped", Json::array({"velorin.uiDensity"})},
                          {"unlisted", nullptr}}));
}

// Replaced values by kind of key: a burst of one kind never pushes out another's, and the newest notebook
// stays whatever else comes.
TEST(PageStorageMirror, ReplacedValuesAreKeptAsideTheNewestFortyOfEachKindAndTheNotebookAlways) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_aside_dir();
  auto notebook = keep_page_storage_aside(folder, "velorin.corner-notes.v1", "{\"format\":\"velorin-corner-notes\"}");
  ASSERT_TRUE(notebook) << notebook.error();
  EXPECT_EQ(notebook->extension(), ".json");
  EXPECT_EQ(testing::read_file(*notebook), "{\"format\":\"velorin-corner-notes\"}");
  auto density = keep_page_storage_aside(folder, "velorin.uiDensity", "compact");
  ASSERT_TRUE(density) << density.error();
  EXPECT_EQ(density->extension(), ".txt");
  // rfind with position 0 can only match at the start, so this checks that the file name begins
  // with the escaped key.
  EXPECT_EQ(density->filename().string().rfind("velorin.ui%44ensity.", 0), 0u);
  EXPECT_FALSE(keep_page_storage_aside(folder, "other.key", "1"));

  // 200 replaced values of other keys, 50 of each kind; the notebook's typing copy is of its kind.
  const std::vector<std::string> kinds = {"velorin.widgetPos.", "velorin.notes.mx5__", "velorin.hotkeys.",
                                          "velorin.corner-notes.typing."};
  for (int i = 0; i < 50; ++i) {
    // Every key is different, so a bound counted by key would never be reached; the files have to
    // be grouped by kind. The first of each kind are the oldest and the ones that go.
    for (const auto& kind : kinds) ASSERT_TRUE(keep_page_storage_aside(folder, kind + std::to_string(i), std::to_string(i)));
  }
  EXPECT_TRUE(fs::exists(*notebook)) << "the notebook's copy stays";
  // Files are named by the key as escaped.
  auto named_for = [](const std::string& name, const std::string& key) {
    // Takes the extension off the escaped name, leaving the part that the names of all files of
    // this key or kind begin with.
    const std::string stem = page_storage_file_name(key);
    return name.starts_with(stem.substr(0, stem.size() - std::string(".entry").size()));
  };
  std::map<std::string, std::size_t> kept;
  for (const auto& file : files_in(folder)) {
    const std::string name = file.filename().string();
    const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const std::string& k) { return named_for(name, k); });
    // Counts each file under its kind. A density copy goes with the hotkeys, as both fall under
    // the same allowance: kept in addition to a full set of hotkeys, it would push that count one
    // over. A file of neither sort, such as the notebook's own copy, is counted under its full
    // name.
    ++kept[kind != kinds.end() ? *kind : named_for(name, "velorin.uiDensity.") ? "velorin.hotkeys." : name];
  }
  EXPECT_EQ(kept["velorin.widgetPos."], PAGE_STORAGE_ASIDE_FILES);
  EXPECT_EQ(kept["velorin.notes.mx5__"], PAGE_STORAGE_ASIDE_FILES);
  EXPECT_EQ(kept["velorin.hotkeys."], PAGE_STORAGE_ASIDE_FILES) << "the density went with the oldest settings";
  EXPECT_EQ(kept["velorin.corner-notes.typing."], PAGE_STORAGE_ASIDE_FILES);
  EXPECT_EQ(kept[notebook->filename().string()], 1u);
  // The four kinds and the one notebook copy; a sixth name would be a file that nothing accounts
  // for.
  EXPECT_EQ(kept.size(), 5u);

  // A newer notebook's copy is the one that then stays.
  auto newer = keep_page_storage_aside(folder, "velorin.corner-notes.v1", "{\"notes\":[]}");
  ASSERT_TRUE(newer);
  // One more file of the notebook's kind follows the newer copy. The protection covers only the
  // newest notebook, so the first one is now just the oldest of a full kind and goes.
  ASSERT_TRUE(keep_page_storage_aside(folder, "velorin.corner-notes.typing.x", "{}"));
  EXPECT_TRUE(fs::exists(*newer));
  EXPECT_FALSE(fs::exists(*notebook));
}

TEST(PageStorageMirror, ThePagesWriteAndSettleThroughTheirCommands) {
  testing::ScopedAppData data;
  Dispatcher dispatcher({2, 2});
  register_shell_commands(dispatcher);
  // Sends a command and waits for its answer, so the test can go on in order. Nothing but the
  // callback ends the wait. The window defaults to "main", which matters for page_storage_settled
  // below.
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
  // With "present" false the value sent along is dropped and a removal is stored, as the read
  // below shows.
  ASSERT_TRUE(ask("mirror_page_storage",
                  {{"key", "velorin.inputWheelStyle"}, {"value", "ignored"}, {"present", false}, {"order", 4}}));
  EXPECT_EQ(ask("mirror_page_storage", {{"key", "velorin."}, {"value", ""}, {"present", true}, {"order", 5}}).error(),
            "Not a page storage key: velorin.");
  // JSON numbers can be negative while orders are unsigned; -1 must be refused and not turned into
  // a huge order that would win over every later write.
  EXPECT_FALSE(ask("mirror_page_storage", {{"key", "velorin.units.v1"}, {"value", "x"}, {"present", true}, {"order", -1}}));

  const auto read = read_page_storage_mirror(page_storage_mirror_dir());
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].key, "velorin.hotkeys");
  EXPECT_EQ(read.entries[0].value, "{\"all\":\"Ctrl+K\"}");
  EXPECT_EQ(read.entries[0].order, 3u);
  EXPECT_EQ(read.entries[1].key, "velorin.inputWheelStyle");
  EXPECT_EQ(read.entries[1].value, std::nullopt);
  // The next start lets a removal go that web storage holds; a value stays.
  auto forgot = ask("forget_page_storage_removal", {{"key", "velorin.inputWheelStyle"}, {"order", 4}});
  ASSERT_TRUE(forgot) << forgot.error();
  EXPECT_EQ(*forgot, Json(true));
  // Even a higher order than the stored 3 does not delete a value; the answer is false, which is
  // not an error.
  EXPECT_EQ(ask("forget_page_storage_removal", {{"key", "velorin.hotkeys"}, {"order", 9}}).value(), Json(false));
  EXPECT_EQ(read_page_storage_mirror(page_storage_mirror_dir()).entries.size(), 1u);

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
  // With a main window the quit asks its page through one script, and the callback waits until
  // that page sends page_storage_settled.
  ASSERT_EQ(main->evaluated_scripts().size(), 1u);
  EXPECT_NE(main->evaluated_scripts()[0].find("page_storage_settled"), std::string::npos);
  EXPECT_EQ(done, 1);
  // An answer from another window is refused and leaves the wait open; otherwise the quit could go
  // ahead before the main page had sent its writes.
  EXPECT_FALSE(ask("page_storage_settled", Json::object(), "overlay-gear"));
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(ask("page_storage_settled", Json::object()));
  // A second answer succeeds but finds nothing waiting, so the count stays at 2.
  EXPECT_TRUE(ask("page_storage_settled", Json::object()));
  EXPECT_EQ(done, 2);
}

// Thousands of writes, each flushed to disk: in memory where the system has a folder there, which a disk's
// flushes would otherwise make a matter of seconds.
class WriteFolder {
 public:
  // Only picks a path and creates nothing; the first write makes the folder. The clock's count in
  // the name keeps one run apart from another.
  explicit WriteFolder(const fs::path& fallback) {
    std::error_code error;
    const fs::path memory = "/dev/shm";
    path_ = fs::is_directory(memory, error)
                ? memory / ("velorin-mirror-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))
                : fallback;
  }
  // Uses the form that reports through an error code, so that a failed removal does not throw out
  // of the destructor.
  ~WriteFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A racer's season: notes written and cleared by the thousand. Removals never use up the bound; each goes
// at the next start, once web storage is known to hold it.
TEST(PageStorageMirror, TheBoundCountsKeysWithAValueAndARemovalGoesOnceWebStorageHoldsIt) {
  testing::ScopedAppData data;
  const WriteFolder write_folder(page_storage_mirror_dir());
  const fs::path& folder = write_folder.path();
  // One counter serves all writes, so each write is later than every one before it.
  std::uint64_t order = 1;
  auto note = [](int i) { return "velorin.notes.car " + std::to_string(i) + "__spa"; };
  auto write = [&](const std::string& key, std::optional<std::string> value) {
    return write_page_storage_entry(folder, {key, std::move(value), order++});
  };
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(write(note(i), "brake at the " + std::to_string(i) + " board"));
  // The removals take the orders 1001 to 2000, that of note(i) being 1001 + i. Each replaces the
  // value of its key and leaves no key with a value.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(write(note(i), std::nullopt));
  // A write a crash cut short does not count either.
  std::ofstream(folder / (page_storage_file_name(note(5000)) + ".1.tmp")) << "cut short";
  for (int i = 1000; i < 1100; ++i) {
    auto written = write(note(i), "new");
    ASSERT_TRUE(written) << written.error();
  }

  // The next start: web storage as loaded lacks every removed key, so the page lets their files go. A
  // removal later than the one web storage holds, and a value, stay.
  const auto read = read_page_storage_mirror(folder);
  // 1000 removals and 100 new values; the half-written file of note(5000) is not among them.
  ASSERT_EQ(read.entries.size(), 1100u);
  // These two writes come after the read, as when a page writes while it still works from what it
  // was handed at the start. note(0) has a value again, and note(1) has a removal with order 2102,
  // later than the 1002 that was read.
  ASSERT_TRUE(write(note(0), "written again"));
  ASSERT_TRUE(write(note(1), std::nullopt));
  for (const auto& entry : read.entries) {
    // Passes the order as it was read, so a removal goes only if nothing later has been written
    // for its key. Without that check, note(1)'s newer removal would be lost.
    auto forgot = forget_page_storage_removal(folder, entry.key, entry.order);
    ASSERT_TRUE(forgot) << forgot.error();
    const bool stays = entry.value || entry.key == note(0) || entry.key == note(1);
    EXPECT_EQ(*forgot, !stays) << entry.key;
  }
  const auto after = read_page_storage_mirror(folder);
  // The 100 new notes, plus note(0) with its value and note(1) with its later removal.
  ASSERT_EQ(after.entries.size(), 102u);
  for (const auto& entry : after.entries) {
    const std::optional<std::string> expected = entry.key == note(0)   ? std::optional<std::string>("written again")
                                                : entry.key == note(1) ? std::nullopt
                                                                       : std::optional<std::string>("new");
    EXPECT_EQ(entry.value, expected) << entry.key;
  }

  // Up to the bound of keys with a value, and not one more; a key already kept, or a removal, still goes,
  // and a removal makes room.
  for (int i = 1100; i < 1100 + static_cast<int>(PAGE_STORAGE_MAX_KEYS) - 101; ++i) {
    // 101 keys have a value before this loop: the notes 1000 to 1099 and note(0). The 101 taken
    // off in the loop's end therefore fills the bound exactly. note(1) is a removal and takes no
    // place.
    auto written = write(note(i), "new");
    ASSERT_TRUE(written) << written.error();
  }
  EXPECT_EQ(write(note(9000), "one too many").error(), "Too many page storage keys to keep a copy of " + note(9000));
  // Replacing the value of a key already kept does not raise the number of keys, so it works at
  // the full bound.
  EXPECT_TRUE(write(note(0), "changed"));
  EXPECT_TRUE(write(note(9001), std::nullopt));
  // Turning a value into a removal frees one place, which the note refused above then takes.
  EXPECT_TRUE(write(note(1100), std::nullopt));
  EXPECT_TRUE(write(note(9000), "now it fits"));
}

// A crash between writing a key's new file and removing its other one leaves both: the later order counts.
TEST(PageStorageMirror, AValueAndARemovalOfOneKeyReadAsTheLaterOne) {
  testing::ScopedAppData data;
  const fs::path folder = page_storage_mirror_dir();
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", "metric", 5}));
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.uiDensity", std::nullopt, 6}));
  // Sets the present files aside so that they can be put back after the next writes, which
  // imitates a crash before the old file was removed.
  const fs::path kept = folder / "kept";
  fs::create_directories(kept);
  for (const auto& file : files_in(folder)) {
    // The new subfolder is listed as well, and copy_file is meant for files only, so it is passed
    // over.
    if (fs::is_regular_file(file)) fs::copy_file(file, kept / file.filename());
  }
  // The two keys change in opposite directions, a value to a removal and a removal to a value, so
  // neither sort of file can win just for being what it is.
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.units.v1", std::nullopt, 7}));
  ASSERT_TRUE(write_page_storage_entry(folder, {"velorin.uiDensity", "compact", 8}));
  EXPECT_EQ(files_in(folder).size(), 3u) << "one file a key, and the folder of the old ones";
  // Puts the old files back beside the new ones. Should a name be in use, the newer file stays.
  for (const auto& file : files_in(kept)) fs::copy_file(file, folder / file.filename(), fs::copy_options::skip_existing);
  // The helper folder has to go before the read, as it is no entry and would disturb the result.
  fs::remove_all(kept);

  const auto read = read_page_storage_mirror(folder);
  EXPECT_TRUE(read.skipped.empty());
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].key, "velorin.uiDensity");
  EXPECT_EQ(read.entries[0].value, "compact");
  EXPECT_EQ(read.entries[1].key, "velorin.units.v1");
  EXPECT_EQ(read.entries[1].value, std::nullopt);
  EXPECT_EQ(read.entries[1].order, 7u);
}

// What a quit says of writes the system refused: how many keys are left unsaved, and why.
TEST(PageStorageMirror, AQuitSaysHowManyChangesTheSystemRefusedAndWhy) {
  // The count chooses between "change" and "changes", but the reason shapes the rest: a full disk
  // gives "could not be saved", while a single key refused for another reason, further down, gives
  // "1 change may not".
  EXPECT_EQ(page_storage_unsaved_text(1, "the disk is full"), "1 change could not be saved before Velorin quit: the disk is full.");
  EXPECT_EQ(page_storage_unsaved_text(3, "Permission denied (os error 13)"),
            "3 changes may not have been saved before Velorin quit: their safety copy could not be written "
            "(Permission denied (os error 13)).");

  testing::ScopedAppData data;
  std::vector<std::string> notified;
  // The notifier writes into a local vector, so it has to be taken out again at the end of the
  // test, before that vector is gone.
  desktop::install_notifier([&](const desktop::Notification& notification) {
    notified.push_back(notification.title + ": " + notification.body);
    return base::done();
  });
  Dispatcher dispatcher({2, 2});
  register_shell_commands(dispatcher);
  auto mirror = [&](const std::string& key) {
    std::promise<base::Result<Json>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher.invoke({"mirror_page_storage", {{"key", key}, {"value", "1"}, {"present", true}, {"order", 9}}, "main", nullptr},
                                  [&](base::Result<Json> result) { answer.set_value(std::move(result)); }));
    return future.get();
  };
  // Runs a quit without a main window, so it ends at once, and returns what was notified during
  // that quit alone.
  auto quit = [&] {
    notified.clear();
    settle_page_storage(testing::FakeApp::empty(), [] {});
    return notified;
  };
  // The copies' folder cannot be made: every write is refused by the system.
  const fs::path folder = page_storage_mirror_dir();
  fs::create_directories(folder.parent_path());
  std::ofstream(folder) << "a file where the folder belongs";
  EXPECT_FALSE(mirror("velorin.units.v1"));
  EXPECT_FALSE(mirror("velorin.uiDensity"));
  // The same key is refused a second time. Keys are counted and not attempts, so four refused
  // calls, one of them out of form, come to 2 changes.
  EXPECT_FALSE(mirror("velorin.units.v1"));
  EXPECT_FALSE(mirror("velorin.")) << "a key out of form is no change left unsaved";
  const auto said = quit();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("Velorin: 2 changes may not have been saved before Velorin quit: their safety copy "
                                  "could not be written (")) << said[0];
  // The log carries the same sentence as the notification, without the title in front.
  EXPECT_NE(log_text(data).find("[WARN] " + said[0].substr(std::string("Velorin: ").size())), std::string::npos);

  // A later write of a key that is kept takes it off; none left, nothing is said.
  fs::remove(folder);
  ASSERT_TRUE(mirror("velorin.uiDensity"));
  // The earlier quit did not clear the list: the units are still unsaved, and only the density was
  // taken off by its successful write.
  ASSERT_EQ(quit().size(), 1u);
  EXPECT_TRUE(notified[0].starts_with("Velorin: 1 change may not")) << notified[0];
  ASSERT_TRUE(mirror("velorin.units.v1"));
  EXPECT_TRUE(quit().empty());
  desktop::install_notifier({});
}

}  // namespace
}  // namespace velorin
