#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "desktop/qt/page_files.h"
#include "desktop/qt/qt_app.h"
#include "desktop/qt/scheme_handler.h"
#include "desktop/qt/test_authority.h"
#include "desktop/qt/x11_server.h"
#include "logging/log.h"

namespace velorin::desktop::qt {
namespace {

constexpr double MIN_ZOOM = 0.25;
constexpr double MAX_ZOOM = 5.0;
constexpr std::size_t MAX_HELD_SCRIPTS = 64;
// How long a move of a shown window may take to reach the display server (the window manager places it).
constexpr auto PLACEMENT_WAIT = std::chrono::milliseconds(50);
// How long a resize waits for the window manager to put a window just shown on screen.
constexpr auto MAPPING_WAIT = std::chrono::milliseconds(250);
// A shown window on its way to a place is looked at this often; one that stays elsewhere for
// PLACEMENT_SETTLE_CHECKS looks is sent there again, PLACEMENT_RESENDS times at most, and one the window
// manager has not put on screen after PLACEMENT_MAX_CHECKS looks is no longer followed.
constexpr auto PLACEMENT_CHECK = std::chrono::milliseconds(20);
constexpr int PLACEMENT_SETTLE_CHECKS = 10;
constexpr int PLACEMENT_RESENDS = 2;
constexpr int PLACEMENT_MAX_CHECKS = 250;

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const QString& webchannel_client_source() {
  static const QString source = [] {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
  }();
  return source;
}

// The bridge, wrapped so its names stay private and it does nothing on a page of another origin.
QString bridge_source(const std::string& label, const std::string& bridge_script) {
  QString source;
  source += QStringLiteral("(function () {\n'use strict';\n");
  source += QStringLiteral("if (location.protocol !== '%1:' || location.host !== '%2') return;\n").arg(APP_SCHEME, APP_HOST);
  source += webchannel_client_source();
  source += QStringLiteral("\nconst windowLabel = ") + QString::fromStdString(dump_json(Json(label))) + ";\n";
  source += QStringLiteral(
      "const openChannel = (onReady) => {\n"
      "  const start = () => {\n"
      "    if (window.qt && window.qt.webChannelTransport) {\n"
      "      new QWebChannel(window.qt.webChannelTransport, (channel) => onReady(channel.objects.velorinPort));\n"
      "    } else {\n"
      "      setTimeout(start, 2);\n"
      "    }\n"
      "  };\n"
      "  start();\n"
      "};\n");
  source += QString::fromStdString(bridge_script);
  source += QStringLiteral("\n})();\n");
  return source;
}

// The script world of a remote window: the channel client, private to that world, and VelorinPort.post,
// which sends a text to the core once the channel is up (texts sent before wait for it, in order). The
// transport is looked for again at growing pauses, so a page that never gets one costs next to nothing.
QString script_port_source() {
  QString source;
  source += QStringLiteral("(function () {\n'use strict';\nif (window.VelorinPort) return;\n");
  source += webchannel_client_source();
  source += QStringLiteral(
      "\nlet port = null;\n"
      "const waiting = [];\n"
      "let pause = 2;\n"
      "const start = () => {\n"
      "  if (window.qt && window.qt.webChannelTransport) {\n"
      "    new QWebChannel(window.qt.webChannelTransport, (channel) => {\n"
      "      port = channel.objects.velorinScriptPort;\n"
      "      for (const text of waiting.splice(0)) port.post(text);\n"
      "    });\n"
      "  } else {\n"
      "    setTimeout(start, pause);\n"
      "    pause = Math.min(pause * 2, 500);\n"
      "  }\n"
      "};\n"
      "start();\n"
      "Object.defineProperty(window, 'VelorinPort', { value: Object.freeze({\n"
      "  post(text) {\n"
      "    const message = String(text);\n"
      "    if (port) port.post(message); else waiting.push(message);\n"
      "  },\n"
      "}) });\n"
      "})();\n");
  return source;
}

// Page zoom changes only through the widget scale commands. The engine zooms on a Ctrl+wheel that no page
// script cancelled, and hands a touchpad pinch to the page as one; a two-finger touch would pinch-zoom.
// Cancelling them here still lets the page's own handlers see them (the replay maps zoom on the wheel).
const QString& zoom_guard_source() {
  static const QString source = QStringLiteral(
      "(function () {\n"
      "const options = { capture: true, passive: false };\n"
      "window.addEventListener('wheel', (event) => { if (event.ctrlKey) event.preventDefault(); }, options);\n"
      "window.addEventListener('touchmove', (event) => { if (event.touches.length > 1) event.preventDefault(); },"
      " options);\n"
      "})();\n");
  return source;
}

QWebEngineScript document_script(const QString& name, const QString& source, quint32 world) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  script.setRunsOnSubFrames(false);
  return script;
}

// A script for a remote window, run only while the document is on the origin it was written for.
QString origin_bound_source(const QString& origin, const std::string& script) {
  return QStringLiteral("(function () {\nif (location.origin !== ") +
         QString::fromStdString(dump_json(Json(origin.toStdString()))) + QStringLiteral(") return;\n") +
         QString::fromStdString(script) + QStringLiteral("\n})();\n");
}

// Scheme, host and path only: remote addresses can carry one-time codes in their queries.
std::string address_for_log(const QUrl& url) {
  return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().left(200).toStdString();
}

Monitor monitor_of(const QScreen* screen) {
  const double ratio = screen->devicePixelRatio();
  const QRect geometry = screen->geometry();
  return Monitor{screen->name().toStdString(),
                 {static_cast<int>(std::lround(geometry.x() * ratio)), static_cast<int>(std::lround(geometry.y() * ratio))},
                 {static_cast<int>(std::lround(geometry.width() * ratio)),
                  static_cast<int>(std::lround(geometry.height() * ratio))},
                 ratio};
}

int to_physical(int logical, double ratio) { return static_cast<int>(std::lround(logical * ratio)); }
int to_logical(int physical, double ratio) { return static_cast<int>(std::lround(physical / ratio)); }

// Window sizes reach the backend as physical pixels the core made from logical ones by rounding up
// (ceil(logical x ratio)). The logical size set is the smallest one that rounds up to the size sent, and a
// size read back is rounded up the same way, so a size set reads back as sent at any scale factor. (Rounding
// to the nearest pixel both ways made 265 logical pixels at 1.25 a window 266 wide, read back as 333.)
int size_to_physical(int logical, double ratio) { return static_cast<int>(std::ceil(logical * ratio)); }
int size_to_logical(int physical, double ratio) {
  int logical = std::max(1, static_cast<int>(std::floor((physical - 1) / ratio)));
  while (logical > 1 && size_to_physical(logical - 1, ratio) >= physical) --logical;
  while (size_to_physical(logical, ratio) < physical) ++logical;
  return logical;
}

// The outer top-left corner where the display server has a shown window, in physical pixels; nothing
// for a hidden window (its place is the one Qt will ask for at the next show) or where the server
// cannot say. Qt's frame margins give the corner from the client area's origin.
std::optional<QPoint> server_outer_origin(const QWidget& view, double ratio) {
  if (!view.isVisible()) return std::nullopt;
  auto origin = x11_window_origin(view.internalWinId());
  if (!origin) return std::nullopt;
  const QPoint frame = view.geometry().topLeft() - view.frameGeometry().topLeft();
  return *origin - QPoint(to_physical(frame.x(), ratio), to_physical(frame.y(), ratio));
}

// Whether the display server can be asked about the window (an X server; not on other platforms).
bool server_answers(const QWidget& view) { return x11_window_viewable(view.internalWinId()).has_value(); }

// Where the server has a window that is on screen; nothing while it is hidden or still being mapped (a
// window manager puts a new window into a frame at the screen's origin and maps that frame only once it
// has placed it, so the server's place of a window not yet on screen can be that origin).
std::optional<QPoint> on_screen_origin(const QWidget& view, double ratio) {
  if (!view.isVisible() || !x11_window_viewable(view.internalWinId()).value_or(false)) return std::nullopt;
  return server_outer_origin(view, ratio);
}

QPoint logical_point(QPoint physical, double ratio) {
  return {to_logical(physical.x(), ratio), to_logical(physical.y(), ratio)};
}

// Whether a window the server has at one place is where it was sent. At a fractional scale factor Qt
// places windows in logical pixels, so some physical places cannot be reached: the window is there when
// it is at the logical place the physical one rounds to.
bool same_place(QPoint seen, QPoint wanted, double ratio) {
  return seen == wanted || logical_point(seen, ratio) == logical_point(wanted, ratio);
}

// The window manager takes a move of a shown window in its own time; waiting (briefly) until the server
// has the window there lets a read that follows the move answer the new place. Answers whether it has.
bool wait_until_placed(const QWidget& view, double ratio, QPoint wanted) {
  const auto deadline = std::chrono::steady_clock::now() + PLACEMENT_WAIT;
  for (;;) {
    auto origin = on_screen_origin(view, ratio);
    if (origin && same_place(*origin, wanted, ratio)) return true;
    if (!origin || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<QPoint> wait_until_on_screen(const QWidget& view, double ratio) {
  const auto deadline = std::chrono::steady_clock::now() + MAPPING_WAIT;
  for (;;) {
    if (auto origin = on_screen_origin(view, ratio)) return origin;
    if (!view.isVisible() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

QPoint frame_offset(const QWidget& view) { return view.geometry().topLeft() - view.frameGeometry().topLeft(); }

// Whether Qt believes the window's outer corner is at a place (its widget's record or its native window's).
bool qt_believes_at(const WebView& view, double ratio, QPoint wanted) {
  const QPoint target = logical_point(wanted, ratio);
  const QWindow* handle = view.windowHandle();
  return view.pos() == target || (handle != nullptr && handle->position() == target + frame_offset(view));
}

// Moves a shown window's outer corner to a place. Qt sends nothing for a place it believes the window
// has already, and its belief may be wrong: a step aside first makes the move reach the server.
void send_place(WebView& view, double ratio, QPoint wanted) {
  const QPoint target = logical_point(wanted, ratio);
  if (qt_believes_at(view, ratio, wanted)) view.move(target + QPoint(1, 0));
  view.move(target);
}

// Qt's native window of a widget gets the widget's place only at a show where Qt's two records differ;
// set here, before a show, the window manager maps the window at that place.
void give_native_place(WebView& view, double ratio, QPoint wanted) {
  const QPoint target = logical_point(wanted, ratio);
  view.move(target);
  QWindow* handle = view.windowHandle();
  const QPoint client = target + frame_offset(view);
  if (handle != nullptr && handle->position() != client) handle->setPosition(client);
}

}  // namespace

void BridgePort::send(const QString& message) { window_->receive_page_call(message); }

void ScriptPort::post(const QString& message) {
  if (auto window = window_.lock()) window->receive_script_message(message);
}

WebPage::WebPage(QtWindow* window, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), window_(window) {}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType /*type*/, bool is_main_frame) {
  return window_->accept_navigation(url, is_main_frame);
}

QStringList WebPage::chooseFiles(FileSelectionMode mode, const QStringList& /*old_files*/,
                                 const QStringList& accepted_types) {
  return choose_page_files(mode, accepted_types);
}

void WebView::closeEvent(QCloseEvent* event) {
  bool prevented = false;
  window_->window_event(WindowEventKind::close_requested, &prevented);
  if (prevented) {
    event->ignore();
  } else {
    QWebEngineView::closeEvent(event);
  }
}

void WebView::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  window_->window_event(WindowEventKind::resized);
}

void WebView::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  window_->window_event(WindowEventKind::moved);
}

void WebView::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    window_->window_event(isActiveWindow() ? WindowEventKind::focused : WindowEventKind::unfocused);
  }
}

QtWindow::QtWindow(std::weak_ptr<QtApp> app, WindowBuildOptions options, NavigationHandler on_navigation,
                   PageLoadHandler on_page_load, ScriptMessageHandler on_script_message)
    : app_(std::move(app)),
      options_(std::move(options)),
      on_navigation_(std::move(on_navigation)),
      on_page_load_(std::move(on_page_load)),
      on_script_message_(std::move(on_script_message)),
      app_pages_(options_.url.empty() || options_.url.find("://") == std::string::npos ||
                 is_app_origin(QUrl(QString::fromStdString(options_.url)))) {}

// The view is deleted on the UI thread at shutdown; a window dropped earlier leaves it to that.
QtWindow::~QtWindow() = default;

void QtWindow::build(QWebEngineProfile* profile, const std::vector<std::string>& page_api_scripts,
                     const std::optional<RgbaImage>& icon) {
  auto* view = new WebView(this);
  view_ = view;
  auto* page = new WebPage(this, profile, view);
  page_ = page;

  Qt::WindowFlags flags = Qt::Window;
  if (!options_.decorations) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
  if (options_.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (options_.skip_taskbar) flags |= Qt::Tool;
  view->setWindowFlags(flags);
  view->setWindowTitle(QString::fromStdString(options_.title));
  if (options_.transparent) {
    view->setAttribute(Qt::WA_TranslucentBackground);
    page->setBackgroundColor(Qt::transparent);
  }
  if (options_.show_without_activation) view->setAttribute(Qt::WA_ShowWithoutActivating);
  if (options_.resizable) {
    view->resize(options_.width, options_.height);
    if (options_.min_width || options_.min_height) {
      view->setMinimumSize(options_.min_width.value_or(0), options_.min_height.value_or(0));
    }
  } else {
    view->setFixedSize(options_.width, options_.height);
  }
  if (icon && icon->width > 0 && icon->height > 0 && icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
    QImage image(icon->rgba.data(), static_cast<int>(icon->width), static_cast<int>(icon->height),
                 static_cast<qsizetype>(icon->width) * 4, QImage::Format_RGBA8888);
    view->setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  placed_ = options_.visible || options_.center;
  if (options_.center) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      view->move(area.x() + (area.width() - options_.width) / 2, area.y() + (area.height() - options_.height) / 2);
    }
  }
  view->setPage(page);
  view->winId();  // a native window now, so flags can later change in place without re-creating it

  if (app_pages_) {
    channel_ = new QWebChannel(page);
    port_ = new BridgePort(this, page);
    channel_->registerObject(QStringLiteral("velorinPort"), port_);
    page->setWebChannel(channel_, QWebEngineScript::MainWorld);
    auto& scripts = page->scripts();
    for (std::size_t i = 0; i < page_api_scripts.size(); ++i) {
      QString source = i == 0 ? bridge_source(options_.label, page_api_scripts[i])
                              : QString::fromStdString(page_api_scripts[i]);
      scripts.insert(document_script(QStringLiteral("velorin-page-api-%1").arg(i), source, QWebEngineScript::MainWorld));
    }
    scripts.insert(document_script(QStringLiteral("velorin-zoom-guard"), zoom_guard_source(), QWebEngineScript::MainWorld));
  }
  if (!app_pages_) {
    // Our scripts in a remote page answer over a channel of their own world only: the page's main world
    // has no transport, so it can neither read nor forge what they send.
    channel_ = new QWebChannel(page);
    channel_->registerObject(QStringLiteral("velorinScriptPort"), new ScriptPort(weak_from_this(), page));
    page->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    page->scripts().insert(
        document_script(QStringLiteral("velorin-script-port"), script_port_source(), QWebEngineScript::ApplicationWorld));
  }
  // App pages run their start-up scripts beside their own code; a remote page never sees ours, and they
  // run only on the origin of the window's start address.
  const QString start_origin = QUrl(QString::fromStdString(options_.url))
                                   .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                             QUrl::RemoveUserInfo)
                                   .toString();
  for (std::size_t i = 0; i < options_.initialization_scripts.size(); ++i) {
    const std::string& script = options_.initialization_scripts[i];
    page->scripts().insert(
        app_pages_ ? document_script(QStringLiteral("velorin-init-%1").arg(i), QString::fromStdString(script),
                                     QWebEngineScript::MainWorld)
                   : document_script(QStringLiteral("velorin-init-%1").arg(i), origin_bound_source(start_origin, script),
                                     QWebEngineScript::ApplicationWorld));
  }
  handle_certificate_errors(page);
  QObject::connect(page, &QWebEnginePage::loadStarted, page, [this] { page_load_started(); });
  QObject::connect(page, &QWebEnginePage::urlChanged, page, [this](const QUrl& url) { document_address_changed(url); });
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [this](bool ok) { page_load_finished(ok); });
  QObject::connect(page, &QWebEnginePage::loadingChanged, page,
                   [this](const QWebEngineLoadingInfo& info) { page_loading_changed(info); });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     (void)logging::write_log("WARN", "the page of window " + options_.label + " ended (status " +
                                                 std::to_string(static_cast<int>(status)) + ", code " +
                                                 std::to_string(code) + ")");
                   });

  first_url_ = app_pages_ ? app_url(options_.url.empty() ? "/index.html" : options_.url)
                          : QUrl(QString::fromStdString(options_.url));
  if (options_.visible || !options_.load_at_first_show) load_page(first_url_);
  if (options_.visible) {
    view->show();
    if (options_.focused && !options_.show_without_activation) view->activateWindow();
  }
}

void QtWindow::load_page(const QUrl& url) {
  page_requested_ = true;
  page_->load(url);
}

void QtWindow::run_script(const std::string& script) {
  if (options_.load_at_first_show && !first_page_loaded_) {
    // A window nobody shows may be hidden again and again (every disconnect hides all widgets): a repeat
    // of the last held script adds nothing, and the held list stays short.
    if (!held_scripts_.empty() && held_scripts_.back() == script) return;
    if (held_scripts_.size() >= MAX_HELD_SCRIPTS) held_scripts_.erase(held_scripts_.begin());
    held_scripts_.push_back(script);
  } else {
    page_->runJavaScript(QString::fromStdString(script), script_world());
  }
}

void QtWindow::destroy_view() {
  port_ = nullptr;
  channel_ = nullptr;
  delete view_.data();  // its page, channel and port go with it
}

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

base::Status QtWindow::on_view_status(const std::function<void(WebView&)>& op) {
  return on_view<base::Done>([&](WebView& view) -> base::Result<base::Done> {
    op(view);
    return base::done();
  });
}

double QtWindow::device_pixel_ratio() const {
  if (!view_) return 1.0;
  if (QWindow* handle = view_->windowHandle()) return handle->devicePixelRatio();
  return view_->devicePixelRatioF();
}

void QtWindow::restore_released_page() {
  // A released page reloads where it was.
  if (page_ && page_->lifecycleState() == QWebEnginePage::LifecycleState::Discarded) {
    page_->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  }
}

base::Status QtWindow::show() {
  return on_view_status([&](WebView& view) {
    if (!page_requested_ && page_) load_page(first_url_);
    restore_released_page();
    placed_ = true;
    // A window shown again goes back where it was seen last or sent since, whatever Qt's record says.
    if (place_ && !view.isVisible()) {
      give_native_place(view, device_pixel_ratio(), *place_);
      on_its_way_ = true;
    }
    view.show();
    if (!options_.show_without_activation) view.raise();
    if (on_its_way_) watch_placement(view);
  });
}

base::Status QtWindow::hide() {
  return on_view_status([this](WebView& view) {
    if (!on_its_way_) take_seen_place(on_screen_origin(view, device_pixel_ratio()));
    stop_placement_watch();
    view.hide();
  });
}

base::Status QtWindow::minimize() {
  return on_view_status([&](WebView& view) {
    if (!page_requested_ && page_) load_page(first_url_);  // a minimised window is shown too
    restore_released_page();
    view.showMinimized();
    // A window still on its way to the screen (shown at start) loses the request to the window manager's
    // first map: ask again once it is on screen, for a few seconds at most.
    QWindow* handle = view.windowHandle();
    if (handle != nullptr && handle->isExposed()) return;
    auto* poll = new QTimer(&view);
    QPointer<WebView> target(&view);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, target, tries] {
      QWindow* window = target ? target->windowHandle() : nullptr;
      const bool on_screen = window != nullptr && window->isExposed();
      if (on_screen) target->showMinimized();
      if (!target || on_screen || ++*tries >= 50) {
        poll->stop();
        poll->deleteLater();
      }
    });
    poll->start(100);
  });
}

base::Status QtWindow::unminimize() {
  return on_view_status([](WebView& view) {
    if (view.windowState() & Qt::WindowMinimized) view.setWindowState(view.windowState() & ~Qt::WindowMinimized);
  });
}

base::Status QtWindow::set_focus() {
  return on_view_status([](WebView& view) {
    view.raise();
    view.activateWindow();
  });
}

base::Status QtWindow::set_always_on_top(bool on_top) {
  return on_view_status([on_top](WebView& view) {
    if (QWindow* handle = view.windowHandle()) {
      handle->setFlag(Qt::WindowStaysOnTopHint, on_top);
    }
  });
}

base::Result<bool> QtWindow::is_visible() {
  return on_view<bool>([](WebView& view) -> base::Result<bool> { return view.isVisible(); });
}

base::Result<bool> QtWindow::is_minimized() {
  return on_view<bool>([](WebView& view) -> base::Result<bool> { return view.isMinimized(); });
}

base::Result<PhysicalSize> QtWindow::inner_size() {
  return on_view<PhysicalSize>([this](WebView& view) -> base::Result<PhysicalSize> {
    const double ratio = device_pixel_ratio();
    return PhysicalSize{size_to_physical(view.width(), ratio), size_to_physical(view.height(), ratio)};
  });
}

base::Result<PhysicalSize> QtWindow::outer_size() {
  return on_view<PhysicalSize>([this](WebView& view) -> base::Result<PhysicalSize> {
    const double ratio = device_pixel_ratio();
    const QRect frame = view.frameGeometry();
    return PhysicalSize{size_to_physical(frame.width(), ratio), size_to_physical(frame.height(), ratio)};
  });
}

base::Status QtWindow::set_size(PhysicalSize size) {
  if (size.width <= 0 || size.height <= 0) return base::fail("a window size must be positive");
  return on_view_status([this, size](WebView& view) {
    const auto held = hold_place_for_resize(view);
    const double ratio = device_pixel_ratio();
    const int width = size_to_logical(size.width, ratio);
    const int height = size_to_logical(size.height, ratio);
    if (options_.resizable) {
      view.resize(width, height);
    } else {
      view.setFixedSize(width, height);
    }
    // The window manager may take a resize in steps (openbox first pushes a window whose new size hints
    // make it stick out back onto the screen, then grants the place the resize asked for): until the
    // server has the window at its place again, that place is the answer.
    if (held) {
      place_ = held;
      on_its_way_ = true;
      watch_placement(view);
    }
  });
}

base::Result<PhysicalPosition> QtWindow::outer_position() {
  return on_view<PhysicalPosition>([this](WebView& view) -> base::Result<PhysicalPosition> {
    // A hidden window never shown nor moved is wherever Qt made it; the window manager chooses its place
    // at its first show.
    if (!placed_) return base::fail("the window " + options_.label + " has not been placed yet");
    if (auto place = known_place(view)) return PhysicalPosition{place->x(), place->y()};
    // Where the server answers, Qt's own record of a window it has not seen on screen can be the frame's
    // place before the window manager placed it (the screen's origin).
    if (server_answers(view)) return base::fail("the window " + options_.label + " is not on the screen yet");
    const double ratio = device_pixel_ratio();
    const QPoint origin = view.frameGeometry().topLeft();
    return PhysicalPosition{to_physical(origin.x(), ratio), to_physical(origin.y(), ratio)};
  });
}

base::Status QtWindow::set_position(PhysicalPosition position) {
  return on_view_status([this, position](WebView& view) {
    const double ratio = device_pixel_ratio();
    const QPoint wanted(position.x, position.y);
    placed_ = true;
    const bool server = server_answers(view);
    if (server) {
      place_ = wanted;
      on_its_way_ = true;
    }
    // A hidden window gets its place at the next show; without a server to ask, Qt's own move is all.
    if (!view.isVisible() || !server) {
      view.move(logical_point(wanted, ratio));
      return;
    }
    // Where the server has the window there and so does Qt, nothing is sent; where only the server does,
    // a request of Qt's may still be on its way to the window manager, and this move has to follow it.
    const QPoint target = logical_point(wanted, ratio);
    const QWindow* handle = view.windowHandle();
    const bool believed = view.pos() == target && handle != nullptr && handle->position() == target + frame_offset(view);
    const auto seen = on_screen_origin(view, ratio);
    if (!seen || !same_place(*seen, wanted, ratio) || !believed) send_place(view, ratio, wanted);
    if (wait_until_placed(view, ratio, wanted)) {
      on_its_way_ = false;
      stop_placement_watch();
    } else {
      watch_placement(view);
    }
  });
}

std::optional<QPoint> QtWindow::known_place(const WebView& view) {
  const double ratio = device_pixel_ratio();
  const auto seen = on_screen_origin(view, ratio);
  if (on_its_way_) {
    if (seen && same_place(*seen, *place_, ratio)) {
      on_its_way_ = false;
      stop_placement_watch();
    }
    return place_;
  }
  take_seen_place(seen);
  return place_;
}

// A place seen on screen replaces the known one unless it is that place as the scale factor lets the
// window stand there.
void QtWindow::take_seen_place(std::optional<QPoint> seen) {
  if (seen && !(place_ && same_place(*seen, *place_, device_pixel_ratio()))) place_ = seen;
}

// A resize sends Qt's record of the window's place along with the new size, and just after a map that
// record can be the frame's place before the window manager placed it: the record is set right first.
std::optional<QPoint> QtWindow::hold_place_for_resize(WebView& view) {
  if (!view.isVisible() || !server_answers(view)) return std::nullopt;
  const double ratio = device_pixel_ratio();
  auto place = known_place(view);
  if (!place && (place = wait_until_on_screen(view, ratio))) place_ = place;
  QWindow* handle = view.windowHandle();
  if (!place || handle == nullptr) return std::nullopt;
  const QPoint client = logical_point(*place, ratio) + frame_offset(view);
  if (handle->position() != client) handle->setPosition(client);
  return place;
}

void QtWindow::watch_placement(WebView& view) {
  // A watch still following an earlier place starts over for the new one, counts and re-sends included.
  stop_placement_watch();
  auto* timer = new QTimer(&view);
  placement_watch_ = timer;
  struct Progress {
    int checks = 0;
    int settled = 0;
    int resends = 0;
    std::optional<QPoint> last;
  };
  auto progress = std::make_shared<Progress>();
  std::weak_ptr<QtWindow> self = weak_from_this();
  QPointer<WebView> target(&view);
  QObject::connect(timer, &QTimer::timeout, timer, [self, target, progress] {
    auto window = self.lock();
    if (!window || !target) return;
    if (!window->on_its_way_ || !target->isVisible() || ++progress->checks > PLACEMENT_MAX_CHECKS) {
      window->stop_placement_watch();
      return;
    }
    const double ratio = window->device_pixel_ratio();
    const auto seen = on_screen_origin(*target, ratio);
    if (!seen) return;  // still being mapped
    if (same_place(*seen, *window->place_, ratio)) {
      window->on_its_way_ = false;
      window->stop_placement_watch();
      return;
    }
    if (seen != progress->last) {
      progress->last = seen;
      progress->settled = 0;
      return;
    }
    if (++progress->settled < PLACEMENT_SETTLE_CHECKS) return;
    progress->settled = 0;
    if (progress->resends < PLACEMENT_RESENDS) {
      ++progress->resends;
      send_place(*target, ratio, *window->place_);
      return;
    }
    (void)logging::write_log("WARN", "the window manager keeps window " + window->options_.label + " at " +
                                         std::to_string(seen->x()) + "," + std::to_string(seen->y()) +
                                         ", not at " + std::to_string(window->place_->x()) + "," +
                                         std::to_string(window->place_->y()) + " where it was sent");
    window->place_ = seen;
    window->on_its_way_ = false;
    window->stop_placement_watch();
  });
  timer->start(PLACEMENT_CHECK);
}

void QtWindow::stop_placement_watch() {
  if (!placement_watch_) return;
  placement_watch_->stop();
  placement_watch_->deleteLater();
  placement_watch_ = nullptr;
}

base::Result<double> QtWindow::scale_factor() {
  return on_view<double>([this](WebView&) -> base::Result<double> { return device_pixel_ratio(); });
}

base::Result<std::optional<Monitor>> QtWindow::current_monitor() {
  return on_view<std::optional<Monitor>>([](WebView& view) -> base::Result<std::optional<Monitor>> {
    const QScreen* screen = view.screen();
    if (!screen) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(screen));
  });
}

base::Result<std::vector<Monitor>> QtWindow::available_monitors() {
  return on_view<std::vector<Monitor>>([](WebView&) -> base::Result<std::vector<Monitor>> {
    std::vector<Monitor> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) monitors.push_back(monitor_of(screen));
    return monitors;
  });
}

base::Status QtWindow::set_ignore_cursor_events(bool ignore) {
  return on_view<base::Done>([ignore](WebView& view) -> base::Result<base::Done> {
    QWindow* handle = view.windowHandle();
    if (!handle) return base::fail("the window has no native handle");
    handle->setFlag(Qt::WindowTransparentForInput, ignore);
    return base::done();
  });
}

base::Status QtWindow::start_dragging() {
  return on_view<base::Done>([this](WebView& view) -> base::Result<base::Done> {
    QWindow* handle = view.windowHandle();
    // Where the user drags the window is its place, wherever it was on its way to.
    on_its_way_ = false;
    stop_placement_watch();
    if (!handle || !handle->startSystemMove()) return base::fail("the window system did not start a drag");
    return base::done();
  });
}

base::Status QtWindow::set_zoom(double factor) {
  if (!std::isfinite(factor) || factor < MIN_ZOOM || factor > MAX_ZOOM) {
    return base::fail("page zoom must be between 0.25 and 5");
  }
  return on_view_status([this, factor](WebView& view) {
    zoom_ = factor;
    view.setZoomFactor(factor);
  });
}

base::Status QtWindow::eval(const std::string& script) {
  return on_view<base::Done>([&](WebView&) -> base::Result<base::Done> {
    if (!page_) return base::fail("the window has no page");
    if (!app_pages_ && error_page_) return base::fail("the window " + options_.label + " shows an error page");
    run_script(script);
    return base::done();
  });
}

base::Status QtWindow::eval_on_host(const std::string& host, const std::string& script) {
  return on_view<base::Done>([&](WebView&) -> base::Result<base::Done> {
    if (!page_) return base::fail("the window has no page");
    // Checked in the same UI-thread step as the evaluation, so no navigation can come in between.
    const QUrl current = page_->url();
    if (current.scheme() != QLatin1String("https") || current.host().toStdString() != host) {
      return base::fail("the window " + options_.label + " is not on " + host);
    }
    if (error_page_) return base::fail("the window " + options_.label + " shows an error page");
    page_->runJavaScript(QString::fromStdString(script), script_world());
    return base::done();
  });
}

quint32 QtWindow::script_world() const {
  return app_pages_ ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
}

base::Status QtWindow::navigate(const std::string& url) {
  const bool is_address = url.find("://") != std::string::npos;
  const QUrl target = is_address ? QUrl(QString::fromStdString(url)) : app_url(url);
  if (!target.isValid()) return base::fail("not a valid address: " + url);
  if (!app_pages_ && is_app_origin(target)) return base::fail("a window of remote pages never loads the application's pages");
  if (app_pages_ && !is_app_origin(target)) return base::fail("a window of the application's pages never leaves its origin");
  return on_view<base::Done>([&](WebView&) -> base::Result<base::Done> {
    if (!page_) return base::fail("the window has no page");
    load_page(target);
    return base::done();
  });
}

base::Status QtWindow::release_page() {
  return on_view<base::Done>([&](WebView& view) -> base::Result<base::Done> {
    if (!page_) return base::fail("the window has no page");
    if (view.isVisible()) return base::fail("the window " + options_.label + " is shown");
    if (page_->lifecycleState() == QWebEnginePage::LifecycleState::Discarded) return base::done();
    // The engine refuses the change in some states (a page still loading, for one); the page then stays.
    page_->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    if (page_->lifecycleState() != QWebEnginePage::LifecycleState::Discarded) {
      return base::fail("the engine kept the page of " + options_.label);
    }
    return base::done();
  });
}

base::Status QtWindow::destroy() {
  auto app = app_.lock();
  if (!app) return base::fail("the application has ended");
  std::optional<base::Status> result;
  bool ran = app->ui().call([&] {
    if (!view_) {
      result = base::fail("the window " + options_.label + " no longer exists");
      return;
    }
    app->forget_window(options_.label);
    // Later, not now: the call may come from one of this page's own handlers.
    port_ = nullptr;
    channel_ = nullptr;
    view_->hide();
    view_->deleteLater();
    view_ = nullptr;
    page_ = nullptr;
    result = base::done();
  });
  if (!ran) return base::fail("the application is shutting down");
  return std::move(*result);
}

base::Result<std::string> QtWindow::url() {
  return on_view<std::string>([&](WebView&) -> base::Result<std::string> {
    if (!page_) return base::fail("the window has no page");
    return page_->url().toString().toStdString();
  });
}

base::Status QtWindow::emit(const std::string& event, const Json& payload) {
  auto app = app_.lock();
  if (!app) return base::fail("the application has ended");
  QString text = QString::fromStdString(dump_json(payload));
  std::weak_ptr<QtWindow> self = weak_from_this();
  app->ui().post([self, event, text] {
    if (auto window = self.lock()) window->deliver(event, text);
  });
  return base::done();
}

base::Status QtWindow::emit_latest(const std::string& event, const Json& payload) {
  auto app = app_.lock();
  if (!app) return base::fail("the application has ended");
  QString text = QString::fromStdString(dump_json(payload));
  {
    std::lock_guard lock(latest_mutex_);
    const bool queued = latest_.count(event) > 0;
    latest_[event] = std::move(text);
    if (queued) return base::done();  // the delivery already queued carries this payload
  }
  std::weak_ptr<QtWindow> self = weak_from_this();
  app->ui().post([self, event] {
    auto window = self.lock();
    if (!window) return;
    QString newest;
    {
      std::lock_guard lock(window->latest_mutex_);
      auto found = window->latest_.find(event);
      if (found == window->latest_.end()) return;
      newest = std::move(found->second);
      window->latest_.erase(found);
    }
    window->deliver(event, newest);
  });
  return base::done();
}

std::string QtWindow::title() const { return view_ ? view_->windowTitle().toStdString() : options_.title; }

void QtWindow::deliver(const std::string& event, const QString& payload_text) {
  if (!port_ || !page_ || !is_app_origin(page_->url())) return;
  auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.empty()) return;
  Q_EMIT port_->delivered(QString::fromStdString(event), payload_text);
}

void QtWindow::receive_page_call(const QString& message) {
  auto app = app_.lock();
  if (!app || !page_) return;
  constexpr qsizetype HEAD_CHARS = 8192;
  // A document of another origin that holds this window's transport gets its refusal from the
  // message's head: nothing else of what it sent is read.
  if (!is_app_origin(page_->url())) {
    QByteArray head_text = message.left(HEAD_CHARS).toUtf8();
    BridgeHead head = read_bridge_head(std::string_view(head_text.constData(), static_cast<std::size_t>(head_text.size())));
    if (head.id) send_answer(head.document, *head.id, base::fail(not_allowed_text(head.command.value_or("undefined"))));
    return;
  }
  if (static_cast<std::size_t>(message.size()) > MAX_BRIDGE_MESSAGE_CHARS) {
    QByteArray head = message.left(HEAD_CHARS).toUtf8();
    BridgeParse parse = refuse_oversized_bridge_message(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
    if (parse.id) answer(parse.document, *parse.id, base::fail(parse.refusal));
    return;
  }
  QByteArray utf8 = message.toUtf8();
  BridgeParse parse = parse_bridge_message(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (!parse.id) return;  // not a message of the bridge: nothing to answer
  if (!parse.message) {
    answer(parse.document, *parse.id, base::fail(parse.refusal));
    return;
  }
  BridgeMessage& call = *parse.message;
  if (call.document != current_document_) {
    current_document_ = call.document;
    listeners_.clear();
  }
  if (!call.command) {
    answer(call.document, call.id, base::fail(not_found_text(call.display_name)));
    return;
  }
  const PageOrigin origin = is_app_origin(page_->url()) ? PageOrigin::local : PageOrigin::remote;
  app->route_page_call(call.document, call.id,
                       Invocation{*call.command, std::move(call.arguments), options_.label, app}, origin);
}

void QtWindow::receive_script_message(const QString& message) {
  if (!page_ || app_pages_ || !on_script_message_) return;
  if (static_cast<std::size_t>(message.size()) > SCRIPT_MESSAGE_MAX_CHARS) {
    (void)logging::write_log("WARN", "window " + options_.label + " dropped a script message of " +
                                         std::to_string(message.size()) + " characters");
    return;
  }
  try {
    on_script_message_(options_.label, page_->url().toString().toStdString(), message.toStdString());
  } catch (const std::exception& error) {
    (void)logging::write_log("WARN", "window " + options_.label + " could not take a script message: " + error.what());
  }
}

void QtWindow::answer(const std::string& document, std::int64_t id, const base::Result<Json>& result) {
  // An answer that arrives after the window left the app origin is dropped (it cannot leave it today,
  // but an answer never goes to a document of another origin).
  if (!page_ || !is_app_origin(page_->url())) return;
  send_answer(document, id, result);
}

void QtWindow::send_answer(const std::string& document, std::int64_t id, const base::Result<Json>& result) {
  if (!port_) return;
  const QString text = QString::fromStdString(result.ok() ? dump_json(result.value()) : dump_json(Json(result.error())));
  Q_EMIT port_->answered(QString::fromStdString(document), static_cast<double>(id), result.ok(), text);
}

bool QtWindow::accept_navigation(const QUrl& url, bool is_main_frame) {
  // A window of app pages never leaves the app origin, in any frame: no outside site, and no blob or
  // data document either (those would run with the window's transport or the app origin's rights).
  if (app_pages_) {
    if (is_app_origin(url)) return true;
    (void)logging::write_log("WARN", "window " + options_.label + " refused a navigation to " + address_for_log(url));
    return false;
  }
  // A window of remote pages never reaches the application's origin, in any frame.
  if (is_app_origin(url)) return false;
  if (is_main_frame && on_navigation_) return on_navigation_(options_.label, url.toString().toStdString());
  return true;
}

// The engine never asks before some navigations of the top document (about:blank, about:srcdoc): a window
// of app pages that finds its document off the app origin loads its start page again.
void QtWindow::document_address_changed(const QUrl& url) {
  if (!app_pages_ || url.isEmpty() || is_app_origin(url)) return;
  (void)logging::write_log("WARN", "window " + options_.label + " refused a navigation to " + address_for_log(url));
  // Not from inside the engine's own signal.
  QTimer::singleShot(0, page_, [this] {
    if (page_ && !is_app_origin(page_->url())) load_page(first_url_);
  });
}

void QtWindow::page_load_started() {
  error_page_ = false;
  if (on_page_load_ && page_) on_page_load_(options_.label, PageLoadEvent{page_->url().toString().toStdString(), false, {}});
}

void QtWindow::page_loading_changed(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;  // page_load_started has it
  PageLoadEvent event{page_ ? page_->url().toString().toStdString() : info.url().toString().toStdString(), true, {}};
  if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
    error_page_ = true;
    const std::string text = info.errorString().toStdString();
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
      // The engine's text for a status is a fragment of its own error page, markup included.
      event.failure = "the site answered HTTP " + std::to_string(info.errorCode());
    } else {
      event.failure = text.empty() ? "error " + std::to_string(info.errorCode()) : text;
    }
  }
  if (on_page_load_ && page_) on_page_load_(options_.label, event);
}

void QtWindow::page_load_finished(bool /*ok*/) {
  if (options_.load_at_first_show && !first_page_loaded_ && page_) {
    first_page_loaded_ = true;
    // A zoom set while there was no page yet holds for the page that now has come.
    if (zoom_) page_->setZoomFactor(*zoom_);
    // After the page's own start-up, so what the scripts set is what the page keeps.
    for (const auto& script : std::exchange(held_scripts_, {})) {
      page_->runJavaScript(QString::fromStdString(script), script_world());
    }
  }
}

void QtWindow::window_event(WindowEventKind kind, bool* close_prevented) {
  auto app = app_.lock();
  if (!app) return;
  WindowEvent event(kind);
  auto self = shared_from_this();
  for (const auto& handler : app->window_event_handlers()) handler(self, event);
  if (close_prevented) *close_prevented = event.close_prevented();
}

void QtWindow::add_listener(const std::string& event, std::int64_t id) { listeners_[event].insert(id); }

void QtWindow::remove_listener(const std::string& event, std::int64_t id) {
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return;
  found->second.erase(id);
  if (found->second.empty()) listeners_.erase(found);
}

}  // namespace velorin::desktop::qt
