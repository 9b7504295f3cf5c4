/*
 * Checks switching the program's start at login on and off, from the commands down to what they
 * write. The XDG tests use the system's store in a temporary config folder, so a ScopedXdgConfig
 * has to stand before the store is used. The Windows tests compare only the texts of the registry
 * command lines and run nothing. The last test puts a scripted store under the same commands, to
 * check which store calls each one makes, in what order, and how it words a failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "lib/shell/autostart_commands.h"
#include "platform/autostart.h"
#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// A temporary XDG config folder for one test; the environment is put back afterwards.
class ScopedXdgConfig {
 public:
  // Two random numbers go into the folder name so that test processes running side by side do not
  // share a folder. The environment belongs to the whole process, so two of these must not be
  // alive on different threads.
  ScopedXdgConfig() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("velorin-xdg-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_);
    // Copied into a string at once, because the pointer from getenv may no longer hold the old
    // value after the setenv below.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~ScopedXdgConfig() {
    // A variable that was unset is unset again, not left as an empty text.
    if (previous_) ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    // The overload with an error code does not throw for a file that cannot be removed; an
    // exception leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  // Empty when the variable was not set before the test.
  std::optional<std::string> previous_;
};

TEST(XdgAutostart, EnableQueryDisableInTheConfigFolder) {
  ScopedXdgConfig config;
  const auto store = platform::system_autostart_store();
  const fs::path entry = config.root() / "autostart" / "velorin.desktop";
  EXPECT_EQ(platform::xdg_autostart_entry_path(), entry);

  // The star takes the on/off state out of the result, so a false here means "read, and off", not
  // "could not be read".
  EXPECT_FALSE(*read_autostart_entry(store));
  EXPECT_TRUE(*write_autostart_entry(store, true));
  EXPECT_TRUE(*read_autostart_entry(store));
  const std::string text = testing::read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The line break in the searched text pins the switch to the end of its line, with nothing after
  // it.
  EXPECT_NE(text.find(" --autostart\n"), std::string::npos);
  EXPECT_NE(text.find(*store.executable_path()), std::string::npos);

  // Enabling again overwrites; disabling removes; disabling again runs no delete and stays off.
  EXPECT_TRUE(*write_autostart_entry(store, true));
  // The answer is the state after the change, not whether the call worked: a disable that succeeds
  // answers false.
  EXPECT_FALSE(*write_autostart_entry(store, false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*write_autostart_entry(store, false));
  // The first toggle finds the entry off and writes it, the second finds it on and removes it,
  // which also leaves the folder empty for the last check.
  EXPECT_TRUE(*toggle_autostart_entry(store));
  EXPECT_FALSE(*toggle_autostart_entry(store));
  // Nothing but the entry is left behind (no temporary file).
  EXPECT_TRUE(fs::is_empty(config.root() / "autostart"));
}

TEST(XdgAutostart, AForeignOrUserDisabledEntry) {
  ScopedXdgConfig config;
  const auto store = platform::system_autostart_store();
  // Made by hand, since opening a file for writing does not create its folder.
  fs::create_directories(config.root() / "autostart");
  // An entry naming another program still counts as on, as the registry value does.
  std::ofstream(config.root() / "autostart" / "velorin.desktop") << "[Desktop Entry]\nExec=/elsewhere/velorin\n";
  EXPECT_TRUE(*read_autostart_entry(store));
  // A desktop's own "off" switch in the entry counts as off.
  std::ofstream(config.root() / "autostart" / "velorin.desktop") << "[Desktop Entry]\nExec=velorin\nHidden = true\n";
  // The blanks around the equals sign in "Hidden = true" must not hide the switch from the reader.
  EXPECT_FALSE(*read_autostart_entry(store));
  // Hidden counts only inside the [Desktop Entry] group; the true under [Other] belongs to
  // something else.
  EXPECT_TRUE(platform::xdg_entry_is_enabled("[Other]\nHidden=true\n[Desktop Entry]\nHidden=false\n"));
}

TEST(XdgAutostart, FolderThatCannotBeWrittenFailsWithTheUpdateText) {
  ScopedXdgConfig config;
  // A plain file takes the folder's name, so the folder cannot be created. Unlike removed write
  // permission, this also stops a test run as root.
  std::ofstream(config.root() / "autostart") << "a file where the folder should be";
  const auto store = platform::system_autostart_store();
  auto enabled = write_autostart_entry(store, true);
  ASSERT_FALSE(enabled);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. The system's own reason follows it and may differ between machines.
  EXPECT_EQ(enabled.error().rfind("Could not update Windows startup settings: ", 0), 0u) << enabled.error();
}

// Traced for single characters: a quote becomes \" for Exec and then \\" in the file, and one
// backslash becomes two and then four. A percent sign is doubled, because a single one starts a
// field code in Exec.
TEST(XdgAutostart, ExecValueQuotesAndEscapesThePath) {
  EXPECT_EQ(platform::xdg_exec_value("/opt/velorin/velorin"), "\"/opt/velorin/velorin\" --autostart");
  // Blanks stay inside the quotes; ", `, $ and \ are escaped for Exec, then \ again for the string value.
  EXPECT_EQ(platform::xdg_exec_value("/home/a b/\"q\"/$x`y`/c\\d/100%"),
            "\"/home/a b/\\\\\"q\\\\\"/\\\\$x\\\\`y\\\\`/c\\\\\\\\d/100%%\" --autostart");
}

TEST(WindowsAutostart, RegistryRunsAndTheirCommandLines) {
  const std::string path = "C:\\Program Files\\Velorin\\velorin.exe";
  EXPECT_EQ(platform::autostart_value_data(path), "\"C:\\Program Files\\Velorin\\velorin.exe\" --autostart");
  // The value has quotes of its own around the path. Passed as one argument it is wrapped in a
  // second pair, and the inner quotes are written as \" so that reg.exe stores them.
  EXPECT_EQ(platform::windows_command_line("reg.exe", platform::reg_add_arguments(path)),
            "\"reg.exe\" add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Velorin /t REG_SZ /d "
            "\"\\\"C:\\Program Files\\Velorin\\velorin.exe\\\" --autostart\" /f");
  EXPECT_EQ(platform::windows_command_line("reg.exe", platform::reg_query_arguments()),
            "\"reg.exe\" query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Velorin");
  // With /f reg.exe does not ask for confirmation, which nobody could answer here.
  EXPECT_EQ(platform::windows_command_line("reg.exe", platform::reg_delete_arguments()),
            "\"reg.exe\" delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Velorin /f");
}

TEST(WindowsAutostart, CommandLineQuotingRules) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // An empty argument needs its pair of quotes, or it would vanish from the line. Blanks and tabs
  // call for surrounding quotes; a quote alone is only escaped. Backslashes are doubled just where
  // a quote follows them.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"no\"blank", "no\\\"blank"},
      {"C:\\dir\\", "C:\\dir\\"},                     // bare: trailing backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},         // quoted: doubled before the closing quote
      {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},         // two backslashes before a quote become four plus one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows_command_line("p", {c.argument}), "\"p\" " + c.written) << c.argument;
  }
}

// A store that records its runs and answers as told, for the counts and texts of each path.
struct ScriptedStore {
  std::vector<std::string> runs;
  // Must hold at least one answer before a query runs, since front() on an empty vector is
  // undefined.
  std::vector<base::Result<bool>> query_answers;  // consumed in order; the last repeats
  // True means done, false means the tool ran and refused, and a failure means it could not be
  // run; the commands word the last two differently.
  base::Result<bool> add_answer = true;
  base::Result<bool> remove_answer = true;
  base::Result<std::string> path = std::string("/opt/velorin/velorin");

  // The callbacks keep a pointer to this object, so it must outlive the returned store and stay
  // where it is.
  platform::AutostartStore store() {
    platform::AutostartStore s;
    s.query = [this]() -> base::Result<bool> {
      runs.push_back("query");
      // Taken as a copy, because the erase below would leave a reference pointing at the next
      // answer.
      auto answer = query_answers.front();
      if (query_answers.size() > 1) query_answers.erase(query_answers.begin());
      return answer;
    };
    s.add = [this](const std::string& p) -> base::Result<bool> {
      runs.push_back("add " + p);
      return add_answer;
    };
    s.remove = [this]() -> base::Result<bool> {
      runs.push_back("delete");
      return remove_answer;
    };
    // Not recorded in the runs, as it changes nothing in the store.
    s.executable_path = [this] { return path; };
    return s;
  }
};

TEST(AutostartCommands, RunsAndTextsOfEachPath) {
  struct Case {
    const char* name;
    std::function<void(ScriptedStore&)> setup;
    std::function<base::Result<bool>(const platform::AutostartStore&)> command;
    std::vector<std::string> runs;
    std::string answer;  // "true", "false" or the failure text
  };
  auto enable = [](const platform::AutostartStore& s) { return write_autostart_entry(s, true); };
  auto disable = [](const platform::AutostartStore& s) { return write_autostart_entry(s, false); };
  // Enabling adds and then queries to confirm; disabling queries first and deletes only what is
  // there. In "disable present" the answers true and false mean found, then gone. In "disable not
  // confirmed" the single true repeats, so the entry still seems present after the delete and the
  // command fails.
  const std::vector<Case> cases = {
      {"enable", [](ScriptedStore& s) { s.query_answers = {true}; }, enable,
       {"add /opt/velorin/velorin", "query"}, "true"},
      {"disable absent", [](ScriptedStore& s) { s.query_answers = {false}; }, disable, {"query", "query"}, "false"},
      {"disable present", [](ScriptedStore& s) { s.query_answers = {true, false}; }, disable,
       {"query", "delete", "query"}, "false"},
      {"enable not confirmed", [](ScriptedStore& s) { s.query_answers = {false}; }, enable,
       {"add /opt/velorin/velorin", "query"}, "Start with Windows could not be enabled."},
      {"disable not confirmed", [](ScriptedStore& s) { s.query_answers = {true}; }, disable,
       {"query", "delete", "query"}, "Start with Windows could not be disabled."},
      {"no executable path", [](ScriptedStore& s) { s.path = base::fail("No such file or directory"); }, enable, {},
       "Could not locate Velorin: No such file or directory"},
      {"add refused", [](ScriptedStore& s) { s.add_answer = false; }, enable, {"add /opt/velorin/velorin"},
       "Windows could not enable Start with Windows."},
      {"add cannot start", [](ScriptedStore& s) { s.add_answer = base::fail("Access is denied."); }, enable,
       {"add /opt/velorin/velorin"}, "Could not update Windows startup settings: Access is denied."},
      {"delete refused",
       [](ScriptedStore& s) {
         s.query_answers = {true};
         s.remove_answer = false;
       },
       disable, {"query", "delete"}, "Windows could not disable Start with Windows."},
      {"toggle read fails", [](ScriptedStore& s) { s.query_answers = {base::fail("The system cannot find reg.exe.")}; },
       toggle_autostart_entry, {"query"}, "Could not read Windows startup settings: The system cannot find reg.exe."},
      {"toggle on", [](ScriptedStore& s) { s.query_answers = {false, true}; }, toggle_autostart_entry,
       {"query", "add /opt/velorin/velorin", "query"}, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStore scripted;
    // The answer for cases whose setup leaves the queries alone, such as "add refused"; setup may
    // replace it.
    scripted.query_answers = {false};
    c.setup(scripted);
    auto answer = c.command(scripted.store());
    // The whole list is compared, so a step run after a failure is caught too: without an
    // executable path not even a query may run.
    EXPECT_EQ(scripted.runs, c.runs);
    EXPECT_EQ(answer ? (*answer ? "true" : "false") : answer.error(), c.answer);
  }
}

}  // namespace
}  // namespace velorin
