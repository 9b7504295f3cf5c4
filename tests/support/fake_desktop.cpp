#include "support/fake_desktop.h"

#include <atomic>
#include <future>
#include <sstream>
#include <utility>

#include "desktop/app_config.h"

namespace velorin::testing {
namespace {

std::recursive_mutex& ui_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string size_text(desktop::PhysicalSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

FakeWindow::FakeWindow(FakeApp* app, desktop::WindowBuildOptions options) : app_(app), options_(std::move(options)) {
  state_.visible = options_.visible;
  state_.focused = options_.visible && options_.focused;
  state_.always_on_top = options_.always_on_top;
  state_.inner_size = {options_.width, options_.height};
  state_.outer_size = state_.inner_size;
  state_.url = options_.url;
  state_.page_loaded = options_.visible || !options_.load_at_first_show;
  desktop::Monitor monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0};
  state_.monitor = monitor;
  state_.monitors = {monitor};
}

std::optional<std::string> FakeWindow::record(const std::string& operation, const std::string& line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(line);
  auto failure = failures_.find(operation);
  if (failure != failures_.end()) return failure->second;
  return std::nullopt;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeWindow::fail(const std::string& operation, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[operation] = message;
}

void FakeWindow::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

FakeWindow::State FakeWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeWindow::set_state(const State& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

std::vector<std::string> FakeWindow::evaluated_scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

// Each operation: record, answer the injected failure, else change the state.
#define FAKE_OPERATION(operation, line, body)              \
  if (auto failure = record(operation, line)) return velorin::base::fail(*failure); \
  std::lock_guard lock(mutex_);                            \
  body

base::Status FakeWindow::show() {
  FAKE_OPERATION("show", "show", {
    state_.visible = true;
    state_.page_loaded = true;
    state_.minimized = false;
    if (!options_.show_without_activation) state_.focused = true;
    return base::done();
  })
}

base::Status FakeWindow::hide() {
  FAKE_OPERATION("hide", "hide", {
    state_.visible = false;
    state_.focused = false;
    return base::done();
  })
}

base::Status FakeWindow::minimize() {
  FAKE_OPERATION("minimize", "minimize", {
    state_.minimized = true;
    state_.focused = false;
    return base::done();
  })
}

base::Status FakeWindow::unminimize() {
  FAKE_OPERATION("unminimize", "unminimize", {
    state_.minimized = false;
    return base::done();
  })
}

base::Status FakeWindow::set_focus() {
  FAKE_OPERATION("set_focus", "set_focus", {
    state_.focused = true;
    return base::done();
  })
}

base::Status FakeWindow::set_always_on_top(bool on_top) {
  FAKE_OPERATION("set_always_on_top", std::string("set_always_on_top ") + (on_top ? "true" : "false"), {
    state_.always_on_top = on_top;
    return base::done();
  })
}

base::Result<bool> FakeWindow::is_visible() {
  FAKE_OPERATION("is_visible", "is_visible", { return state_.visible; })
}

base::Result<bool> FakeWindow::is_minimized() {
  FAKE_OPERATION("is_minimized", "is_minimized", { return state_.minimized; })
}

base::Result<desktop::PhysicalSize> FakeWindow::inner_size() {
  FAKE_OPERATION("inner_size", "inner_size", { return state_.inner_size; })
}

base::Result<desktop::PhysicalSize> FakeWindow::outer_size() {
  FAKE_OPERATION("outer_size", "outer_size", { return state_.outer_size; })
}

base::Status FakeWindow::set_size(desktop::PhysicalSize size) {
  FAKE_OPERATION("set_size", "set_size " + size_text(size), {
    state_.inner_size = size;
    state_.outer_size = size;
    return base::done();
  })
}

base::Result<desktop::PhysicalPosition> FakeWindow::outer_position() {
  FAKE_OPERATION("outer_position", "outer_position", { return state_.position; })
}

base::Status FakeWindow::set_position(desktop::PhysicalPosition position) {
  FAKE_OPERATION("set_position", "set_position " + std::to_string(position.x) + "," + std::to_string(position.y), {
    state_.position = position;
    return base::done();
  })
}

base::Result<double> FakeWindow::scale_factor() {
  FAKE_OPERATION("scale_factor", "scale_factor", { return state_.scale_factor; })
}

base::Result<std::optional<desktop::Monitor>> FakeWindow::current_monitor() {
  FAKE_OPERATION("current_monitor", "current_monitor", { return state_.monitor; })
}

base::Result<std::vector<desktop::Monitor>> FakeWindow::available_monitors() {
  FAKE_OPERATION("available_monitors", "available_monitors", { return state_.monitors; })
}

base::Status FakeWindow::set_ignore_cursor_events(bool ignore) {
  FAKE_OPERATION("set_ignore_cursor_events", std::string("set_ignore_cursor_events ") + (ignore ? "true" : "false"), {
    state_.ignore_cursor_events = ignore;
    return base::done();
  })
}

base::Status FakeWindow::start_dragging(std::function<void()> dropped) {
  FAKE_OPERATION("start_dragging", "start_dragging", {
    dropped_ = std::move(dropped);
    return base::done();
  })
}

void FakeWindow::drop_at(desktop::PhysicalPosition position) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    state_.position = position;
    dropped = std::exchange(dropped_, {});
  }
  if (dropped) dropped();
}

void FakeWindow::when_placed(std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("when_placed");
    if (being_mapped_) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  then();
}

void FakeWindow::set_being_mapped(bool mapping) {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard lock(mutex_);
    being_mapped_ = mapping;
    if (!mapping) released = std::exchange(waiting_, {});
  }
  for (auto& then : released) then();
}

base::Status FakeWindow::set_zoom(double factor) {
  std::ostringstream line;
  line << "set_zoom " << factor;
  FAKE_OPERATION("set_zoom", line.str(), {
    state_.zoom = factor;
    return base::done();
  })
}

void FakeWindow::on_eval(std::function<void(const std::string& script)> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

void FakeWindow::run_page(const std::string& script) {
  std::function<void(const std::string&)> page;
  {
    std::lock_guard lock(mutex_);
    page = page_;
  }
  if (page) page(script);
}

base::Status FakeWindow::eval(const std::string& script) {
  if (auto failure = record("eval", "eval")) return velorin::base::fail(*failure);
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
  }
  run_page(script);
  return base::done();
}

base::Status FakeWindow::eval_on_host(const std::string& host, const std::string& script) {
  if (auto failure = record("eval", "eval_on_host " + host)) return velorin::base::fail(*failure);
  {
    std::lock_guard lock(mutex_);
    const std::string prefix = "https://" + host;
    const bool on_host = state_.url.starts_with(prefix) &&
                         (state_.url.size() == prefix.size() || state_.url[prefix.size()] == '/' ||
                          state_.url[prefix.size()] == '?' || state_.url[prefix.size()] == '#');
    if (!on_host) return velorin::base::fail("the window " + options_.label + " is not on " + host);
    if (state_.error_page) return velorin::base::fail("the window " + options_.label + " shows an error page");
    scripts_.push_back(script);
  }
  run_page(script);
  return base::done();
}

base::Status FakeWindow::navigate(const std::string& url) {
  if (auto failure = record("navigate", "navigate " + url)) return velorin::base::fail(*failure);
  const bool remote = options_.url.find("://") != std::string::npos && !options_.url.starts_with("velorin://app");
  if (remote && (url.starts_with("velorin://app") || url.find("://") == std::string::npos)) {
    return velorin::base::fail("a window of remote pages never loads the application's pages");
  }
  {
    std::lock_guard lock(mutex_);
    state_.page_loaded = true;
  }
  app_->play_navigation(options_.label, url);
  return base::done();
}

base::Status FakeWindow::release_page() {
  if (auto failure = record("release_page", "release_page")) return velorin::base::fail(*failure);
  std::lock_guard lock(mutex_);
  if (state_.visible) return velorin::base::fail("the window " + options_.label + " is shown");
  state_.page_loaded = false;
  return base::done();
}

base::Status FakeWindow::destroy() {
  if (auto failure = record("destroy", "destroy")) return velorin::base::fail(*failure);
  app_->remove_window(options_.label);
  return base::done();
}

base::Result<std::string> FakeWindow::url() {
  FAKE_OPERATION("url", "url", { return state_.url; })
}

base::Status FakeWindow::emit(const std::string& event, const desktop::Json& payload) {
  if (auto failure = record("emit", "emit " + event)) return velorin::base::fail(*failure);
  app_->record_event({options_.label, event, payload});
  return base::done();
}

base::Status FakeWindow::emit_latest(const std::string& event, const desktop::Json& payload) { return emit(event, payload); }

#undef FAKE_OPERATION

std::shared_ptr<FakeApp> FakeApp::empty() { return std::shared_ptr<FakeApp>(new FakeApp()); }

std::shared_ptr<FakeApp> FakeApp::with_window_table() {
  auto app = empty();
  for (const auto& spec : desktop::window_table()) {
    app->add_window(desktop::build_options_for(spec));
  }
  return app;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const desktop::WindowBuildOptions& options) {
  auto window = std::make_shared<FakeWindow>(this, options);
  std::lock_guard lock(mutex_);
  windows_.push_back(window);
  return window;
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeApp::events_named(const std::string& event) const {
  std::vector<EmittedEvent> named;
  for (auto& sent : events()) {
    if (sent.event == event) named.push_back(sent);
  }
  return named;
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool FakeApp::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return events_changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApp::set_default_window_icon(std::optional<desktop::RgbaImage> icon) {
  std::lock_guard lock(mutex_);
  icon_ = std::move(icon);
}

void FakeApp::fail_create_window(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(message);
}

desktop::NavigationHandler FakeApp::navigation_handler(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = navigation_handlers_.find(label);
  return found == navigation_handlers_.end() ? desktop::NavigationHandler{} : found->second;
}

desktop::PageLoadHandler FakeApp::page_load_handler(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = page_load_handlers_.find(label);
  return found == page_load_handlers_.end() ? desktop::PageLoadHandler{} : found->second;
}

desktop::ScriptMessageHandler FakeApp::script_message_handler(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = script_message_handlers_.find(label);
  return found == script_message_handlers_.end() ? desktop::ScriptMessageHandler{} : found->second;
}

void FakeApp::play_script_message(const std::string& label, const std::string& message) {
  auto window = fake_window(label);
  if (!window || message.size() > desktop::SCRIPT_MESSAGE_MAX_CHARS) return;
  if (auto handler = script_message_handler(label)) handler(label, window->state().url, message);
}

bool FakeApp::play_navigation(const std::string& label, const std::string& url) {
  auto window = fake_window(label);
  if (!window) return false;
  const auto& start = window->options().url;
  const bool remote = start.find("://") != std::string::npos && !start.starts_with("velorin://app");
  if (remote && url.starts_with("velorin://app")) return false;
  if (auto handler = navigation_handler(label); handler && !handler(label, url)) return false;
  auto state = window->state();
  state.url = url;
  window->set_state(state);
  play_page_load(label);
  return true;
}

void FakeApp::play_page_load(const std::string& label) {
  auto window = fake_window(label);
  if (!window) return;
  auto state = window->state();
  state.error_page = false;
  window->set_state(state);
  auto handler = page_load_handler(label);
  if (handler) handler(label, desktop::PageLoadEvent{state.url, false, {}});
  state.error_page = state.load_failure.has_value();
  window->set_state(state);
  if (handler) handler(label, desktop::PageLoadEvent{state.url, true, state.load_failure});
}

std::vector<std::string> FakeApp::destroyed_windows() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
  navigation_handlers_.erase(label);
  page_load_handlers_.erase(label);
  script_message_handlers_.erase(label);
  destroyed_.push_back(label);
}

desktop::WindowHandle FakeApp::window(const std::string& label) { return fake_window(label); }

std::vector<desktop::WindowHandle> FakeApp::windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

base::Result<desktop::WindowHandle> FakeApp::create_window(const desktop::WindowBuildOptions& options,
                                                     desktop::NavigationHandler on_navigation,
                                                     desktop::PageLoadHandler on_page_load,
                                                     desktop::ScriptMessageHandler on_script_message) {
  {
    std::lock_guard lock(mutex_);
    if (create_failure_) return velorin::base::fail(*create_failure_);
    for (const auto& window : windows_) {
      if (window->label() == options.label) return velorin::base::fail("a window with the label " + options.label + " already exists");
    }
    navigation_handlers_[options.label] = std::move(on_navigation);
    page_load_handlers_[options.label] = std::move(on_page_load);
    script_message_handlers_[options.label] = std::move(on_script_message);
  }
  return desktop::WindowHandle(add_window(options));
}

base::Status FakeApp::emit_to(const std::string& label, const std::string& event, const desktop::Json& payload) {
  record_event({label, event, payload});
  return base::done();
}

base::Status FakeApp::emit_all(const std::string& event, const desktop::Json& payload) {
  record_event({"*", event, payload});
  return base::done();
}

void FakeApp::run_on_ui_thread(const std::function<void()>& fn) {
  std::lock_guard lock(ui_lock());
  fn();
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
}

std::optional<desktop::RgbaImage> FakeApp::default_window_icon() {
  std::lock_guard lock(mutex_);
  return icon_;
}

void FakeApp::record_event(EmittedEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  events_changed_.notify_all();
}

CommandOutcome call_command(const desktop::CommandHandler& handler, const desktop::AppHandle& app,
                            const std::string& command, desktop::Json arguments, const std::string& window_label,
                            std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::promise<base::Result<desktop::Json>>>();
  auto future = answer->get_future();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  desktop::Invocation invocation{command, std::move(arguments), window_label, app};
  CommandOutcome outcome;
  outcome.handled = handler(std::move(invocation), [answer, answered](base::Result<desktop::Json> result) {
    if (!answered->exchange(true)) answer->set_value(std::move(result));
  });
  if (!outcome.handled) return outcome;
  if (future.wait_for(timeout) == std::future_status::ready) outcome.answer = future.get();
  return outcome;
}

}  // namespace velorin::testing
