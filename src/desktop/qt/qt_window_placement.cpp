// Where a Qt window is and how big: shows, hides, minimises, moves, resizes, the watches that follow the window
// manager's answers, the window system's drag, click-through, and the first show of a centred window. No
// call here waits for the window manager: what has to wait is a timer or an event that finishes it.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "desktop/qt/qt_app.h"
#include "desktop/qt/window_pixels.h"
#include "desktop/qt/x11_server.h"
#include "logging/log.h"

namespace velorin::desktop::qt {
namespace {

// A shown window on its way to a place is looked at this often (see desktop/window_placement.h).
constexpr auto PLACEMENT_LOOK = std::chrono::milliseconds(20);
// Work waiting for the place of a window being mapped runs anyway once the watch would have given up.
constexpr auto PLACE_WAIT_LIMIT = PLACEMENT_LOOK * PLACEMENT_MAX_LOOKS;
// A drag is looked at this often; it is followed for at most DRAG_MAX_LOOKS looks (ten minutes), and the
// window is down once the server has had it at one place for DROP_STEADY_LOOKS looks after the release.
constexpr auto DRAG_LOOK = std::chrono::milliseconds(20);
constexpr int DRAG_MAX_LOOKS = 30000;
constexpr int DROP_STEADY_LOOKS = 2;
// A minimise of a window being mapped is followed this often until the window manager holds it minimised,
// for ten seconds at most; while the window stays mapped, it is asked again now and then.
constexpr auto MINIMIZE_LOOK = std::chrono::milliseconds(50);
constexpr int MINIMIZE_MAX_LOOKS = 200;
constexpr int MINIMIZE_ASK_EVERY = 4;  // looks between two requests while the window stays mapped
// The first show of a centred window waits this long at most for the window manager's frame size.
constexpr auto FRAME_LOOK = std::chrono::milliseconds(5);
constexpr int FRAME_MAX_LOOKS = 40;

// Stops and lets go of one of the window's timers, if it runs.
void end_timer(QPointer<QTimer>& timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
  timer = nullptr;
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

// The window manager's frame in logical pixels (it tells it in native ones), rounded up.
QMargins logical_margins(const X11FrameExtents& frame, double ratio) {
  const auto logical = [ratio](int native) { return static_cast<int>(std::ceil(native / ratio)); };
  return {logical(frame.left), logical(frame.top), logical(frame.right), logical(frame.bottom)};
}

}  // namespace

bool WebView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == windowHandle()) {
    const bool exposed = windowHandle()->isExposed();
    if (exposed && !exposed_) {
      exposed_ = true;
      window_->came_on_screen();
    } else if (!exposed) {
      exposed_ = false;
    }
  }
  return QWebEngineView::eventFilter(watched, event);
}

std::optional<QPoint> QtWindow::on_screen_place(const WebView& view) const {
  if (!view.isVisible()) return std::nullopt;
  const auto state = x11_window_state(view.internalWinId());
  if (!state || !state->viewable) return std::nullopt;
  const double ratio = device_pixel_ratio();
  // Qt's frame margins give the outer corner from the client area's origin.
  const QPoint frame = frame_offset(view);
  return state->origin - QPoint(to_physical(frame.x(), ratio), to_physical(frame.y(), ratio));
}

std::optional<QPoint> QtWindow::known_place(const WebView& view) {
  if (!x11_available()) return std::nullopt;
  // On its way, the place sent is the answer; the watch sees when the window gets there.
  if (placement_.state.on_its_way()) {
    const auto place = placement_.state.place();
    return place ? std::optional<QPoint>(to_point(*place)) : std::nullopt;
  }
  const auto seen = on_screen_place(view);
  const auto place = placement_.state.read(seen ? std::optional<PhysicalPosition>(to_position(*seen)) : std::nullopt);
  return place ? std::optional<QPoint>(to_point(*place)) : std::nullopt;
}

void QtWindow::align_qt_record(WebView& view, QPoint place) {
  QWindow* handle = view.windowHandle();
  if (handle == nullptr) return;
  const QPoint client = logical_point(place, device_pixel_ratio()) + frame_offset(view);
  if (handle->position() != client) handle->setPosition(client);
}

void QtWindow::came_on_screen() {
  if (!view_ || !view_->isVisible()) return;
  WebView& view = *view_;
  // Minimised while it was being mapped, and the window manager mapped it as a normal window anyway (Qt still
  // holds it minimised; a racer who restores it makes Qt's state normal first).
  if (placement_.minimizing) ask_to_minimize(view);
  if (const auto seen = on_screen_place(view)) {
    // Qt's record can still be the place of the frame before the window manager placed it; a resize or
    // a drag would go from there (a drag of a window at 0,584 moved it by its own place as well).
    align_qt_record(view, *seen);
  }
  // The window manager made a new frame for this map, which takes every click until it hears of the shape.
  if (ignores_input_) x11_set_input_shape(view.internalWinId(), true);
  if (options_.center && !placement_.fitted_on_screen) {
    placement_.fitted_on_screen = true;
    // Where the manager did not say how big its frame is before the show, the frame Qt knows now decides.
    const QRect area = view.screen() ? view.screen()->availableGeometry() : QRect();
    const QRect frame = view.frameGeometry();
    const QRect client = view.geometry();
    if (area.isValid() && !area.contains(frame)) {
      fit_to_work_area(view, QMargins(client.left() - frame.left(), client.top() - frame.top(),
                                      frame.right() - client.right(), frame.bottom() - client.bottom()));
    }
  }
  release_waiting();
  if (auto app = app_.lock()) app->first_page_loads().finished(this);
}

base::Status QtWindow::show() {
  return on_view_status([&](WebView& view) {
    stop_minimize_watch();
    if (placement_.opening) stop_opening(view);
    if (!page_requested_ && page_) request_first_page();
    restore_released_page();
    if (!view.isVisible() && options_.load_at_first_show && !first_page_loaded_) {
      // Shown for the first time: on screen once its page has loaded, at the size and place it was given
      // meanwhile (a resize of a window already on screen costs the UI thread far more).
      placement_.showing_when_loaded = true;
      return;
    }
    show_now(view);
  });
}

void QtWindow::show_now(WebView& view) {
  placement_.showing_when_loaded = false;
  if (!view.isVisible()) {
    // A window shown again goes back where it was seen last or sent since, whatever Qt's record says.
    if (const auto place = placement_.state.showing(); place && x11_available()) {
      give_native_place(view, device_pixel_ratio(), to_point(*place));
    }
  }
  placement_.state.mark_placed();
  if (QWindow* handle = view.windowHandle()) handle->installEventFilter(&view);
  view.show();
  if (!options_.show_without_activation) view.raise();
  if (placement_.state.on_its_way()) watch_placement(view);
}

base::Status QtWindow::minimize() {
  return on_view_status([&](WebView& view) {
    if (placement_.opening) stop_opening(view);
    if (!page_requested_ && page_) request_first_page();  // a minimised window is shown too
    restore_released_page();
    view.showMinimized();
    stop_minimize_watch();
    // A window still on its way to the screen (shown at start) can lose the request to the window manager's
    // first map: until the manager says it holds the window minimised, the first exposure asks again.
    QWindow* handle = view.windowHandle();
    if (!x11_available() || (handle != nullptr && handle->isExposed())) return;
    auto* timer = new QTimer(&view);
    placement_.minimizing = timer;
    auto looks = std::make_shared<int>(0);
    QPointer<WebView> target(&view);
    QObject::connect(timer, &QTimer::timeout, timer, [this, target, looks] {
      if (!target) return;
      if (x11_iconic(target->internalWinId()) || ++*looks >= MINIMIZE_MAX_LOOKS) return stop_minimize_watch();
      // Mapped as a normal window after all: asked again, and watched until the manager has it minimised.
      const auto state = x11_window_state(target->internalWinId());
      if (state && state->viewable && *looks % MINIMIZE_ASK_EVERY == 0) ask_to_minimize(*target);
    });
    timer->start(MINIMIZE_LOOK);
  });
}

base::Status QtWindow::unminimize() {
  return on_view_status([this](WebView& view) {
    stop_minimize_watch();
    if (view.windowState() & Qt::WindowMinimized) view.setWindowState(view.windowState() & ~Qt::WindowMinimized);
  });
}

void QtWindow::stop_minimize_watch() { end_timer(placement_.minimizing); }

// Through the server where Qt still holds the window minimised: Qt asks only when that changes.
void QtWindow::ask_to_minimize(WebView& view) {
  if (view.windowState() & Qt::WindowMinimized) {
    x11_iconify(view.internalWinId());
  } else {
    view.showMinimized();
  }
}

base::Status QtWindow::hide() {
  return on_view_status([this](WebView& view) {
    stop_minimize_watch();
    if (placement_.opening) stop_opening(view);
    std::optional<PhysicalPosition> seen;
    if (!placement_.state.on_its_way()) {
      if (const auto place = on_screen_place(view)) seen = to_position(*place);
    }
    placement_.showing_when_loaded = false;
    placement_.state.hidden(seen);
    stop_placement_watch();
    stop_drag_watch();
    view.hide();
    // A hidden window has its place for the next show: nothing waits for the window manager any more.
    release_waiting();
  });
}

base::Result<PhysicalSize> QtWindow::inner_size() {
  return on_view<PhysicalSize>([this](WebView& view) -> base::Result<PhysicalSize> {
    if (view.isVisible()) {
      if (const auto state = x11_window_state(view.internalWinId()); state && state->viewable) {
        return PhysicalSize{state->size.width(), state->size.height()};
      }
    }
    const double ratio = device_pixel_ratio();
    return PhysicalSize{size_to_physical(view.width(), ratio), size_to_physical(view.height(), ratio)};
  });
}

base::Result<PhysicalSize> QtWindow::outer_size() {
  return on_view<PhysicalSize>([this](WebView& view) -> base::Result<PhysicalSize> {
    const double ratio = device_pixel_ratio();
    const QRect frame = view.frameGeometry();
    if (view.isVisible()) {
      if (const auto state = x11_window_state(view.internalWinId()); state && state->viewable) {
        // The frame Qt knows (the window manager's frame extents) around what the server holds.
        const int extra_width = to_physical(frame.width() - view.width(), ratio);
        const int extra_height = to_physical(frame.height() - view.height(), ratio);
        return PhysicalSize{state->size.width() + extra_width, state->size.height() + extra_height};
      }
    }
    return PhysicalSize{size_to_physical(frame.width(), ratio), size_to_physical(frame.height(), ratio)};
  });
}

void QtWindow::resize_in_place(WebView& view, PhysicalSize size, std::optional<QPoint> place) {
  // A resize sends Qt's record of the window's place along with the new size: the record is set to the
  // known place first.
  if (place) align_qt_record(view, *place);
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
  if (place) {
    placement_.state.sent(to_position(*place));
    watch_placement(view);
  }
}

base::Status QtWindow::set_size(PhysicalSize size) {
  if (size.width <= 0 || size.height <= 0) return base::fail("a window size must be positive");
  return on_view_status([this, size](WebView& view) {
    if (!view.isVisible() || !x11_available()) return resize_in_place(view, size, std::nullopt);
    if (auto place = known_place(view)) return resize_in_place(view, size, place);
    // Shown, and not on screen yet with no place of its own: Qt's record may be the screen's origin, which
    // the resize would send. It is made once the window manager has put the window on screen.
    wait_for_place(view, [this, size] {
      if (!view_) return;
      resize_in_place(*view_, size, view_->isVisible() && x11_available() ? known_place(*view_) : std::nullopt);
    });
  });
}

void QtWindow::wait_for_place(WebView& view, std::function<void()> work) {
  placement_.waiting.push_back(std::move(work));
  if (placement_.waiting_limit) return;
  placement_.waiting_limit = new QTimer(&view);
  placement_.waiting_limit->setSingleShot(true);
  QObject::connect(placement_.waiting_limit, &QTimer::timeout, &view, [this] { release_waiting(); });
  placement_.waiting_limit->start(PLACE_WAIT_LIMIT);
}

void QtWindow::when_placed(std::function<void()> then) {
  auto app = app_.lock();
  if (!app) return;
  bool now = false;
  const bool ran = app->ui().call([&] {
    if (view_ && view_->isVisible() && x11_available() && !known_place(*view_)) {
      wait_for_place(*view_, std::move(then));
    } else {
      now = true;
    }
  });
  if (!ran || !now) return;
  // Outside the call, in the order asked: the work may use the window's own operations.
  if (app->ui().on_ui_thread()) {
    then();
  } else {
    app->ui().post(std::move(then));
  }
}

void QtWindow::release_waiting() {
  end_timer(placement_.waiting_limit);
  for (auto& work : std::exchange(placement_.waiting, {})) work();
}

base::Result<PhysicalPosition> QtWindow::outer_position() {
  return on_view<PhysicalPosition>([this](WebView& view) -> base::Result<PhysicalPosition> {
    // A hidden window never shown nor moved is wherever Qt made it; the window manager chooses its place
    // at its first show.
    if (!placement_.state.placed()) return base::fail("the window " + options_.label + " has not been placed yet");
    if (auto place = known_place(view)) return to_position(*place);
    // Where the server answers, Qt's own record of a window it has not seen on screen can be the frame's
    // place before the window manager placed it (the screen's origin).
    if (x11_available()) return base::fail("the window " + options_.label + " is not on the screen yet");
    const double ratio = device_pixel_ratio();
    const QPoint origin = view.frameGeometry().topLeft();
    return PhysicalPosition{to_physical(origin.x(), ratio), to_physical(origin.y(), ratio)};
  });
}

base::Status QtWindow::set_position(PhysicalPosition position) {
  return on_view_status([this, position](WebView& view) {
    const double ratio = device_pixel_ratio();
    const QPoint wanted = to_point(position);
    // Without a server to ask, Qt's own move is all.
    if (!x11_available()) {
      placement_.state.mark_placed();
      view.move(logical_point(wanted, ratio));
      return;
    }
    placement_.state.sent(position);
    stop_drag_watch();
    if (!view.isVisible()) {
      // A hidden window gets its place at the next show.
      stop_placement_watch();
      view.move(logical_point(wanted, ratio));
    } else {
      // Where the server has the window there and so does Qt, nothing is sent; where only the server
      // does, a request of Qt's may still be on its way to the window manager, and this move follows it.
      const QPoint target = logical_point(wanted, ratio);
      const QWindow* handle = view.windowHandle();
      const bool believed =
          view.pos() == target && handle != nullptr && handle->position() == target + frame_offset(view);
      const auto seen = on_screen_place(view);
      if (seen && believed) (void)placement_.state.read(to_position(*seen));
      if (!seen || !same_place(*seen, wanted, ratio) || !believed) send_place(view, ratio, wanted);
      if (placement_.state.on_its_way()) {
        watch_placement(view);
      } else {
        stop_placement_watch();
      }
    }
    // The window has a place now: work that waited for one goes ahead.
    release_waiting();
  });
}

void QtWindow::watch_placement(WebView& view) {
  // A watch still following an earlier place starts over for the new one (the record restarted its counts).
  stop_placement_watch();
  auto* timer = new QTimer(&view);
  placement_.watch = timer;
  std::weak_ptr<QtWindow> self = weak_from_this();
  QPointer<WebView> target(&view);
  QObject::connect(timer, &QTimer::timeout, timer, [self, target] {
    auto window = self.lock();
    if (!window || !target) return;
    const auto wanted = window->placement_.state.place();
    std::optional<PhysicalPosition> seen;
    if (const auto place = window->on_screen_place(*target)) seen = to_position(*place);
    switch (window->placement_.state.look(seen)) {
      case WindowPlacement::Look::watching:
        return;
      case WindowPlacement::Look::send_again:
        send_place(*target, window->device_pixel_ratio(), to_point(*wanted));
        return;
      case WindowPlacement::Look::kept_away:
        (void)logging::write_log("WARN", "the window manager keeps window " + window->options_.label + " at " +
                                             std::to_string(seen->x) + "," + std::to_string(seen->y) + ", not at " +
                                             std::to_string(wanted->x) + "," + std::to_string(wanted->y) +
                                             " where it was sent");
        break;
      case WindowPlacement::Look::arrived:
      case WindowPlacement::Look::gave_up:
      case WindowPlacement::Look::ended:
        break;
    }
    window->stop_placement_watch();
    window->release_waiting();
  });
  timer->start(PLACEMENT_LOOK);
}

void QtWindow::stop_placement_watch() { end_timer(placement_.watch); }

base::Status QtWindow::set_ignore_cursor_events(bool ignore) {
  return on_view<base::Done>([this, ignore](WebView& view) -> base::Result<base::Done> {
    QWindow* handle = view.windowHandle();
    if (!handle) return base::fail("the window has no native handle");
    handle->setFlag(Qt::WindowTransparentForInput, ignore);
    ignores_input_ = ignore;
    // Qt sets the input shape only when the flag changes, and gives a window that takes clicks again a
    // shape of its size at that moment: the shape is set here as well, so the window manager's frame
    // hears of it (a frame made at a map after the flag was set takes every click) and a window that
    // grows later takes clicks all over.
    if (ignore ? view.isVisible() : true) x11_set_input_shape(view.internalWinId(), ignore);
    return base::done();
  });
}

base::Status QtWindow::start_dragging(std::function<void()> dropped) {
  return on_view<base::Done>([this, &dropped](WebView& view) -> base::Result<base::Done> {
    QWindow* handle = view.windowHandle();
    if (!handle) return base::fail("the window system did not start a drag");
    // The window system's move starts from where Qt believes the window is, which can be the place of the
    // frame before the window manager placed it: the drag would move the window by its own place too.
    const auto seen = on_screen_place(view);
    if (seen) align_qt_record(view, *seen);
    // Where the user drags the window is its place, wherever it was on its way to.
    placement_.state.dragging();
    stop_placement_watch();
    if (!handle->startSystemMove()) return base::fail("the window system did not start a drag");
    if (x11_available() && seen) follow_drag(view, std::move(dropped));
    return base::done();
  });
}

void QtWindow::follow_drag(WebView& view, std::function<void()> dropped) {
  stop_drag_watch();
  auto* timer = new QTimer(&view);
  placement_.drag = timer;
  struct Progress {
    int looks = 0;
    bool released = false;
    int steady = 0;
    std::optional<QPoint> last;
  };
  auto progress = std::make_shared<Progress>();
  std::weak_ptr<QtWindow> self = weak_from_this();
  QPointer<WebView> target(&view);
  QObject::connect(timer, &QTimer::timeout, timer, [self, target, progress, dropped = std::move(dropped)] {
    auto window = self.lock();
    if (!window || !target) return;
    if (!target->isVisible() || ++progress->looks > DRAG_MAX_LOOKS) return window->stop_drag_watch();
    if (!progress->released) {
      const auto down = x11_first_button_down();
      if (!down) return window->stop_drag_watch();
      if (*down) return;
      progress->released = true;
    }
    // Released: the window is down once the server has had it at one place for a few looks.
    const auto seen = window->on_screen_place(*target);
    if (!seen) return;
    if (seen != progress->last) {
      progress->last = seen;
      progress->steady = 0;
      return;
    }
    if (++progress->steady < DROP_STEADY_LOOKS) return;
    window->placement_.state.dropped(to_position(*seen));
    window->stop_drag_watch();
    if (dropped) dropped();
  });
  timer->start(DRAG_LOOK);
}

void QtWindow::stop_drag_watch() { end_timer(placement_.drag); }

void QtWindow::fit_to_work_area(WebView& view, std::optional<QMargins> frame) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QMargins margins = frame.value_or(QMargins());
  const int width = std::max(std::min(options_.width, area.width() - margins.left() - margins.right()),
                             options_.min_width.value_or(0));
  const int height = std::max(std::min(options_.height, area.height() - margins.top() - margins.bottom()),
                              options_.min_height.value_or(0));
  if (options_.resizable) {
    view.resize(width, height);
  } else {
    view.setFixedSize(width, height);
  }
  // The whole frame on screen: centred where it fits, else at the work area's top-left corner.
  const int frame_width = width + margins.left() + margins.right();
  const int frame_height = height + margins.top() + margins.bottom();
  const QPoint corner(area.x() + std::max(0, (area.width() - frame_width) / 2),
                      area.y() + std::max(0, (area.height() - frame_height) / 2));
  if (!view.testAttribute(Qt::WA_WState_Created)) {
    view.move(corner);  // Qt places a window it has not made yet by the corner of its frame
    return;
  }
  // A made window moves by its client area plus the frame Qt knows, none before its first map.
  const QPoint client = corner + QPoint(margins.left(), margins.top());
  view.move(client - (view.geometry().topLeft() - view.pos()));
}

void QtWindow::open_when_frame_known(WebView& view) {
  // The window manager tells the size of the frame it will put the window into when asked before the
  // window is mapped; the show waits for that answer on a timer, briefly.
  if (!x11_request_frame_extents(view.internalWinId())) return finish_opening(view);
  auto* timer = new QTimer(&view);
  placement_.opening = timer;
  auto looks = std::make_shared<int>(0);
  QPointer<WebView> target(&view);
  QObject::connect(timer, &QTimer::timeout, timer, [this, target, looks] {
    if (!target) return;
    if (x11_frame_extents(target->internalWinId()) || ++*looks >= FRAME_MAX_LOOKS) finish_opening(*target);
  });
  timer->start(FRAME_LOOK);
}

void QtWindow::stop_opening(WebView& view) {
  end_timer(placement_.opening);
  const auto extents = x11_frame_extents(view.internalWinId());
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  fit_to_work_area(view, extents ? std::optional<QMargins>(logical_margins(*extents, ratio)) : std::nullopt);
}

void QtWindow::finish_opening(WebView& view) {
  stop_opening(view);
  view.show();
  if (options_.focused && !options_.show_without_activation) view.activateWindow();
}

}  // namespace velorin::desktop::qt
