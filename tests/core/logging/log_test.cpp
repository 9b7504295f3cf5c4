/*
 * Checks the log from the form of a single line up to the files on disk: cleaning and cutting of
 * messages, rotation into one previous generation, refusal when the folder or the file cannot be
 * used, and many writers at once. Each file test sets up its own ScopedAppData, writes through
 * write_log or write_client_log, and then reads the files back as text or as lines. The expected
 * sizes hang on LOG_ROTATE_BYTES, so a change of that limit moves the rotation tests with it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "support/test_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedAppData;
using testing::read_file;

// Splits at '\n' and yields nothing after a final newline, so the count equals the number of lines
// written. Whether the last line was closed cannot be seen from the result.
std::vector<std::string> lines_of(const fs::path& path) {
  std::istringstream in(read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogLine, FormAndCleaning) {
  EXPECT_EQ(logging::format_log_line(1700000000, "INFO", "Velorin 2.4.16 starting."), "1700000000 [INFO] Velorin 2.4.16 starting.");
  // The carriage return and the newline each become a space of their own, which gives two, while
  // the tab is kept.
  EXPECT_EQ(logging::format_log_line(5, "WARN", "a\r\nb\tc"), "5 [WARN] a  b\tc");
  EXPECT_EQ(logging::format_log_line(5, "INFO", ""), "5 [INFO] ");
  // A time before the epoch is written as 0.
  EXPECT_EQ(logging::format_log_line(-30, "INFO", "x"), "0 [INFO] x");
  // The level is written as given, neither cleaned nor cut.
  EXPECT_EQ(logging::format_log_line(1, "lvl\n", "m"), "1 [lvl\n] m");

  const std::string nine_thousand(9000, 'a');
  EXPECT_EQ(logging::format_log_line(1, "INFO", nine_thousand), "1 [INFO] " + std::string(8000, 'a'));
  // The cut at 8000 counts characters, not bytes: 8000 characters of four bytes each pass whole,
  // as 32000 bytes.
  std::string four_byte;
  for (int i = 0; i < 8000; ++i) four_byte += "\xF0\x9F\x8F\x81";
  EXPECT_EQ(logging::format_log_line(1, "INFO", four_byte).size(), std::string("1 [INFO] ").size() + 32000);
}

// Case is ignored but spaces are not trimmed, so " warn" is an unknown word. Unknown words, the
// empty one and "fatal" all become INFO.
TEST(LogLine, ClientLevelWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"warn", "WARN"},  {"WARNING", "WARN"}, {"Warning", "WARN"}, {"Error", "ERROR"}, {"debug", "DEBUG"},
      {"info", "INFO"},  {"fatal", "INFO"},   {"", "INFO"},        {" warn", "INFO"},  {"critical", "INFO"},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(logging::client_log_level(word), level) << "word: '" << word << "'";
}

TEST(LogFile, WritesIntoTheUserLogFolder) {
  ScopedAppData app_data;
  ASSERT_TRUE(logging::write_log("INFO", "first"));
  ASSERT_TRUE(logging::write_client_log("Error", "page broke\nbadly"));
  auto path = logging::get_log_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), app_data.logs() / "velorin.log");
  auto lines = lines_of(*path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+ \[INFO\] first)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d+ \[ERROR\] page broke badly)"))) << lines[1];
  // Checked on the raw text, since lines_of gives the same lines with or without the final
  // newline.
  EXPECT_EQ(read_file(*path).back(), '\n');
}

TEST(LogFile, RotatesOnceAboveTwoMebibytes) {
  ScopedAppData app_data;
  fs::create_directories(app_data.logs());
  const fs::path current = app_data.logs() / "velorin.log";
  const fs::path previous = app_data.logs() / "velorin.previous.log";
  {
    // The first stream is a temporary and closes at once; `out` closes with the block, so the full
    // 2 MiB are on disk before write_log looks at the size.
    std::ofstream(previous) << "old generation\n";
    std::ofstream out(current, std::ios::binary);
    out << std::string(logging::LOG_ROTATE_BYTES - 1, 'x') << '\n';  // exactly 2 MiB
  }
  ASSERT_TRUE(logging::write_log("INFO", "crosses"));  // exactly 2 MiB is not rotated: this line goes into the old file
  EXPECT_EQ(read_file(previous), "old generation\n");
  EXPECT_GT(fs::file_size(current), logging::LOG_ROTATE_BYTES);

  ASSERT_TRUE(logging::write_log("INFO", "after"));  // now rotated
  EXPECT_EQ(lines_of(current).size(), 1u);
  EXPECT_NE(lines_of(current)[0].find("[INFO] after"), std::string::npos);
  // The run of x's counts as one line, so the rotated file has two: the x's and "crosses". The
  // rotation replaced the "old generation" text.
  auto old_lines = lines_of(previous);
  ASSERT_EQ(old_lines.size(), 2u);
  EXPECT_NE(old_lines[1].find("[INFO] crosses"), std::string::npos);
}

TEST(LogFile, FolderThatCannotBeCreated) {
  ScopedAppData app_data;
  // A file where the Quendarix folder should be.
  std::ofstream(app_data.root() / "Quendarix") << "in the way";
  auto written = logging::write_client_log("info", "x");
  ASSERT_FALSE(written);
  // Only the prefix is compared, because the reason after it comes from the system.
  EXPECT_EQ(written.error().rfind("Could not create Velorin log directory: ", 0), 0u) << written.error();
  auto path = logging::get_log_path();
  ASSERT_FALSE(path);
  // Asking for the path gives the bare cause without the "Could not" prefix that writing adds, and
  // opening the folder gives the same text.
  EXPECT_EQ(path.error().find("Could not"), std::string::npos);
  auto opened = logging::open_log_folder();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), path.error());
}

TEST(LogFile, ConcurrentWritersNeverInterleaveOrLoseAGeneration) {
  ScopedAppData app_data;
  constexpr int threads = 16;
  constexpr int lines_per_thread = 400;
  const std::string payload(700, 'p');  // 16 * 400 * ~720 bytes is several rotations
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, &payload] {
      for (int i = 0; i < lines_per_thread; ++i) {
        (void)logging::write_log("INFO", "t" + std::to_string(t) + " i" + std::to_string(i) + " " + payload + "\xff");
      }
    });
  }
  for (auto& writer : writers) writer.join();

  // The lone \xff sent by the writers is not valid UTF-8 and must arrive as the three bytes of
  // U+FFFD. Matching the whole line also shows that no other writer's bytes landed inside it.
  const std::regex line_form(R"(\d+ \[INFO\] t(\d+) i(\d+) p{700}\xEF\xBF\xBD)");
  std::map<int, std::vector<int>> seen;
  // The previous file is read first, so the indices of each writer are collected in the order they
  // were written.
  for (const auto& file : {app_data.logs() / "velorin.previous.log", app_data.logs() / "velorin.log"}) {
    ASSERT_TRUE(fs::exists(file));
    // A file may pass the limit by the one line that crosses it; a line here is roughly 730 bytes,
    // so 800 is enough.
    EXPECT_LE(fs::file_size(file), logging::LOG_ROTATE_BYTES + 800);
    for (const auto& line : lines_of(file)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, line_form)) << line.substr(0, 80);
      seen[std::stoi(match[1])].push_back(std::stoi(match[2]));
    }
  }
  // Older generations are gone, but the two files hold each writer's newest lines without a gap.
  for (const auto& [thread, indices] : seen) {
    ASSERT_FALSE(indices.empty());
    // The newest index must be 399 and the ones before it must rise by one, so lines may be
    // missing only from a writer's beginning.
    EXPECT_EQ(indices.back(), lines_per_thread - 1) << "thread " << thread;
    for (std::size_t i = 1; i < indices.size(); ++i) ASSERT_EQ(indices[i], indices[i - 1] + 1) << "thread " << thread;
  }
}

#ifndef _WIN32
// An open for writing of a pipe waits for a reader, so a pipe in the log's place held the start: it is
// refused at once, with a reader or without, by the log's name, and nothing is written into it.
TEST(LogFile, APipeInPlaceOfTheLogIsRefusedAtOnce) {
  using namespace std::chrono_literals;
  ScopedAppData app_data;
  fs::create_directories(app_data.logs());
  const fs::path log = app_data.logs() / "velorin.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    // O_NONBLOCK lets this open return although no writer is there yet; without it the test itself
    // would wait.
    const int reading = reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Run on another thread, so that a write stuck on the pipe becomes a failure after 10 seconds
    // instead of hanging the test.
    auto written = std::async(std::launch::async, [] { return logging::write_log("INFO", "into a pipe"); });
    if (written.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the write waited on the pipe";
      const int release = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a reader lets it go
      written.wait();
      ::close(release);
    }
    const auto result = written.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not open Velorin log " + log.string() + ": is not a regular file");
    if (reading >= 0) {
      char byte = 0;
      // An empty pipe gives 0 when no writer holds it and -1 when one does; only a byte that got
      // through gives 1.
      EXPECT_LE(::read(reading, &byte, 1), 0) << "a line reached the pipe";
      ::close(reading);
    }
  }
}
#endif

}  // namespace
}  // namespace velorin
