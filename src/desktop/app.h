#pragma once
// The desktop framework as the product sees it: windows found by label, events to a window or to all,
// script evaluation, window operations, windows created at run time, and the exit. Product code uses only
// this header; desktop/qt/ implements it, tests/support/ has a recording fake.
//
// Thread contract: every member may be called from any thread. Window operations and script evaluation
// are carried out on the UI thread; calls made on the UI thread run at once, calls from other threads
// wait for the UI thread's answer (so a Result is always the real outcome). emit() never waits.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace velorin::desktop {

using Json = nlohmann::json;

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left, physical pixels
  PhysicalSize size;          // physical pixels
  double scale_factor = 1.0;
};

// One window of the application (a table window or one made at run time).
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Status show() = 0;                    // without activation for windows that do not take focus
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;

  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Status set_size(PhysicalSize size) = 0;  // inner size, physical pixels
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;

  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status start_dragging() = 0;
  virtual Status set_zoom(double factor) = 0;

  virtual Status eval(const std::string& script) = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Result<std::string> url() = 0;

  // Sends a named event with a JSON payload to this window's page (no-op for remote pages).
  virtual Status emit(const std::string& event, const Json& payload) = 0;
};

using WindowHandle = std::shared_ptr<Window>;

// What a window made at run time looks like (the table windows come from config/).
struct WindowBuildOptions {
  std::string label;
  std::string url;  // an app page key ("/index.html") or a remote https address
  std::string title;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::vector<std::string> initialization_scripts;  // run at document creation of every page load
};

// A navigation about to happen in a window: answer false to cancel it.
using NavigationHandler = std::function<bool(const std::string& window_label, const std::string& url)>;
using PageLoadHandler = std::function<void(const std::string& window_label, const std::string& url, bool finished)>;

// The running application, shared by every thread that needs windows or events.
class App {
 public:
  virtual ~App() = default;

  virtual WindowHandle window(const std::string& label) = 0;  // nullptr when no such window
  virtual std::vector<WindowHandle> windows() = 0;
  virtual Result<WindowHandle> create_window(const WindowBuildOptions& options, NavigationHandler on_navigation = {},
                                             PageLoadHandler on_page_load = {}) = 0;

  virtual Status emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  virtual Status emit_all(const std::string& event, const Json& payload) = 0;

  // Runs fn on the UI thread and waits for it (runs at once when already there).
  virtual void run_on_ui_thread(const std::function<void()>& fn) = 0;

  // Ends the event loop; the process ends with this code after a clean shutdown.
  virtual void exit(int code) = 0;
};

using AppHandle = std::shared_ptr<App>;

// One page call that is not a framework command, handed to the command dispatcher.
struct Invocation {
  std::string command;
  Json arguments;            // whatever the page sent: the dispatcher checks that it is an object
  std::string window_label;  // the calling window
  AppHandle app;
};

// Answers one invocation exactly once, from any thread: the JSON value, or the rejection text.
using Responder = std::function<void(Result<Json>)>;

// Answers false when the command is not the dispatcher's; the framework then rejects the call itself.
using CommandHandler = std::function<bool(Invocation invocation, Responder respond)>;

}  // namespace velorin::desktop
