/*
 * Ties together the application's windows, page commands, events and exit. The constructor builds
 * the command table and gives it to the router; a page call enters through route_page_call,
 * reaches a handler, and its answer returns to the window and document that asked. Work on Qt
 * objects crosses to the UI thread through ui_: call waits for the outcome, post only queues.
 * Queued events and answers hold a weak reference to the app and look the window up by label when
 * they run, so they are dropped if either has gone. set_profile must come before the first window.
 */
#include "desktop/qt/qt_app.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include "desktop/plugins.h"
#include "desktop/qt/scheme_handler.h"
#include "logging/log.h"

namespace velorin::desktop::qt {
namespace {

// Compact, on one line. Invalid UTF-8 in a string becomes the replacement character; the library's
// default would throw instead.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string invalid_argument(const std::string& key, const std::string& command, const std::string& wanted) {
  return "invalid args `" + key + "` for command `" + command + "`: expected " + wanted;
}

// A text argument, or the rejection text.
base::Result<std::string> text_argument(const Invocation& call, const std::string& key) {
  // The key must be known to exist before the lookup below: on a const JSON object, operator[]
  // does not insert a missing key and must not be used for one.
  if (!call.arguments.is_object() || !call.arguments.contains(key)) {
    return base::fail("invalid args `" + key + "` for command `" + call.command + "`: command " + call.command +
                " missing required key " + key);
  }
  const Json& value = call.arguments[key];
  if (!value.is_string()) return base::fail(invalid_argument(key, call.command, "a string"));
  return value.get<std::string>();
}

base::Result<std::int64_t> integer_argument(const Invocation& call, const std::string& key) {
  if (!call.arguments.is_object() || !call.arguments.contains(key)) {
    return base::fail("invalid args `" + key + "` for command `" + call.command + "`: command " + call.command +
                " missing required key " + key);
  }
  const Json& value = call.arguments[key];
  // The JSON library keeps 3 and 3.0 as different types, so 3.0 is refused here, as is the string
  // "3".
  if (!value.is_number_integer()) return base::fail(invalid_argument(key, call.command, "an integer"));
  return value.get<std::int64_t>();
}

// The window a window query names ("label", the calling window when absent).
base::Result<WindowHandle> queried_window(const Invocation& call) {
  std::string label = call.window_label;
  if (call.arguments.is_object() && call.arguments.contains("label")) {
    // A label that is present but not a string, null included, is refused; it does not fall back
    // to the calling window.
    if (!call.arguments["label"].is_string()) return base::fail(invalid_argument("label", call.command, "a string"));
    label = call.arguments["label"].get<std::string>();
  }
  WindowHandle window = call.app->window(label);
  if (!window) return base::fail("window not found: " + label);
  return window;
}

// Framework events ("desktop://...") come only from the framework: a page that could send one could,
// for instance, fake a global-shortcut press in another window.
base::Status check_page_event(const std::string& event) {
  // Called by the two page commands that emit. C++ code calling emit_to or emit_all directly does
  // not pass through here, which leaves the framework free to send these events.
  if (event.starts_with(FRAMEWORK_EVENT_PREFIX)) return base::fail("pages may not emit framework events: " + event);
  return base::done();
}

// Makes a command handler from a Window getter: finds the window, calls the getter and lets
// convert shape the value as JSON. If either of the first two steps fails, its error text is the
// answer.
template <class T, class Convert>
FrameworkCommandHandler window_query(base::Result<T> (Window::*query)(), Convert convert) {
  return [query, convert](Invocation call, Responder respond) {
    auto window = queried_window(call);
    if (!window) return respond(base::fail(window.error()));
    auto value = ((**window).*query)();
    if (!value) return respond(base::fail(value.error()));
    respond(convert(*value));
  };
}

}  // namespace

// The router is built before windows_mutex_ and windows_, which are declared after it, so
// framework_commands may capture `this` but must not touch those members while it runs.
// weak_from_this() does not work yet either; the handlers reach it only when called.
QtApp::QtApp(const AppContext& context, const Builder& builder, QObject* ui_context)
    : ui_(ui_context),
      identity_(context.description.identity),
      icon_(context.default_window_icon),
      page_api_scripts_(context.description.page_api ? context.page_api_scripts : std::vector<std::string>{}),
      window_event_handlers_(builder.window_event_handlers),
      router_(std::make_unique<CommandRouter>(context.runtime_authority, framework_commands(builder, context),
                                              builder.invoke_handler)),
      exit_preparations_(builder.exit_preparations) {}

FrameworkCommands QtApp::framework_commands(const Builder& builder, const AppContext& context) {
  FrameworkCommands commands;
  // A copy, which the handlers below copy again, so they do not depend on the context staying
  // alive.
  const Identity identity = context.description.identity;
  commands["desktop:app|name"] = [identity](Invocation, Responder respond) { respond(Json(identity.product_name)); };
  commands["desktop:app|version"] = [identity](Invocation, Responder respond) { respond(Json(identity.version)); };
  commands["desktop:app|identifier"] = [identity](Invocation, Responder respond) { respond(Json(identity.identifier)); };
  commands["desktop:app|desktop_version"] = [](Invocation, Responder respond) { respond(Json(qVersion())); };

  // Listeners are kept per window, so an event crosses to a page only when it listens for it.
  commands["desktop:event|listen"] = [this](Invocation call, Responder respond) {
    auto event = text_argument(call, "event");
    if (!event) return respond(base::fail(event.error()));
    auto handler = integer_argument(call, "handler");
    if (!handler) return respond(base::fail(handler.error()));
    if (auto window = find_window(call.window_label)) window->add_listener(*event, *handler);
    // The page's own handler number is the listener's id: a page that listens with handler 7
    // passes eventId 7 to unlisten. A window that has gone in the meantime is no error.
    respond(Json(*handler));
  };
  commands["desktop:event|unlisten"] = [this](Invocation call, Responder respond) {
    auto event = text_argument(call, "event");
    if (!event) return respond(base::fail(event.error()));
    auto id = integer_argument(call, "eventId");
    if (!id) return respond(base::fail(id.error()));
    if (auto window = find_window(call.window_label)) window->remove_listener(*event, *id);
    respond(Json(nullptr));
  };
  commands["desktop:event|emit"] = [this](Invocation call, Responder respond) {
    auto event = text_argument(call, "event");
    if (!event) return respond(base::fail(event.error()));
    if (auto allowed = check_page_event(*event); !allowed) return respond(base::fail(allowed.error()));
    // value() throws on anything but an object; text_argument has already established that the
    // arguments are one. A missing payload is sent as null.
    Json payload = call.arguments.value("payload", Json());
    auto sent = emit_all(*event, payload);
    respond(sent ? base::Result<Json>(Json(nullptr)) : base::Result<Json>(base::fail(sent.error())));
  };
  commands["desktop:event|emit_to"] = [this](Invocation call, Responder respond) {
    auto target = text_argument(call, "target");
    if (!target) return respond(base::fail(target.error()));
    auto event = text_argument(call, "event");
    if (!event) return respond(base::fail(event.error()));
    if (auto allowed = check_page_event(*event); !allowed) return respond(base::fail(allowed.error()));
    Json payload = call.arguments.value("payload", Json());
    // The target is looked up only when the queued work runs, so null here means the event was
    // queued, even if no window has that label.
    auto sent = emit_to(*target, *event, payload);
    respond(sent ? base::Result<Json>(Json(nullptr)) : base::Result<Json>(base::fail(sent.error())));
  };

  auto as_json = [](const auto& value) { return Json(value); };
  auto size_json = [](const PhysicalSize& size) { return Json{{"width", size.width}, {"height", size.height}}; };
  commands["desktop:window|is_visible"] = window_query<bool>(&Window::is_visible, as_json);
  commands["desktop:window|is_minimized"] = window_query<bool>(&Window::is_minimized, as_json);
  commands["desktop:window|scale_factor"] = window_query<double>(&Window::scale_factor, as_json);
  commands["desktop:window|inner_size"] = window_query<PhysicalSize>(&Window::inner_size, size_json);
  commands["desktop:window|outer_size"] = window_query<PhysicalSize>(&Window::outer_size, size_json);
  commands["desktop:window|outer_position"] = window_query<PhysicalPosition>(
      &Window::outer_position, [](const PhysicalPosition& at) { return Json{{"x", at.x}, {"y", at.y}}; });
  commands["desktop:window|title"] = [this](Invocation call, Responder respond) {
    auto window = queried_window(call);
    if (!window) return respond(base::fail(window.error()));
    // title() belongs to QtWindow, so the window is looked up again by label to get that type. If
    // it went away in between, the answer is an empty string.
    auto qt_window = find_window((*window)->label());
    respond(Json(qt_window ? qt_window->title() : std::string()));
  };

  // Plugins come last, so a plugin command replaces an earlier one of the same name.
  for (const auto& plugin : builder.plugins) {
    for (const auto& [name, handler] : plugin.commands) commands[name] = handler;
  }
  return commands;
}

// The returned reference keeps the window object alive after the lock is released, even if
// forget_window removes it from the list.
std::shared_ptr<QtWindow> QtApp::find_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

// Drops only the app's reference; handles given out earlier stay valid objects. The label can then
// be used for a new window.
void QtApp::forget_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
}

WindowHandle QtApp::window(const std::string& label) { return find_window(label); }

std::vector<WindowHandle> QtApp::windows() {
  std::lock_guard lock(windows_mutex_);
  return {windows_.begin(), windows_.end()};
}

base::Result<WindowHandle> QtApp::create_window(const WindowBuildOptions& options, NavigationHandler on_navigation,
                                          PageLoadHandler on_page_load, ScriptMessageHandler on_script_message) {
  // Filled in by the lambda on the UI thread, through a reference to this stack frame, so ui_.call
  // must not return while the lambda can still run. If it did not run, the optional is empty and
  // must not be dereferenced.
  std::optional<base::Result<WindowHandle>> result;
  bool ran = ui_.call([&] {
    result = create_window_on_ui(options, std::move(on_navigation), std::move(on_page_load), std::move(on_script_message));
  });
  if (!ran) return base::fail("the application is shutting down");
  return std::move(*result);
}

base::Result<WindowHandle> QtApp::create_window_on_ui(const WindowBuildOptions& options, NavigationHandler on_navigation,
                                                PageLoadHandler on_page_load, ScriptMessageHandler on_script_message) {
  if (!profile_) return base::fail("no window can be made before the web engine has started");
  if (options.label.empty()) return base::fail("a window needs a label");
  // This check and the push_back below take the lock separately. That holds because windows are
  // added only on the UI thread.
  if (find_window(options.label)) return base::fail("a window with the label " + options.label + " already exists");
  if (options.width <= 0 || options.height <= 0) return base::fail("a window size must be positive");
  auto window = std::make_shared<QtWindow>(weak_from_this(), options, std::move(on_navigation), std::move(on_page_load),
                                           std::move(on_script_message));
  {
    std::lock_guard lock(windows_mutex_);
    // Listed before build, so a lookup by label already finds the window while its view is being
    // made. build itself runs outside the lock: the mutex is not recursive, and a find_window from
    // there would deadlock.
    windows_.push_back(window);
  }
  window->build(profile_, page_api_scripts_, icon_);
  return WindowHandle(window);
}

// Already on the UI thread, so it skips the ui_.call of create_window. It stops at the first
// failure and leaves the windows made so far in place.
base::Status QtApp::create_table_windows(const std::vector<WindowSpec>& table) {
  for (const auto& spec : table) {
    if (!spec.create) continue;
    auto made = create_window_on_ui(build_options_for(spec), {}, {}, {});
    if (!made) return base::fail(made.error());
  }
  return base::done();
}

base::Status QtApp::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  // Serialised on the calling thread, so the queued work does not depend on the caller's payload.
  QString text = QString::fromStdString(dump_json(payload));
  std::weak_ptr<QtApp> self = weak_from_this();
  ui_.post([self, label, event, text] {
    auto app = self.lock();
    if (!app) return;
    if (auto window = app->find_window(label)) window->deliver(event, text);
  });
  return base::done();
}

base::Status QtApp::emit_all(const std::string& event, const Json& payload) {
  QString text = QString::fromStdString(dump_json(payload));
  std::weak_ptr<QtApp> self = weak_from_this();
  ui_.post([self, event, text] {
    auto app = self.lock();
    if (!app) return;
    // Copied so that deliver runs without the lock. The list is read when the work runs, so a
    // window made after the emit but before this point gets the event too.
    std::vector<std::shared_ptr<QtWindow>> windows;
    {
      std::lock_guard lock(app->windows_mutex_);
      windows = app->windows_;
    }
    for (const auto& window : windows) window->deliver(event, text);
  });
  return base::done();
}

// Unlike create_window, this does not report a call that could not run: after ui_ has stopped, fn
// is skipped without notice.
void QtApp::run_on_ui_thread(const std::function<void()>& fn) { ui_.call(fn); }

void QtApp::exit(int code) {
  int expected = -1;
  // -1 means no exit was asked for, and the first request wins: exit(2) followed by exit(0) leaves
  // 2.
  exit_code_.compare_exchange_strong(expected, code);
  // Posted work runs only once the event loop does: an exit asked for before it (a second start
  // handing over) ends the start without waiting for any page.
  std::weak_ptr<QtApp> self = weak_from_this();
  ui_.post([self, code] {
    if (auto app = self.lock()) app->prepare_exit(code);
  });
}

// The first call starts the preparations and later ones return at once. The loop ends when the
// last preparation reports back or the time limit passes, whichever comes first.
void QtApp::prepare_exit(int code) {
  if (exit_prepared_) return;
  exit_prepared_ = true;
  struct Waiting {
    std::size_t left = 0;
    bool ended = false;
  };
  // Shared, because the timer and the preparations' callbacks outlive this function.
  auto waiting = std::make_shared<Waiting>();
  // Set to the full number before any preparation starts, so one that finishes early cannot end
  // the loop while others have yet to begin. Three preparations count 3, 2, 1, 0.
  waiting->left = exit_preparations_.size();
  auto end = [waiting, code] {
    if (waiting->ended) return;
    waiting->ended = true;
    QCoreApplication::exit(code);
  };
  if (waiting->left == 0) return end();
  QTimer::singleShot(EXIT_PREPARATION_LIMIT, [waiting, end] {
    if (waiting->ended) return;
    (void)logging::write_log("WARN", "The pages had not finished their last writes " +
                                         std::to_string(EXIT_PREPARATION_LIMIT.count()) + " ms after the quit; quitting anyway.");
    end();
  });
  std::weak_ptr<QtApp> self = weak_from_this();
  for (const auto& preparation : exit_preparations_) {
    // A preparation may report back more than once, perhaps from different threads; only its first
    // report counts. Otherwise one calling twice would also stand in for another that is still
    // writing.
    auto once = std::make_shared<std::atomic<bool>>(false);
    preparation(shared_from_this(), [self, once, waiting, end] {
      if (once->exchange(true)) return;
      auto app = self.lock();
      if (!app) return;
      // The countdown hops to the UI thread, where the timer fires too, so Waiting needs no lock
      // or atomics.
      app->ui_.post([waiting, end] {
        if (waiting->left > 0 && --waiting->left == 0) end();
      });
    });
  }
}

void QtApp::route_page_call(const std::string& document, std::int64_t id, Invocation invocation, PageOrigin origin) {
  // Taken before the invocation is moved into the router below.
  const std::string label = invocation.window_label;
  std::weak_ptr<QtApp> self = weak_from_this();
  // May be called from any thread, at once or much later. It holds names instead of the window, so
  // a slow command does not keep the window alive, and its answer is dropped once the window is
  // gone.
  Responder respond = [self, label, document, id](base::Result<Json> result) {
    auto app = self.lock();
    if (!app) return;
    auto deliver = [self, label, document, id, result = std::move(result)] {
      // Locked again because a posted delivery can run after the outer lock has been released.
      auto app = self.lock();
      if (!app) return;
      if (auto window = app->find_window(label)) window->answer(document, id, result);
    };
    // On the UI thread the answer goes out directly, without waiting behind work already queued.
    if (app->ui_.on_ui_thread()) {
      deliver();
    } else {
      app->ui_.post(std::move(deliver));
    }
  };
  router_->route(std::move(invocation), origin, std::move(respond));
}

void QtApp::shutdown() {
  // Stopped first, so work from other threads is turned away before the views go.
  ui_.stop();
  std::vector<std::shared_ptr<QtWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    // destroy_view runs on a copy, without the lock, so anything it sets off can still look up or
    // forget a window.
    windows = windows_;
  }
  for (const auto& window : windows) window->destroy_view();
}

}  // namespace velorin::desktop::qt
