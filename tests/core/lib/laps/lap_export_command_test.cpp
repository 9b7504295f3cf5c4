/*
 * Runs the `export_lap_file` command through a real `Dispatcher`, with a scripted save dialog in
 * place of the desktop's, and checks both the answer and the files left on disk. A test puts the
 * dialog's reply in `answer`, sends a request with `ask`, then looks at what the dialog was asked
 * and at the temporary folder. The dialog service is installed through a free function rather than
 * handed to the dispatcher, so it has to be in place before the request is sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "desktop/dialogs.h"
#include "lap_files/lap_export.h"
#include "lib/laps/laps_registration.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

const std::string LAP = R"({"format":"velorin-lap","version":1,"lap":{"samples":[[0.1,1],[0.2,2]]}})";

// A save dialog that records what it was asked and answers what the test put in `answer`.
struct ScriptedSaveDialog {
  // `std::nullopt` plays a cancelled dialog; a string plays the chosen target, which may also be a
  // URL.
  std::optional<std::string> answer;
  std::vector<desktop::FileDialogOptions> asked;
  std::mutex mutex;

  ScriptedSaveDialog() {
    desktop::DialogFacility facility;
    facility.save_file = [this](const desktop::FileDialogOptions& options)
        -> base::Result<std::optional<std::string>> {
      // The lock covers the callback's work only. The tests read `asked` and change `answer`
      // without it, between requests, once `ask` has returned.
      std::lock_guard lock(mutex);
      asked.push_back(options);
      return answer;
    };
    desktop::install_dialogs(std::move(facility));
  }
  // The installed callback holds `this`, so it is replaced before the members it uses go away.
  ~ScriptedSaveDialog() { desktop::install_dialogs({}); }
};

class LapExportCommand : public ::testing::Test {
 protected:
  LapExportCommand() {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("velorin-export-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder_);
    register_lap_commands(dispatcher_);
  }
  ~LapExportCommand() override {
    // The `error_code` overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Blocks on the future until the command's callback has set the promise, so both can live on
  // this stack frame and callers see a finished command.
  base::Result<Json> ask(const std::string& filename, const std::string& contents, const std::string& window = "main") {
    std::promise<base::Result<Json>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher_.invoke({"export_lap_file", {{"filename", filename}, {"contents", contents}}, window, nullptr},
                                   [&](base::Result<Json> result) { answer.set_value(std::move(result)); }));
    return future.get();
  }

  fs::path folder_;
  Dispatcher dispatcher_{{2, 2}};
};

TEST_F(LapExportCommand, WritesTheChosenFileUnchangedWithTheSuggestedName) {
  ScriptedSaveDialog dialog;
  const fs::path target = folder_ / "chosen.json";
  std::ofstream(target) << "an older and much longer lap file than the new one";
  dialog.answer = target.string();
  auto written = ask("Velorin-Test_Ring_2-Lap-7.velorin-lap.json", LAP);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, Json(true));
  EXPECT_EQ(testing::read_file(target), LAP);
  ASSERT_EQ(dialog.asked.size(), 1u);
  const auto& options = dialog.asked[0];
  EXPECT_EQ(options.default_path, "Velorin-Test_Ring_2-Lap-7.velorin-lap.json");
  EXPECT_EQ(options.title, "");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].name, "Velorin lap");
  EXPECT_EQ(options.filters[0].extensions, std::vector<std::string>{"json"});

  // An unacceptable name is replaced, never refused.
  ASSERT_TRUE(ask("my lap.JSON", LAP));
  EXPECT_EQ(dialog.asked[1].default_path, lap_files::DEFAULT_LAP_FILE_NAME);
}

TEST_F(LapExportCommand, RefusalsComeBeforeTheDialogInOrder) {
  ScriptedSaveDialog dialog;
  dialog.answer = (folder_ / "never.json").string();
  // One byte over the limit, and all spaces, so it is not valid JSON either. Paired with the
  // window names below, it shows the order: the window is checked before the size, and the size
  // before the parsing.
  const std::string too_large(lap_files::LAP_EXPORT_MAX_BYTES + 1, ' ');
  const std::vector<std::tuple<std::string, std::string, const char*>> cases = {
      {"overlay-gear", LAP, lap_files::LAP_EXPORT_MAIN_ONLY},
      {"overlay-gear", too_large, lap_files::LAP_EXPORT_MAIN_ONLY},
      {"main", too_large, lap_files::LAP_EXPORT_TOO_LARGE},
      {"main", "{not json", lap_files::LAP_EXPORT_INVALID_JSON},
      {"main", R"({"format":"velorin-lap","version":1.0})", lap_files::LAP_EXPORT_UNSUPPORTED},
  };
  for (const auto& [window, contents, message] : cases) {
    auto answer = ask("lap.json", contents, window);
    ASSERT_FALSE(answer) << message;
    EXPECT_EQ(answer.error(), message);
  }
  // The scripted answer names a usable path, so a request that got as far as the dialog would show
  // up both here and as a file.
  EXPECT_TRUE(dialog.asked.empty());
  EXPECT_FALSE(fs::exists(folder_ / "never.json"));
}

TEST_F(LapExportCommand, CancelWritesNothingAndFailuresKeepTheOldFile) {
  ScriptedSaveDialog dialog;
  dialog.answer = std::nullopt;
  auto cancelled = ask("lap.json", LAP);
  ASSERT_TRUE(cancelled) << cancelled.error();
  // Cancelling is a successful answer of `false`, not an error.
  EXPECT_EQ(*cancelled, Json(false));
  EXPECT_TRUE(fs::is_empty(folder_));

  dialog.answer = "file://fileserver/laps/lap.json";
  EXPECT_EQ(ask("lap.json", LAP).error(), lap_files::URL_NOT_A_PATH);

  // A regular file stands where the target's parent folder should be, which makes the write fail
  // after the dialog has answered.
  std::ofstream(folder_ / "not-a-folder") << "a file";
  dialog.answer = (folder_ / "not-a-folder" / "lap.json").string();
  EXPECT_EQ(ask("lap.json", LAP).error(), "Not a directory");
  EXPECT_EQ(testing::read_file(folder_ / "not-a-folder"), "a file");
}

TEST_F(LapExportCommand, NoDialogServiceIsAnError) {
  desktop::install_dialogs({});
  EXPECT_EQ(ask("lap.json", LAP).error(), desktop::DIALOGS_UNAVAILABLE);
}

}  // namespace
}  // namespace velorin
