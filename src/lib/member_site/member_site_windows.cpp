#include "lib/member_site/member_site_windows.h"

#include <memory>

#include "base/text.h"
#include "lib/member_site/web_address.h"
#include "net/hosts.h"

namespace velorin {
namespace {

using desktop::AppHandle;

constexpr int JSON_DEPTH_LIMIT = 256;

std::string member_address(std::string_view path, std::string_view query = {}) {
  std::string address = "https://" + std::string(net::MEMBER_SITE_HOST) + std::string(path);
  if (!query.empty()) address += "?" + std::string(query);
  return address;
}

// An address on the answer host with exactly this path: its query (empty when it has none); else nothing.
std::optional<std::string> answer_query(const std::string& url, std::string_view path) {
  auto address = parse_web_address(url);
  if (!address || address->host != net::ANSWER_HOST || address->path != path) return std::nullopt;
  return address->query.value_or(std::string());
}

// Whether the window's current page is https on `host` (the page that made the answer navigation).
bool window_on_host(const AppHandle& app, const std::string& label, const std::string& host) {
  if (!app) return false;
  auto window = app->window(label);
  if (!window) return false;
  auto current = window->url();
  if (!current) return false;
  auto address = parse_web_address(*current);
  return address && address->scheme == "https" && address->host == host;
}

// An answer larger than the store takes is dropped whole (a value can be at most three times longer encoded).
bool answer_too_large(const std::string& url) { return url.size() > 3 * PAGE_ANSWER_MAX_BYTES + 4096; }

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
  if (!base::json_nesting_within(payload, JSON_DEPTH_LIMIT)) return base::fail("the payload nests too deep");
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
bool intercept_fixed_answer(const AppHandle& app, const std::string& label, const std::string& url,
                            std::string_view path, std::string_view key) {
  auto query = answer_query(url, path);
  if (!query) return true;
  if (answer_too_large(url)) return false;
  const auto pairs = read_form_pairs(*query);
  const auto nonce = last_form_value(pairs, "request").value_or(std::string());
  const auto host = page_results().waiting_host(key, nonce);
  if (!host || !window_on_host(app, label, *host)) return false;
  const auto error = last_form_value(pairs, "error");
  const auto payload = last_form_value(pairs, "payload");
  const std::string error_key = std::string(key) + "_error";
  if (error) {
    if (error->size() <= PAGE_ANSWER_MAX_BYTES) page_results().file(key, nonce, error_key, {*error}, true);
  } else if (payload) {
    if (payload->size() <= PAGE_ANSWER_MAX_BYTES) page_results().file(key, nonce, key, {*payload}, true);
  } else {
    page_results().file(key, nonce, {}, {}, true);  // an empty answer only clears the two keys
  }
  return false;
}

// The framework keeps the handlers inside the window that the application owns: they hold it weakly.
desktop::NavigationHandler navigation_handler(const AppHandle& app,
                                              bool (*intercept)(const AppHandle&, const std::string&, const std::string&)) {
  std::weak_ptr<desktop::App> weak = app;
  return [weak, intercept](const std::string& label, const std::string& url) {
    try {
      return intercept(weak.lock(), label, url);
    } catch (...) {
      return false;  // an answer that breaks its handler is not loaded either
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
                                                  desktop::PageLoadHandler on_page_load, bool trace_creation) {
  if (!app) return base::fail("the application has ended");
  if (auto existing = app->window(std::string(kind.label))) return existing;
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
  return app->create_window(options, std::move(on_navigation), std::move(on_page_load));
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

void PageLoads::note_finished(const std::string& label, const std::string& url) {
  std::lock_guard lock(mutex_);
  auto& entry = loads_[label];
  ++entry.count;
  entry.url = url;
}

PageLoads::Finished PageLoads::finished(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = loads_.find(label);
  return it == loads_.end() ? Finished{} : it->second;
}

PageLoads& page_loads() {
  static PageLoads* loads = new PageLoads();  // never destroyed, like the answer store
  return *loads;
}

bool intercept_ownership_answer(const AppHandle& app, const std::string& label, const std::string& url) {
  auto query = answer_query(url, "/ownership");
  if (!query) {
    trace_ownership("navigation: " + address_for_trace(url));
    return true;
  }
  if (answer_too_large(url)) return false;
  const auto pairs = read_form_pairs(*query);
  const auto kind = last_form_value(pairs, "kind").value_or(std::string());
  if (kind.empty() || !is_ownership_key(kind)) return false;
  // The request id is the read's own key and nonce.
  const auto host = page_results().waiting_host(kind, kind);
  if (!host || !window_on_host(app, label, *host)) return false;
  if (const auto error = last_form_value(pairs, "error")) {
    if (error->size() <= PAGE_ANSWER_MAX_BYTES) page_results().file(kind, kind, kind + "_error", {*error});
    return false;
  }
  const auto payload = last_form_value(pairs, "payload");
  if (!payload || payload->size() > PAGE_ANSWER_MAX_BYTES) return false;
  auto names = parse_owned_names(*payload);
  if (!names) {
    trace_ownership("ownership payload parse failed: " + names.error());
    return false;
  }
  auto cleaned = clean_owned_names(std::move(*names));
  trace_ownership("received " + std::to_string(cleaned.size()) + " owned " + kind);
  page_results().file(kind, kind, kind, std::move(cleaned));
  return false;
}

bool intercept_race_guide_answer(const AppHandle& app, const std::string& label, const std::string& url) {
  return intercept_fixed_answer(app, label, url, "/raceguide", "raceguide");
}

bool intercept_week_planner_answer(const AppHandle& app, const std::string& label, const std::string& url) {
  return intercept_fixed_answer(app, label, url, "/weekplanner", "weekplanner");
}

void log_page_load(std::string_view prefix, const std::string& label, const std::string& url, bool finished) {
  if (finished) page_loads().note_finished(label, url);
  if (prefix == "-") return;  // the planner window's loads are noted, not traced
  trace_ownership(std::string(prefix) + (finished ? "page-load-finished: " : "page-load-started: ") +
                  address_for_trace(url));
}

base::Result<desktop::WindowHandle> build_ownership_window(const AppHandle& app) {
  static const WindowKind kind{OWNERSHIP_WINDOW, "iRacing \u2014 Velorin", 1120, 760, 860, 580, true};
  return get_or_create(app, kind, owned_tracks_address(), navigation_handler(app, intercept_ownership_answer),
                       [](const std::string& label, const std::string& url, bool finished) {
                         log_page_load("", label, url, finished);
                       },
                       true);
}

base::Result<desktop::WindowHandle> build_race_guide_window(const AppHandle& app) {
  static const WindowKind kind{RACE_GUIDE_WINDOW, "iRacing Race Guide \u2014 Velorin", 1000, 700, std::nullopt,
                               std::nullopt, false};
  return get_or_create(app, kind, race_guide_start_address(), navigation_handler(app, intercept_race_guide_answer),
                       [](const std::string& label, const std::string& url, bool finished) {
                         log_page_load("race-guide ", label, url, finished);
                       },
                       false);
}

base::Result<desktop::WindowHandle> build_public_planner_window(const AppHandle& app) {
  static const WindowKind kind{PLANNER_WINDOW, "Velorin Race Guide Fallback", 1000, 700, std::nullopt, std::nullopt,
                               false};
  // No trace for this window; its finished loads are only noted, so its read can wait for the page.
  return get_or_create(app, kind, planner_start_address(), navigation_handler(app, intercept_week_planner_answer),
                       [](const std::string& label, const std::string& url, bool finished) {
                         log_page_load("-", label, url, finished);
                       },
                       false);
}

}  // namespace velorin
