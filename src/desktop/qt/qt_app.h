#pragma once
// The Qt WebEngine implementation of the desktop framework: one QWebEngineView window per label, all
// sharing one persistent named profile, the embedded asset set served on velorin://app, and one
// QWebChannel per application window carrying the page bridge.
//
// Thread contract: QtApp and QtWindow members may be called from any thread (see desktop/app.h). Qt
// objects are touched only on the UI thread. `windows_` is guarded by `windows_mutex_` (written on the
// UI thread when a window is made, read from any thread). Listener sets, document tokens, the page-load
// state and the held scripts live on the UI thread only.

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/app_context.h"
#include "desktop/command_router.h"
#include "desktop/qt/ui_thread.h"
#include "desktop/window_placement.h"

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace velorin::desktop::qt {

class QtApp;
class QtWindow;

// The object each application page talks to through its QWebChannel.
class BridgePort : public QObject {
  Q_OBJECT

 public:
  explicit BridgePort(QtWindow* window, QObject* parent) : QObject(parent), window_(window) {}

 public Q_SLOTS:
  void send(const QString& message);

 Q_SIGNALS:
  void answered(const QString& document, double id, bool ok, const QString& text);
  void delivered(const QString& event, const QString& payload);

 private:
  QtWindow* window_;
};

// The object the scripts of a remote window's own script world answer through (VelorinPort.post); the
// page's main world has no transport to it.
class ScriptPort : public QObject {
  Q_OBJECT

 public:
  ScriptPort(std::weak_ptr<QtWindow> window, QObject* parent) : QObject(parent), window_(std::move(window)) {}

 public Q_SLOTS:
  void post(const QString& message);

 private:
  std::weak_ptr<QtWindow> window_;  // a message still on its way when the window has gone is dropped
};

class WebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  WebPage(QtWindow* window, QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files, const QStringList& accepted_types) override;
  // A page's console lines stay in its developer console, which gets them on its own way; the engine's
  // default prints them on standard error ("js: ..."), among the program's own lines.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel /*level*/, const QString& /*message*/, int /*line*/,
                                const QString& /*source*/) override {}

 private:
  QtWindow* window_;
};

class WebView : public QWebEngineView {
  Q_OBJECT

 public:
  explicit WebView(QtWindow* window) : window_(window) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Watches the native window's exposure: the first one after each map is when the window is on screen.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtWindow* window_;
  bool exposed_ = false;
};

class QtWindow : public Window, public std::enable_shared_from_this<QtWindow> {
 public:
  QtWindow(std::weak_ptr<QtApp> app, WindowBuildOptions options, NavigationHandler on_navigation,
           PageLoadHandler on_page_load, ScriptMessageHandler on_script_message);
  ~QtWindow() override;

  // On the UI thread: builds the view and loads the first page.
  void build(QWebEngineProfile* profile, const std::vector<std::string>& page_api_scripts,
             const std::optional<RgbaImage>& icon);
  // On the UI thread, at shutdown: deletes the view (and with it the page and the channel).
  void destroy_view();

  std::string label() const override { return options_.label; }
  base::Status show() override;
  base::Status hide() override;
  base::Status minimize() override;
  base::Status unminimize() override;
  base::Status set_focus() override;
  base::Status set_always_on_top(bool on_top) override;
  base::Result<bool> is_visible() override;
  base::Result<bool> is_minimized() override;
  base::Result<PhysicalSize> inner_size() override;
  base::Result<PhysicalSize> outer_size() override;
  base::Status set_size(PhysicalSize size) override;
  base::Result<PhysicalPosition> outer_position() override;
  base::Status set_position(PhysicalPosition position) override;
  void when_placed(std::function<void()> then) override;
  base::Result<double> scale_factor() override;
  base::Result<std::optional<Monitor>> current_monitor() override;
  base::Result<std::vector<Monitor>> available_monitors() override;
  base::Status set_ignore_cursor_events(bool ignore) override;
  base::Status start_dragging(std::function<void()> dropped) override;
  base::Status set_zoom(double factor) override;
  base::Status eval(const std::string& script) override;
  base::Status eval_on_host(const std::string& host, const std::string& script) override;
  base::Status navigate(const std::string& url) override;
  base::Result<std::string> url() override;
  base::Status release_page() override;
  base::Status destroy() override;
  base::Status emit(const std::string& event, const Json& payload) override;
  base::Status emit_latest(const std::string& event, const Json& payload) override;

  // UI thread only, from here on.
  std::string title() const;
  QUrl document_address() const;  // the address of the document the engine holds now
  void deliver(const std::string& event, const QString& payload_text);
  void receive_page_call(const QString& message);
  void receive_script_message(const QString& message);
  bool accept_navigation(const QUrl& url, bool is_main_frame);
  void page_load_started();
  void document_address_changed(const QUrl& url);
  void page_load_finished(bool ok);
  void page_loading_changed(const QWebEngineLoadingInfo& info);
  // Answers a call of the current document; dropped unless the page is on the app origin.
  void answer(const std::string& document, std::int64_t id, const base::Result<Json>& result);
  void window_event(WindowEventKind kind, bool* close_prevented = nullptr);
  void add_listener(const std::string& event, std::int64_t id);
  void remove_listener(const std::string& event, std::int64_t id);
  bool app_pages() const { return app_pages_; }
  QWidget* widget() const { return view_.data(); }
  // The window manager has just put the shown window on screen (its first exposure since it was shown).
  void came_on_screen();

 private:
  // Runs op on the UI thread with the view; the error when the view is gone or the loop has ended.
  template <class T, class Op>
  base::Result<T> on_view(Op op);
  base::Status on_view_status(const std::function<void(WebView&)>& op);
  double device_pixel_ratio() const;
  // The script world of evaluations: the page's own for app pages, a world of ours for remote pages.
  quint32 script_world() const;
  void send_answer(const std::string& document, std::int64_t id, const base::Result<Json>& result);
  // UI thread: loads a page into the window (the first one included).
  void load_page(const QUrl& url);
  // The first page of a window that loads at its first show, through the app's FirstPageLoads.
  void request_first_page();
  // UI thread: puts the view on screen at its known place.
  void show_now(WebView& view);
  friend class FirstPageLoads;
  // UI thread, before showing: a page given back by release_page comes back.
  void restore_released_page();
  // UI thread: evaluates now, or holds the script until the first page of a load-at-first-show window
  // has loaded.
  void run_script(const std::string& script);
  // UI thread, from here to the members: the placement of the window (qt_window_placement.cpp).
  // Where the window is, or is on its way to, in physical pixels of its outer corner; nothing while that
  // is not known. Asks the server only when the window is not on its way.
  std::optional<QPoint> known_place(const WebView& view);
  // Where the server has the shown window's outer corner on screen; nothing while hidden or being mapped.
  std::optional<QPoint> on_screen_place(const WebView& view) const;
  // Qt's record of the window's place set to a place the server has it at (a resize, and the window
  // system's drag, go from that record).
  void align_qt_record(WebView& view, QPoint place);
  // Resizes a shown window whose place is known without letting Qt send a stale place along.
  void resize_in_place(WebView& view, PhysicalSize size, std::optional<QPoint> place);
  // Follows a shown window that is on its way to its place until its watch ends.
  void watch_placement(WebView& view);
  void stop_placement_watch();
  // Work for once the window has a place (see when_placed), and running it.
  void wait_for_place(WebView& view, std::function<void()> work);
  void release_waiting();
  // Follows the window system's drag until the window manager has put the window down.
  void follow_drag(WebView& view, std::function<void()> dropped);
  void stop_drag_watch();
  // A window opened centred (the main window): the largest size up to the one asked for whose frame fits
  // the screen's work area, never below its minimum, placed so the whole frame is on screen. `frame` is
  // the window manager's frame in logical pixels, when known.
  void fit_to_work_area(WebView& view, std::optional<QMargins> frame);
  // The first show of such a window waits (on a timer) for the window manager to say how big its frame is.
  void open_when_frame_known(WebView& view);
  // Ends that wait: the window is fitted with what is known now; finish_opening shows it too.
  void stop_opening(WebView& view);
  void stop_minimize_watch();
  void ask_to_minimize(WebView& view);
  void finish_opening(WebView& view);

  std::weak_ptr<QtApp> app_;
  WindowBuildOptions options_;
  NavigationHandler on_navigation_;
  PageLoadHandler on_page_load_;
  ScriptMessageHandler on_script_message_;
  bool app_pages_;  // made for an application page; a window made for a remote page never gets the bridge
  QPointer<WebView> view_;
  QPointer<WebPage> page_;
  BridgePort* port_ = nullptr;
  QWebChannel* channel_ = nullptr;
  bool error_page_ = false;  // the current document is the engine's page for a load that failed
  QUrl first_url_;
  bool page_requested_ = false;     // a page load was asked for (at build, first show or navigate)
  bool first_page_loaded_ = false;  // the first requested page has finished loading
  std::vector<std::string> held_scripts_;  // evaluated before that, in order
  std::optional<double> zoom_;              // the last zoom asked for
  // Qt's record of where a window is follows the window manager's configure events and can be wrong after
  // a map (the manager puts the window into a frame that stands at the screen's origin until it places
  // it); a resize or a drag then goes from that place. Where the display server can be asked, the window's
  // placement is kept here, one record: the place (sent, or last seen on screen), whether it is on its way
  // there and the watch that follows it, the work that waits for a place, a drag in progress, and the first
  // show (a centred window waiting for its frame's size, a widget window for its first page).
  struct Placement {
    explicit Placement(SamePlace same) : state(std::move(same)) {}
    WindowPlacement state;
    QPointer<QTimer> watch;
    std::vector<std::function<void()>> waiting;
    QPointer<QTimer> waiting_limit;  // the wait for a place gives up after a while
    QPointer<QTimer> drag;
    QPointer<QTimer> opening;        // the first show of a centred window, waiting for the frame's size
    QPointer<QTimer> minimizing;     // minimised while being mapped, until the window manager has it so
    bool fitted_on_screen = false;   // a centred window was checked against the work area once on screen
    bool showing_when_loaded = false;  // shown before its first page loaded: on screen once it has
  };
  Placement placement_;
  bool ignores_input_ = false;  // click-through: every click goes to what lies below
  std::string current_document_;  // the token of the document that spoke last
  std::map<std::string, std::set<std::int64_t>> listeners_;
  // emit_latest: the newest payload text of each event whose delivery is queued (any thread).
  std::mutex latest_mutex_;
  std::map<std::string, QString> latest_;
};

// The first page loads of the windows that load at their first show, two at a time; such a window goes on
// screen once its page has loaded, and its turn ends once it is on screen. Twenty widgets shown together
// started twenty pages together and mapped twenty blank windows that were resized on screen next: the
// engine's and the window system's work for them filled the UI thread's queue, where every page call
// waits. UI thread only.
class FirstPageLoads {
 public:
  // Starts the window's first load now, or once a running one has finished.
  void request(const std::shared_ptr<QtWindow>& window);
  // The window's turn is over (its first page loaded while hidden, it came on screen, it went away, or it
  // took too long): the next load starts.
  void finished(const QtWindow* window);

 private:
  void start(const std::shared_ptr<QtWindow>& window);

  std::vector<const QtWindow*> running_;  // compared, never used to reach the window
  std::deque<std::weak_ptr<QtWindow>> waiting_;
};

class QtApp : public App, public std::enable_shared_from_this<QtApp> {
 public:
  QtApp(const AppContext& context, const Builder& builder, QObject* ui_context);
  // The web profile, made once the plugins are initialised and before the first window.
  void set_profile(QWebEngineProfile* profile) { profile_ = profile; }

  WindowHandle window(const std::string& label) override;
  std::vector<WindowHandle> windows() override;
  base::Result<WindowHandle> create_window(const WindowBuildOptions& options, NavigationHandler on_navigation = {},
                                     PageLoadHandler on_page_load = {},
                                     ScriptMessageHandler on_script_message = {}) override;
  base::Status emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  base::Status emit_all(const std::string& event, const Json& payload) override;
  void run_on_ui_thread(const std::function<void()>& fn) override;
  void exit(int code) override;
  std::optional<RgbaImage> default_window_icon() override { return icon_; }

  // Start-up and shutdown, on the UI thread.
  base::Status create_table_windows(const std::vector<WindowSpec>& table);
  bool exit_requested() const { return exit_code_.load() >= 0; }
  int exit_code() const { return exit_code_.load() < 0 ? 0 : exit_code_.load(); }
  void shutdown();

  UiThread& ui() { return ui_; }
  const Identity& identity() const { return identity_; }
  // A page call of a window, from its bridge: judged, routed and answered back to that document.
  void route_page_call(const std::string& document, std::int64_t id, Invocation invocation, PageOrigin origin);
  const std::vector<WindowEventHandler>& window_event_handlers() const { return window_event_handlers_; }
  std::shared_ptr<QtWindow> find_window(const std::string& label);
  void forget_window(const std::string& label);
  FirstPageLoads& first_page_loads() { return first_page_loads_; }

 private:
  FrameworkCommands framework_commands(const Builder& builder, const AppContext& context);
  // UI thread: runs the exit preparations, then ends the event loop with `code`.
  void prepare_exit(int code);
  base::Result<WindowHandle> create_window_on_ui(const WindowBuildOptions& options, NavigationHandler on_navigation,
                                           PageLoadHandler on_page_load, ScriptMessageHandler on_script_message);

  UiThread ui_;
  QWebEngineProfile* profile_ = nullptr;
  Identity identity_;
  std::optional<RgbaImage> icon_;
  std::vector<std::string> page_api_scripts_;
  std::vector<WindowEventHandler> window_event_handlers_;
  std::unique_ptr<CommandRouter> router_;
  std::vector<ExitPreparation> exit_preparations_;
  bool exit_prepared_ = false;  // UI thread only
  std::atomic<int> exit_code_{-1};
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<QtWindow>> windows_;
  FirstPageLoads first_page_loads_;
};

// Defined here for the backend's files that run window operations.
template <class T, class Op>
base::Result<T> QtWindow::on_view(Op op) {
  auto app = app_.lock();
  if (!app) return base::fail("the application has ended");
  std::optional<base::Result<T>> result;
  bool ran = app->ui().call([&] {
    if (!view_) {
      result = base::fail("the window " + options_.label + " no longer exists");
    } else {
      result = op(*view_);
    }
  });
  if (!ran) return base::fail("the application is shutting down");
  return std::move(*result);
}

}  // namespace velorin::desktop::qt
