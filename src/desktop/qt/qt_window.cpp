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
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "desktop/qt/page_files.h"
#include "desktop/qt/qt_app.h"
#include "desktop/qt/scheme_handler.h"
#include "desktop/qt/test_authority.h"
#include "desktop/qt/window_pixels.h"
#include "desktop/qt/x11_server.h"
#include "logging/log.h"

namespace velorin::desktop::qt {
namespace {

constexpr double MIN_ZOOM = 0.25;
constexpr double MAX_ZOOM = 5.0;
constexpr std::size_t MAX_HELD_SCRIPTS = 64;
// First page loads of widget windows running at once, and how long one may hold its turn (a window whose
// page has not loaded by then goes on screen without it).
constexpr std::size_t FIRST_PAGE_LOADS_AT_ONCE = 2;
constexpr auto FIRST_PAGE_LOAD_TURN = std::chrono::seconds(3);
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
                 is_app_origin(QUrl(QString::fromStdString(options_.url)))),
      placement_([this](PhysicalPosition seen, PhysicalPosition wanted) {
        return same_place(to_point(seen), to_point(wanted), device_pixel_ratio());
      }) {}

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
  if (options_.visible || options_.center) placement_.state.mark_placed();
  view->setPage(page);
  view->winId();  // a native window now, so flags can later change in place without re-creating it
  if (QWindow* handle = view->windowHandle()) handle->installEventFilter(view);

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
  if (options_.visible && options_.center) {
    open_when_frame_known(*view);
  } else if (options_.visible) {
    view->show();
    if (options_.focused && !options_.show_without_activation) view->activateWindow();
  } else if (options_.center) {
    fit_to_work_area(*view, std::nullopt);
  }
}

void FirstPageLoads::request(const std::shared_ptr<QtWindow>& window) {
  if (running_.size() < FIRST_PAGE_LOADS_AT_ONCE) {
    start(window);
  } else {
    waiting_.push_back(window);
  }
}

void FirstPageLoads::start(const std::shared_ptr<QtWindow>& window) {
  running_.push_back(window.get());
  window->load_page(window->first_url_);
  // A page that never finishes loading gives up its turn after a while.
  std::weak_ptr<QtWindow> weak = window;
  std::weak_ptr<QtApp> weak_app = window->app_;
  QTimer::singleShot(FIRST_PAGE_LOAD_TURN, window->page_, [weak, weak_app] {
    auto late = weak.lock();
    auto app = weak_app.lock();
    if (!late || !app) return;
    app->first_page_loads().finished(late.get());
    if (late->placement_.showing_when_loaded && late->view_) late->show_now(*late->view_);
  });
}

void FirstPageLoads::finished(const QtWindow* window) {
  const auto found = std::find(running_.begin(), running_.end(), window);
  if (found == running_.end()) return;
  running_.erase(found);
  while (!waiting_.empty() && running_.size() < FIRST_PAGE_LOADS_AT_ONCE) {
    auto next = waiting_.front().lock();
    waiting_.pop_front();
    if (next && next->page_) start(next);
  }
}

void QtWindow::request_first_page() {
  page_requested_ = true;
  auto app = app_.lock();
  if (app && options_.load_at_first_show) {
    app->first_page_loads().request(shared_from_this());
  } else {
    load_page(first_url_);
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
  if (auto app = app_.lock()) app->first_page_loads().finished(this);
  port_ = nullptr;
  channel_ = nullptr;
  delete view_.data();  // its page, channel and port go with it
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
  return on_view<bool>(
      [this](WebView& view) -> base::Result<bool> { return view.isVisible() || placement_.showing_when_loaded; });
}

base::Result<bool> QtWindow::is_minimized() {
  return on_view<bool>([](WebView& view) -> base::Result<bool> { return view.isMinimized(); });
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
    if (auto app = app_.lock()) app->first_page_loads().finished(this);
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

// The page's own url() is a copy the engine brings up to date one event-loop pass after a navigation has
// committed, so a new document's first messages can arrive while it still names the document before.
// The history's current entry is read from the engine as it stands. A page given back (discarded) is
// not asked: reading its history would bring it back.
QUrl QtWindow::document_address() const {
  if (!page_) return {};
  if (page_->lifecycleState() == QWebEnginePage::LifecycleState::Discarded) return page_->url();
  const QWebEngineHistoryItem current = page_->history()->currentItem();
  return current.isValid() ? current.url() : page_->url();
}

void QtWindow::deliver(const std::string& event, const QString& payload_text) {
  if (!port_ || !page_) return;
  auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.empty() || !is_app_origin(document_address())) return;
  Q_EMIT port_->delivered(QString::fromStdString(event), payload_text);
}

void QtWindow::receive_page_call(const QString& message) {
  auto app = app_.lock();
  if (!app || !page_) return;
  constexpr qsizetype HEAD_CHARS = 8192;
  // A document of another origin that holds this window's transport gets its refusal from the
  // message's head: nothing else of what it sent is read.
  const bool app_document = is_app_origin(document_address());
  if (!app_document) {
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
  const PageOrigin origin = app_document ? PageOrigin::local : PageOrigin::remote;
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
  if (!page_ || !is_app_origin(document_address())) return;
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
    if (placement_.showing_when_loaded && view_) {
      // The next first load starts once this window is on screen, so their work does not pile up.
      show_now(*view_);
    } else if (auto app = app_.lock()) {
      app->first_page_loads().finished(this);
    }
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
