// Ends a library forces on the process go through the orderly end: the exit code each stands for, and the
// log's last line saying why. Each runs in a child process with an application object of its own.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "desktop/qt/end_watch.h"
#include "support/test_env.h"

#include <X11/Xlib.h>

namespace velorin::desktop::qt {
namespace {

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// A destructor that would change the code: none may run on the way out. (Objects first built after the
// watch began are destroyed before an exit() reaches it; the display and fatal paths end before exit().)
struct ExitCodeChanger {
  ~ExitCodeChanger() { std::_Exit(9); }
};

[[noreturn]] void watched(const std::function<void()>& forced_end) {
  static int argc = 1;
  static char name[] = "end_watch_test";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static ExitCodeChanger changer;
  (void)changer;
  static auto application = std::make_unique<QGuiApplication>(argc, argv);
  watch_forced_ends();
  forced_end();
  std::_Exit(7);  // not reached when the watch works
}

TEST(EndWatch, ForcedEndsEndInOrderWithTheirCodeAndReason) {
  struct Case {
    const char* what;
    std::function<void()> end;
    int code;
    std::string line;
  };
  const Case cases[] = {
      {"Xlib's I/O error", [] { XSetIOErrorHandler(nullptr)(nullptr); }, 1, "[WARN] Display connection lost; quitting."},
      {"Qt's broken connection",
       [] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }, 1,
       "[WARN] Display connection lost; quitting."},
      {"a fatal error", [] { qFatal("engine gave up"); }, 101,
       "[FATAL] A library hit a fatal error: engine gave up; quitting."},
      {"exit()", [] { std::exit(5); }, 5, "[WARN] A library ended the program with exit code 5; quitting."},
  };
  for (const auto& c : cases) {
    testing::ScopedAppData data;
    EXPECT_EXIT(watched(c.end), ::testing::ExitedWithCode(c.code), "") << c.what;
    const std::string line = last_line(testing::read_file(data.logs() / "velorin.log"));
    EXPECT_NE(line.find(c.line), std::string::npos) << c.what << ": " << line;
  }
}

TEST(EndWatch, OtherWarningsPassAndExitKeepsItsMeaningOnceTheLoopEnded) {
  testing::ScopedAppData data;
  EXPECT_EXIT(watched([] {
                qWarning("The X11 server is slow today");
                stop_watching_exits();
                std::exit(4);
              }),
              ::testing::ExitedWithCode(9), "The X11 server is slow today");  // the destructor ran
  EXPECT_FALSE(std::filesystem::exists(data.logs() / "velorin.log"));
}

}  // namespace
}  // namespace velorin::desktop::qt
