#include "lib/member_site/member_site_windows.h"

#include <memory>

#include "base/text.h"
#include "lib/member_site/web_address.h"
#include "net/hosts.h"

namespace velorin {
namespace {

using desktop::AppHandle;

std::string member_address(std::string_view path, std::string_view query = {}) {
  std::string address = "https://" + std::string(net::MEMBER_SITE_HOST) + std::string(path);
  if (!query.empty()) address += "?" + std::string(query);
  return address;
}

// Whether the page a message came from is https on `host`.
bool page_on_host(const std::string& page_url, const std::string& host) {
  auto address = parse_web_address(page_url);
  return address && address->scheme == "https" && address->host == host;
}

bool is_ownership_key(std::string_view kind) {
  std::string_view digits;
  if (kind.starts_with("tracks-")) digits = kind.substr(7);
  else if (kind.starts_with("cars-")) digits = kind.substr(5);
  else return false;
  if (digits.empty() || digits.size() > 20) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The names of an ownership payload: one JSON array of texts; the parser's message otherwise.
base::Result<std::vector<std::string>> parse_owned_names(const std::string& payload) {
  if (!base::json_nesting_within(payload, base::OUTSIDE_JSON_NESTING_LIMIT)) {
    return base::fail("the payload nests too deep");
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception& error) {
    return base::fail(error.what());
  }
  if (!value.is_array()) return base::fail("the payload is not a list");
  std::vector<std::string> names;
  names.reserve(value.size());
  for (auto& element : value) {
    if (!element.is_string()) return base::fail("the payload holds a value that is not a text");
    names.push_back(element.get<std::string>());
  }
  return names;
}

// The answer of a race-guide or planner window, filed under its fixed key while its read waits.
void receive_fixed_answer(const std::string& page_url, const std::string& message, std::string_view answer_name,
                          std::string_view key) {
  auto answer = read_script_answer(message);
  if (!answer || answer->answer != answer_name) return;
  const auto host = page_results().waiting_host(key, answer->request);
  if (!host || !page_on_host(page_url, *host)) return;
  const std::string error_key = std::string(key) + "_error";
  if (answer->error) {
    if (answer->error->size() <= PAGE_ANSWER_MAX_BYTES) page_results().file(key, answer->request, error_key, {*answer->error}, true);
  } else if (answer->payload) {
    if (answer->payload->size() <= PAGE_ANSWER_MAX_BYTES) page_results().file(key, answer->request, key, {*answer->payload}, true);
  } else {
    page_results().file(key, answer->request, {}, {}, true);  // an empty answer only clears the two keys
  }
}

// The framework keeps the handlers inside the window that the application owns; an answer that breaks
// its handler is dropped.
desktop::ScriptMessageHandler message_handler(void (*receive)(const std::string&, const std::string&, const std::string&)) {
  return [receive](const std::string& label, const std::string& page_url, const std::string& message) {
    try {
      receive(label, page_url, message);
    } catch (...) {
    }
  };
}

struct WindowKind {
  std::string_view label;
  std::string title;
  int width;
  int height;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center;
};

base::Result<desktop::WindowHandle> get_or_create(const AppHandle& app, const WindowKind& kind, const std::string& start,
                                                  desktop::NavigationHandler on_navigation,
                                                  desktop::PageLoadHandler on_page_load,
                                                  desktop::ScriptMessageHandler on_message, bool trace_creation) {
  if (!app) return base::fail("the application has ended");
  const std::string label(kind.label);
  if (auto existing = app->window(label)) {
    // Closed by the user since its last use: this use starts again from the first page.
    if (window_watch().take_closed(label)) (void)existing->navigate(start);
    return existing;
  }
  (void)window_watch().take_closed(label);
  auto address = parse_web_address(start);
  if (!address) return base::fail(address.error());
  if (trace_creation) trace_ownership("creating iRacing ownership window: " + address->without_query());
  desktop::WindowBuildOptions options;
  options.label = std::string(kind.label);
  options.url = address->text();
  options.title = kind.title;
  options.width = kind.width;
  options.height = kind.height;
  options.min_width = kind.min_width;
  options.min_height = kind.min_height;
  options.center = kind.center;
  options.visible = false;
  return app->create_window(options, std::move(on_navigation), std::move(on_page_load), std::move(on_message));
}

}  // namespace

std::string owned_tracks_address() { return member_address(OWNED_TRACKS_PATH, OWNED_TRACKS_QUERY); }
std::string owned_cars_address() { return member_address(OWNED_CARS_PATH, OWNED_CARS_QUERY); }
std::string race_guide_start_address() { return member_address(MEMBER_PROFILE_PATH); }
std::string planner_start_address() { return "https://" + std::string(net::MAKER_HOST) + "/"; }

std::string page_hosts_script() {
  desktop::Json hosts = desktop::Json::object();
  hosts["seasonCalendar"] = std::string(net::SEASON_CALENDAR_URL);
  hosts["memberSite"] = member_address("/");
  return "Object.defineProperty(window, 'VelorinHosts', { value: Object.freeze(" + hosts.dump() + ") });\n";
}

void WindowWatch::note_started(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& entry = loads_[label];
  ++entry.started;
  entry.failure.reset();
}

void WindowWatch::note_finished(const std::string& label, const std::string& url, std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  auto& entry = loads_[label];
  ++entry.finished;
  entry.url = url;
  entry.failure = std::move(failure);
}

WindowWatch::Loads WindowWatch::loads(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = loads_.find(label);
  return it == loads_.end() ? Loads{} : it->second;
}

std::optional<std::string> WindowWatch::failure_since(const std::string& label, std::uint64_t finished_before) const {
  const Loads now = loads(label);
  if (now.finished <= finished_before) return std::nullopt;
  return now.failure;
}

void WindowWatch::note_closed(const std::string& label) {
  std::lock_guard lock(mutex_);
  closed_[label] = true;
}

bool WindowWatch::closed(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = closed_.find(label);
  return it != closed_.end() && it->second;
}

bool WindowWatch::take_closed(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = closed_.find(label);
  if (it == closed_.end() || !it->second) return false;
  it->second = false;
  return true;
}

WindowWatch& window_watch() {
  static WindowWatch* watch = new WindowWatch();  // never destroyed, like the answer store
  return *watch;
}

bool trace_ownership_navigation(const std::string& /*label*/, const std::string& url) {
  trace_ownership("navigation: " + address_for_trace(url));
  return true;
}

void receive_ownership_answer(const std::string& /*label*/, const std::string& page_url, const std::string& message) {
  auto answer = read_script_answer(message);
  if (!answer || answer->answer != "ownership") return;
  // The request id is the read's own key and nonce.
  const std::string& kind = answer->request;
  if (!is_ownership_key(kind)) return;
  const auto host = page_results().waiting_host(kind, kind);
  if (!host || !page_on_host(page_url, *host)) return;
  if (answer->error) {
    if (answer->error->size() <= PAGE_ANSWER_MAX_BYTES) page_results().file(kind, kind, kind + "_error", {*answer->error});
    return;
  }
  if (!answer->payload || answer->payload->size() > PAGE_ANSWER_MAX_BYTES) return;
  auto names = parse_owned_names(*answer->payload);
  if (!names) {
    trace_ownership("ownership payload parse failed: " + names.error());
    return;
  }
  auto cleaned = clean_owned_names(std::move(*names));
  trace_ownership("received " + std::to_string(cleaned.size()) + " owned " + kind);
  page_results().file(kind, kind, kind, std::move(cleaned));
}

void receive_race_guide_answer(const std::string& /*label*/, const std::string& page_url, const std::string& message) {
  receive_fixed_answer(page_url, message, "raceguide", "raceguide");
}

void receive_week_planner_answer(const std::string& /*label*/, const std::string& page_url, const std::string& message) {
  receive_fixed_answer(page_url, message, "weekplanner", "weekplanner");
}

void log_page_load(std::string_view prefix, const std::string& label, const desktop::PageLoadEvent& event) {
  if (event.finished) {
    window_watch().note_finished(label, event.url, event.failure);
  } else {
    window_watch().note_started(label);
  }
  if (prefix == "-") return;  // the planner window's loads are noted, not traced
  std::string line = std::string(prefix) + (event.finished ? "page-load-finished: " : "page-load-started: ") +
                     address_for_trace(event.url);
  if (event.failure) line += " (failed: " + *event.failure + ")";
  trace_ownership(line);
}

void on_member_site_window_event(const desktop::WindowHandle& window, desktop::WindowEvent& event) {
  if (!window || event.kind() != desktop::WindowEventKind::close_requested) return;
  const std::string label = window->label();
  if (label != OWNERSHIP_WINDOW && label != RACE_GUIDE_WINDOW && label != PLANNER_WINDOW) return;
  window_watch().note_closed(label);
  event.prevent_close();
  (void)window->hide();
  // Hidden until its next use, which starts from its first page anyway.
  (void)window->release_page();
}

base::Result<desktop::WindowHandle> build_ownership_window(const AppHandle& app) {
  static const WindowKind kind{OWNERSHIP_WINDOW, "iRacing \u2014 Velorin", 1120, 760, 860, 580, true};
  return get_or_create(app, kind, owned_tracks_address(), trace_ownership_navigation,
                       [](const std::string& label, const desktop::PageLoadEvent& event) { log_page_load("", label, event); },
                       message_handler(receive_ownership_answer), true);
}

base::Result<desktop::WindowHandle> build_race_guide_window(const AppHandle& app) {
  static const WindowKind kind{RACE_GUIDE_WINDOW, "iRacing Race Guide \u2014 Velorin", 1000, 700, std::nullopt,
                               std::nullopt, false};
  return get_or_create(app, kind, race_guide_start_address(), {},
                       [](const std::string& label, const desktop::PageLoadEvent& event) {
                         log_page_load("race-guide ", label, event);
                       },
                       message_handler(receive_race_guide_answer), false);
}

base::Result<desktop::WindowHandle> build_public_planner_window(const AppHandle& app) {
  static const WindowKind kind{PLANNER_WINDOW, "Velorin Race Guide Fallback", 1000, 700, std::nullopt, std::nullopt,
                               false};
  // No trace for this window; its loads are only noted, so its read can wait for the page.
  return get_or_create(app, kind, planner_start_address(), {},
                       [](const std::string& label, const desktop::PageLoadEvent& event) { log_page_load("-", label, event); },
                       message_handler(receive_week_planner_answer), false);
}

}  // namespace velorin
