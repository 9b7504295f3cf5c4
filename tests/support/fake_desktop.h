#pragma once
// A recording fake of the desktop framework (desktop/app.h) for headless tests of commands and threads.
// Every window operation is recorded as a line of text ("show", "set_size 300x200", ...) and changes the
// fake's state the way the real window would. Any operation can be told to fail with a given text.
// Remote windows are scriptable: a test plays navigations and page loads back through the handlers the
// window was made with (play_navigation), and answers evaluated scripts (on_eval) the way a page would.
// Thread contract: every member may be called from any thread; one mutex per object guards its state,
// and run_on_ui_thread runs its function at once under a process-wide "UI" lock, so calls from several
// threads are serialised as they are on the real UI thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace velorin::testing {

struct EmittedEvent {
  std::string target;  // the window label, or "*" for emit_all
  std::string event;
  desktop::Json payload;
};

class FakeApp;

class FakeWindow : public desktop::Window {
 public:
  FakeWindow(FakeApp* app, desktop::WindowBuildOptions options);

  // Recording and failure injection.
  std::vector<std::string> calls() const;
  void clear_calls();
  // Makes the named operation ("show", "set_size", "eval", ...) fail with the text until cleared.
  void fail(const std::string& operation, const std::string& message);
  void clear_failures();

  // State, as the operations left it (and as tests set it up).
  struct State {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    desktop::PhysicalSize inner_size;
    desktop::PhysicalSize outer_size;  // kept equal to inner_size by set_size unless set here
    desktop::PhysicalPosition position;
    double scale_factor = 1.0;
    double zoom = 1.0;
    std::string url;
    // Whether a page was loaded: at once, or for a load-at-first-show window at its first show or navigation.
    bool page_loaded = false;
    // Every load of the page fails with this text (offline, say): an error page shows, which takes no script.
    std::optional<std::string> load_failure;
    bool error_page = false;
    std::optional<desktop::Monitor> monitor;
    std::vector<desktop::Monitor> monitors;
  };
  State state() const;
  void set_state(const State& state);
  const desktop::WindowBuildOptions& options() const { return options_; }
  std::vector<std::string> evaluated_scripts() const;
  // Called with every script that eval or eval_on_host ran (outside the fake's locks), so a test can act
  // as the page: typically by playing back the navigation the injected script would make.
  void on_eval(std::function<void(const std::string& script)> page);

  std::string label() const override { return options_.label; }
  base::Status show() override;
  base::Status hide() override;
  base::Status minimize() override;
  base::Status unminimize() override;
  base::Status set_focus() override;
  base::Status set_always_on_top(bool on_top) override;
  base::Result<bool> is_visible() override;
  base::Result<bool> is_minimized() override;
  base::Result<desktop::PhysicalSize> inner_size() override;
  base::Result<desktop::PhysicalSize> outer_size() override;
  base::Status set_size(desktop::PhysicalSize size) override;
  base::Result<desktop::PhysicalPosition> outer_position() override;
  base::Status set_position(desktop::PhysicalPosition position) override;
  base::Result<double> scale_factor() override;
  base::Result<std::optional<desktop::Monitor>> current_monitor() override;
  base::Result<std::vector<desktop::Monitor>> available_monitors() override;
  base::Status set_ignore_cursor_events(bool ignore) override;
  // Keeps `dropped` for drop_at, which moves the window there and runs it, as the end of a drag would.
  base::Status start_dragging(std::function<void()> dropped) override;
  void drop_at(desktop::PhysicalPosition position);
  // At once, unless the test said the window is being mapped: then once set_being_mapped(false) is called.
  void when_placed(std::function<void()> then) override;
  void set_being_mapped(bool mapping);
  base::Status set_zoom(double factor) override;
  base::Status eval(const std::string& script) override;
  // Fails, running nothing, unless the window's address is https on `host` and no error page shows.
  base::Status eval_on_host(const std::string& host, const std::string& script) override;
  // Plays the navigation through the window's handlers (FakeApp::play_navigation).
  base::Status navigate(const std::string& url) override;
  base::Result<std::string> url() override;
  // Unloads the page (page_loaded false); fails while the window is shown, as the real one does.
  base::Status release_page() override;
  base::Status destroy() override;
  base::Status emit(const std::string& event, const desktop::Json& payload) override;
  // Recorded like emit (the fake delivers at once, so nothing is ever replaced).
  base::Status emit_latest(const std::string& event, const desktop::Json& payload) override;

 private:
  // Records the call and answers the injected failure, if any.
  std::optional<std::string> record(const std::string& operation, const std::string& line);

  FakeApp* app_;
  desktop::WindowBuildOptions options_;
  mutable std::mutex mutex_;
  State state_;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  std::map<std::string, std::string> failures_;
  std::function<void(const std::string&)> page_;
  std::function<void()> dropped_;
  bool being_mapped_ = false;
  std::vector<std::function<void()>> waiting_;
  void run_page(const std::string& script);
};

class FakeApp : public desktop::App, public std::enable_shared_from_this<FakeApp> {
 public:
  // An application with the 21 windows of the window table (main visible, widgets hidden).
  static std::shared_ptr<FakeApp> with_window_table();
  // An application without windows.
  static std::shared_ptr<FakeApp> empty();

  std::shared_ptr<FakeWindow> add_window(const desktop::WindowBuildOptions& options);
  std::shared_ptr<FakeWindow> fake_window(const std::string& label);

  // Every event sent by emit_to, emit_all or a window's emit, in order.
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(const std::string& event) const;
  void clear_events();
  // Waits until at least `count` events have been sent; answers whether they were.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

  std::optional<int> exit_code() const;
  void set_default_window_icon(std::optional<desktop::RgbaImage> icon);
  // Makes create_window fail with the text (nothing to stop it).
  void fail_create_window(std::optional<std::string> message);
  // The handlers given to create_window, by label.
  desktop::NavigationHandler navigation_handler(const std::string& label) const;
  desktop::PageLoadHandler page_load_handler(const std::string& label) const;
  desktop::ScriptMessageHandler script_message_handler(const std::string& label) const;
  // A navigation of the window's page as the engine would report it: the navigation handler may cancel
  // it; otherwise the address changes and the page-load handler hears "started" and "finished" (with the
  // window's load_failure, when it has one). A remote window never goes to the app origin. Answers
  // whether the navigation went ahead.
  bool play_navigation(const std::string& label, const std::string& url);
  // A text from a script of the window's own script world (VelorinPort.post), with its current address.
  void play_script_message(const std::string& label, const std::string& message);
  // The window's page starts and finishes loading its current address again, without a navigation.
  void play_page_load(const std::string& label);
  // Labels of windows destroyed, in order.
  std::vector<std::string> destroyed_windows() const;
  void remove_window(const std::string& label);

  desktop::WindowHandle window(const std::string& label) override;
  std::vector<desktop::WindowHandle> windows() override;
  base::Result<desktop::WindowHandle> create_window(const desktop::WindowBuildOptions& options,
                                              desktop::NavigationHandler on_navigation = {},
                                              desktop::PageLoadHandler on_page_load = {},
                                              desktop::ScriptMessageHandler on_script_message = {}) override;
  base::Status emit_to(const std::string& label, const std::string& event, const desktop::Json& payload) override;
  base::Status emit_all(const std::string& event, const desktop::Json& payload) override;
  void run_on_ui_thread(const std::function<void()>& fn) override;
  void exit(int code) override;
  std::optional<desktop::RgbaImage> default_window_icon() override;

  // Used by FakeWindow::emit.
  void record_event(EmittedEvent event);

 private:
  FakeApp() = default;

  mutable std::mutex mutex_;
  mutable std::condition_variable events_changed_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_code_;
  std::optional<desktop::RgbaImage> icon_;
  std::optional<std::string> create_failure_;
  std::map<std::string, desktop::NavigationHandler> navigation_handlers_;
  std::map<std::string, desktop::PageLoadHandler> page_load_handlers_;
  std::map<std::string, desktop::ScriptMessageHandler> script_message_handlers_;
  std::vector<std::string> destroyed_;
};

// One command call through a handler, the way the framework makes it, waiting for the answer.
struct CommandOutcome {
  bool handled = false;                  // what the handler answered
  std::optional<base::Result<desktop::Json>> answer;  // nothing when no answer came within the timeout
};

CommandOutcome call_command(const desktop::CommandHandler& handler, const desktop::AppHandle& app,
                            const std::string& command, desktop::Json arguments,
                            const std::string& window_label = "main",
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace velorin::testing
