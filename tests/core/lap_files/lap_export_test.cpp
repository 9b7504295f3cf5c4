#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include "lap_files/lap_export.h"
#include "support/test_env.h"

namespace velorin::lap_files {
namespace {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("velorin-laps-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path root_;
};

// A lap document padded with a text value to exactly `bytes` bytes.
std::string document_of_size(std::size_t bytes) {
  const std::string head = R"({"format":"velorin-lap","version":1,"pad":")";
  const std::string tail = "\"}";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST(LapExportChecks, SizeJsonFormatAndVersionInThatOrder) {
  struct Case {
    std::string contents;
    const char* message;  // nullptr: accepted
  };
  std::string two_byte_letters;
  for (int i = 0; i < 7000000; ++i) two_byte_letters += "\xc3\xa9";
  const std::vector<Case> cases = {
      {R"({"format":"velorin-lap","version":1})", nullptr},
      {document_of_size(LAP_EXPORT_MAX_BYTES), nullptr},
      {document_of_size(LAP_EXPORT_MAX_BYTES + 1), LAP_EXPORT_TOO_LARGE},
      {"\"" + two_byte_letters + "\"", LAP_EXPORT_TOO_LARGE},
      {std::string(LAP_EXPORT_MAX_BYTES + 1, '{'), LAP_EXPORT_TOO_LARGE},
      {R"({"format":"velorin-lap","version":1)", LAP_EXPORT_INVALID_JSON},
      {"", LAP_EXPORT_INVALID_JSON},
      {std::string(1000000, '['), LAP_EXPORT_INVALID_JSON},
      {std::string(1000000, '[') + std::string(1000000, ']'), LAP_EXPORT_UNSUPPORTED},
      {R"({"format":"velorin-lap","version":1.0})", LAP_EXPORT_UNSUPPORTED},
      {R"({"format":"velorin-lap","version":"1"})", LAP_EXPORT_UNSUPPORTED},
      {R"({"format":"Velorin-Lap","version":1})", LAP_EXPORT_UNSUPPORTED},
      {R"({"format":"velorin-lap"})", LAP_EXPORT_UNSUPPORTED},
      {R"({"format":"velorin-lap","version":2})", LAP_EXPORT_UNSUPPORTED},
      {R"([{"format":"velorin-lap","version":1}])", LAP_EXPORT_UNSUPPORTED},
      {R"({"lap":{"format":"velorin-lap","version":1}})", LAP_EXPORT_UNSUPPORTED},
      {R"({"format":"velorin-lap","version":1,"version":2})", LAP_EXPORT_UNSUPPORTED},
      {R"({"lap":{"version":7},"format":"velorin-lap","version":1})", nullptr},
  };
  for (const auto& c : cases) {
    auto checked = check_lap_export_contents(c.contents);
    const std::string shown = c.contents.substr(0, 60);
    if (!c.message) {
      EXPECT_TRUE(checked) << shown << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << shown;
      EXPECT_EQ(checked.error(), c.message) << shown;
    }
  }
}

TEST(LapExportChecks, SuggestedNames) {
  const std::string long_name = std::string(126, 'a') + ".json";  // 131 bytes
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Velorin-Test_Ring_2-Lap-7.velorin-lap.json", "Velorin-Test_Ring_2-Lap-7.velorin-lap.json"},
      {".json", ".json"},
      {std::string(125, 'a') + ".json", std::string(125, 'a') + ".json"},
      {long_name, "Velorin-lap.velorin-lap.json"},
      {"lap.JSON", "Velorin-lap.velorin-lap.json"},
      {"my lap.json", "Velorin-lap.velorin-lap.json"},
      {"lap.txt", "Velorin-lap.velorin-lap.json"},
      {"N\xc3\xbcrburgring.json", "Velorin-lap.velorin-lap.json"},
      {"../../x.json", "Velorin-lap.velorin-lap.json"},
      {"", "Velorin-lap.velorin-lap.json"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(suggested_lap_file_name(name), expected) << name;
  EXPECT_TRUE(is_safe_lap_file_name(""));
  EXPECT_FALSE(is_safe_lap_file_name("a/b"));
}

TEST(LapExportChecks, DialogAnswersAsLocalPaths) {
  struct Case {
    const char* answer;
    bool network;
    const char* path;  // nullptr: URL_NOT_A_PATH
  };
  const std::vector<Case> cases = {
      {"/home/alex/laps/a.json", false, "/home/alex/laps/a.json"},
      {"file:///home/alex/my%20laps/a.json", false, "/home/alex/my laps/a.json"},
      {"FILE://localhost/tmp/a.json", false, "/tmp/a.json"},
      {"file://otherhost/share/a.json", false, nullptr},
      {"file://otherhost/share/a.json", true, "\\\\otherhost/share/a.json"},
      {"file:///C:/laps/a.json", true, "C:/laps/a.json"},
      {"C:\\laps\\a.json", true, "C:\\laps\\a.json"},
      {"https://example.com/a.json", false, nullptr},
      {"file:///tmp/a%00.json", false, nullptr},
      {"file:///tmp/a%2.json", false, nullptr},
      {"file:a.json", false, nullptr},
  };
  for (const auto& c : cases) {
    auto path = local_path_from_dialog_answer(c.answer, c.network);
    if (c.path) {
      ASSERT_TRUE(path) << c.answer << ": " << path.error();
      EXPECT_EQ(path->string(), c.path) << c.answer;
    } else {
      ASSERT_FALSE(path) << c.answer;
      EXPECT_EQ(path.error(), URL_NOT_A_PATH) << c.answer;
    }
  }
}

TEST(LapExportWrite, WritesTheBytesUnchangedAndReplacesAnOlderFile) {
  ScratchFolder folder;
  const fs::path target = folder.root() / "lap.json";
  std::ofstream(target) << "an older, longer file that must go entirely";
  const std::string contents = "{\"format\":\"velorin-lap\",\"version\":1,\"n\":\"\xc3\xa9\"}";
  ASSERT_TRUE(write_file_replacing(target, contents));
  EXPECT_EQ(testing::read_file(target), contents);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"lap.json"});
}

TEST(LapExportWrite, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  ScratchFolder folder;
  // The folder of the destination is a regular file.
  std::ofstream(folder.root() / "folder") << "not a folder";
  auto blocked = write_file_replacing(folder.root() / "folder" / "lap.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");

  // The destination is a folder: the rename fails, the folder stays.
  fs::create_directories(folder.root() / "taken" / "inside");
  EXPECT_FALSE(write_file_replacing(folder.root() / "taken", "{}"));
  EXPECT_TRUE(fs::is_directory(folder.root() / "taken" / "inside"));

  // The write itself fails halfway (a file size limit also binds root): the old file is untouched.
  const fs::path target = folder.root() / "lap.json";
  std::ofstream(target) << "the older lap";
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = write_file_replacing(target, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "File too large");
  EXPECT_EQ(testing::read_file(target), "the older lap");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"folder", "lap.json", "taken"}));
}

}  // namespace
}  // namespace velorin::lap_files
