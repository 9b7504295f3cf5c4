#pragma once
// The desktop framework as the product sees it: windows found by label, events to a window or to all,
// script evaluation, window operations, windows created at run time, and the exit. Product code uses only
// this header; desktop/qt/ implements it, tests/support/ has a recording fake.
//
// Thread contract: every member may be called from any thread. Window operations and script evaluation
// are carried out on the UI thread; calls made on the UI thread run at once, calls from other threads
// wait for the UI thread's answer (so a Result is always the real outcome). emit() never waits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velorin::desktop {

// Ordered: records cross to the pages with their keys in the documented order (answers and events alike).
using Json = nlohmann::ordered_json;

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Pixels as RGBA bytes, row by row (width * height * 4 bytes).
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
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

  virtual base::Status show() = 0;                    // without activation for windows that do not take focus
  virtual base::Status hide() = 0;
  virtual base::Status minimize() = 0;
  virtual base::Status unminimize() = 0;
  virtual base::Status set_focus() = 0;
  virtual base::Status set_always_on_top(bool on_top) = 0;
  virtual base::Result<bool> is_visible() = 0;
  virtual base::Result<bool> is_minimized() = 0;

  // Once the window is on screen, what the display server holds; before that, what was asked for.
  virtual base::Result<PhysicalSize> inner_size() = 0;
  virtual base::Result<PhysicalSize> outer_size() = 0;
  virtual base::Status set_size(PhysicalSize size) = 0;  // inner size, physical pixels
  virtual base::Result<PhysicalPosition> outer_position() = 0;
  virtual base::Status set_position(PhysicalPosition position) = 0;
  // Runs `then` on the UI thread once the window has a place: at once for a hidden window, one on screen
  // or one sent to a place; later for a shown window the window manager has not put on screen yet (at the
  // latest when the window is hidden or the wait gives up). Nothing on the UI thread waits meanwhile.
  virtual void when_placed(std::function<void()> then) = 0;
  virtual base::Result<double> scale_factor() = 0;
  virtual base::Result<std::optional<Monitor>> current_monitor() = 0;
  virtual base::Result<std::vector<Monitor>> available_monitors() = 0;

  virtual base::Status set_ignore_cursor_events(bool ignore) = 0;
  // Starts the window system's move of the window, which follows the pointer until the button is released;
  // `dropped` (may be empty) then runs on the UI thread once the window manager has put the window down.
  virtual base::Status start_dragging(std::function<void()> dropped) = 0;
  virtual base::Status set_zoom(double factor) = 0;

  // In a remote window the script runs in a script world of its own, never the page's; there it may
  // answer the core with VelorinPort.post(text) (see ScriptMessageHandler).
  virtual base::Status eval(const std::string& script) = 0;
  // The same, only when the page is an https page on `host` at this moment and not the engine's error
  // page for a load that failed; otherwise a failure and nothing runs. Remote windows take their scripts
  // this way, so a redirect never receives them.
  virtual base::Status eval_on_host(const std::string& host, const std::string& script) = 0;
  virtual base::Status navigate(const std::string& url) = 0;
  virtual base::Result<std::string> url() = 0;  // the page's current address
  // A hidden window that only works now and then gives back its page's renderer process: the page stays
  // at its address, the next navigate loads a new one and a show loads it again. Fails while shown.
  virtual base::Status release_page() = 0;
  // Closes the window for good and forgets its label (windows made at run time; the label may be made again).
  virtual base::Status destroy() = 0;

  // Sends a named event with a JSON payload to this window's page (no-op for remote pages).
  virtual base::Status emit(const std::string& event, const Json& payload) = 0;
  // The same for a stream of states: a payload of this event that has not reached the page yet is
  // replaced by this one, so a window that falls behind gets the newest state, never a growing queue.
  virtual base::Status emit_latest(const std::string& event, const Json& payload) = 0;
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
  // Run at document creation of every page load; in a remote window only on the origin of `url`, in a
  // script world of their own.
  std::vector<std::string> initialization_scripts;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool show_without_activation = false;  // shown without taking the focus (widgets over a game)
  // Only for a window made hidden: its page is loaded when the window is first shown (or navigated), so
  // it costs no renderer before. Scripts evaluated before that page has loaded run, in order, once it has.
  bool load_at_first_show = false;
};

// A navigation about to happen in a window: answer false to cancel it.
using NavigationHandler = std::function<bool(const std::string& window_label, const std::string& url)>;

// A page load of a window made at run time, as its page-load handler hears it.
struct PageLoadEvent {
  std::string url;                     // the window's address
  bool finished = false;               // false: the load has started
  std::optional<std::string> failure;  // a finished load that failed (an error page shows): the engine's text
};
using PageLoadHandler = std::function<void(const std::string& window_label, const PageLoadEvent& event)>;

// A text that a script of a remote window's own script world sent with VelorinPort.post(text), with the
// page's address at that moment. The page's own scripts cannot reach that world: they can neither send
// nor see these texts. Texts longer than SCRIPT_MESSAGE_MAX_CHARS never arrive.
using ScriptMessageHandler =
    std::function<void(const std::string& window_label, const std::string& page_url, const std::string& message)>;
inline constexpr std::size_t SCRIPT_MESSAGE_MAX_CHARS = 8 * 1024 * 1024;

// The running application, shared by every thread that needs windows or events.
class App {
 public:
  virtual ~App() = default;

  virtual WindowHandle window(const std::string& label) = 0;  // nullptr when no such window
  virtual std::vector<WindowHandle> windows() = 0;
  virtual base::Result<WindowHandle> create_window(const WindowBuildOptions& options, NavigationHandler on_navigation = {},
                                             PageLoadHandler on_page_load = {},
                                             ScriptMessageHandler on_script_message = {}) = 0;

  virtual base::Status emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  virtual base::Status emit_all(const std::string& event, const Json& payload) = 0;

  // Runs fn on the UI thread and waits for it (runs at once when already there).
  virtual void run_on_ui_thread(const std::function<void()>& fn) = 0;

  // Ends the event loop; the process ends with this code after a clean shutdown. Asked for while the loop
  // runs, the builder's exit preparations run first (see ExitPreparation); a second call changes nothing.
  virtual void exit(int code) = 0;

  // The application's default window icon (the tray takes it); nothing when the program has none.
  virtual std::optional<RgbaImage> default_window_icon() = 0;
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
using Responder = std::function<void(base::Result<Json>)>;

// Answers false when the command is not the dispatcher's; the framework then rejects the call itself.
using CommandHandler = std::function<bool(Invocation invocation, Responder respond)>;

// A framework command ("desktop:<module>|<command>") served by the framework or a plugin. Called only after
// the grant admitted it; it must answer through respond exactly once.
using FrameworkCommandHandler = std::function<void(Invocation invocation, Responder respond)>;

// Something that happened to a window, for the window-event handlers (on the UI thread).
enum class WindowEventKind { close_requested, resized, moved, focused, unfocused, scale_factor_changed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays as it is (the handler may hide it itself).
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(const WindowHandle& window, WindowEvent& event)>;

// Runs once on the UI thread after every window of the table exists; a failure ends the start.
using SetupHook = std::function<base::Status(const AppHandle& app)>;

// Work a requested exit waits for before any page closes (a page's writes still on their way to the
// core), on the UI thread: `done` may be called from any thread, once. The event loop ends when every
// preparation is done, or EXIT_PREPARATION_LIMIT after the exit was asked for.
using ExitPreparation = std::function<void(const AppHandle& app, std::function<void()> done)>;
inline constexpr std::chrono::milliseconds EXIT_PREPARATION_LIMIT{2000};

// A plugin of the application (notifications, dialogs, global shortcuts, single instance, ...).
struct Plugin {
  std::string name;
  // On the UI thread, in registration order, before any window exists. A failure ends the start; calling
  // app->exit(code) here ends the process with that code before the windows are made (a second instance).
  std::function<base::Status(const AppHandle& app)> initialize;
  // When the event loop has ended, before the windows are deleted.
  std::function<void()> on_exit;
  // The framework commands this plugin serves, by full name.
  std::vector<std::pair<std::string, FrameworkCommandHandler>> commands;
};

// What start-up hands to the framework besides the application context.
struct Builder {
  std::vector<Plugin> plugins;
  SetupHook setup;
  std::vector<WindowEventHandler> window_event_handlers;
  CommandHandler invoke_handler;
  std::vector<ExitPreparation> exit_preparations;

  Builder& plugin(Plugin value) { plugins.push_back(std::move(value)); return *this; }
  Builder& setup_hook(SetupHook value) { setup = std::move(value); return *this; }
  Builder& on_window_event(WindowEventHandler value) { window_event_handlers.push_back(std::move(value)); return *this; }
  Builder& command_handler(CommandHandler value) { invoke_handler = std::move(value); return *this; }
  Builder& before_exit(ExitPreparation value) { exit_preparations.push_back(std::move(value)); return *this; }
};

struct AppContext;  // desktop/app_context.h

// Builds the application from the builder and the context, creates the windows of the window table,
// calls the setup hook and runs the event loop on the calling thread until exit(code); answers the code
// after a clean shutdown (pages and views deleted before the web profile, so web storage is on disk).
// A failure to set up raises a fatal error ("Failed to setup app: " and the text). Implemented by the
// desktop backend (desktop/qt/).
int run_application(Builder builder, AppContext context, int argc, char** argv);

}  // namespace velorin::desktop
