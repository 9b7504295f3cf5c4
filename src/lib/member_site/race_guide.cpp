#include "lib/member_site/race_guide.h"

#include <map>
#include <mutex>

#include "base/text.h"
#include "lib/member_site/member_site_windows.h"
#include "lib/member_site/page_answers.h"
#include "lib/member_site/web_address.h"
#include "net/hosts.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view RACE_GUIDE_SCRIPT =
#include "lib/member_site/scripts/race_guide_script.inc"
    ;

constexpr std::string_view WEEK_PLANNER_SCRIPT =
#include "lib/member_site/scripts/week_planner_script.inc"
    ;

constexpr auto POLL = 100ms;
struct PageRead {
  std::string_view key;
  std::string_view label;
  base::Result<desktop::WindowHandle> (*build)(const desktop::AppHandle&);
  std::string start;
  std::string host;
  std::chrono::milliseconds settle;
  std::chrono::milliseconds limit;
  std::string (*script)(std::string_view request);
  std::string_view injection_failed;  // followed by the eval message
  std::string_view invalid_payload;   // followed by the parser's message
  std::string_view timed_out;
};

std::string fill(std::string_view source, std::string_view request) {
  std::string script(source);
  const auto put = [&script](std::string_view token, const std::string& value) {
    for (auto at = script.find(token); at != std::string::npos; at = script.find(token, at + value.size())) {
      script.replace(at, token.size(), value);
    }
  };
  put("__VELORIN_REQUEST__", desktop::Json(std::string(request)).dump());
  return script;
}

// The reads running on each window. Between reads a window gives its page back, so its renderer does not
// sit idle for the rest of the run; the next read navigates it anew either way.
class WindowUse {
 public:
  WindowUse(std::string label, desktop::WindowHandle window) : label_(std::move(label)), window_(std::move(window)) {
    std::lock_guard lock(mutex());
    ++counts()[label_];
  }
  ~WindowUse() {
    // Released under the lock, so a read starting meanwhile navigates only after the release.
    std::lock_guard lock(mutex());
    if (--counts()[label_] == 0) (void)window_->release_page();
  }
  WindowUse(const WindowUse&) = delete;
  WindowUse& operator=(const WindowUse&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::map<std::string, int>& counts() {
    static std::map<std::string, int> instance;
    return instance;
  }
  std::string label_;
  desktop::WindowHandle window_;
};

bool on_host(const std::string& url, const std::string& host) {
  auto address = parse_web_address(url);
  return address && address->scheme == "https" && address->host == host;
}

base::Result<desktop::Json> run_page_read(const desktop::AppHandle& app, const MemberSiteClock& clock, const PageRead& read) {
  // Only this call's nonce is filed and taken: an answer of an earlier call, even one still running on
  // this window, never reaches it, nor does this call's answer reach that one.
  const std::string nonce = new_answer_nonce();
  WaitingRead waiting(page_results(), std::string(read.key), nonce, read.host);

  auto window = read.build(app);
  if (!window) return base::fail(window.error());
  const std::string label(read.label);
  const WindowUse use(label, *window);
  const auto loads_before = window_watch().loads(label).finished;
  const bool navigated = static_cast<bool>((*window)->navigate(read.start));  // a refused navigation is not fatal
  const auto deadline = clock.now() + read.settle + read.limit;
  // A page that failed to load ends the read with the engine's text; no script goes to its error page.
  const auto load_failed = [&]() -> std::optional<std::string> {
    auto failure = window_watch().failure_since(label, loads_before);
    if (!failure) return std::nullopt;
    return std::string(read.injection_failed) + "the page did not load (" + *failure + ")";
  };

  // Inject once the navigated page has loaded (on the read's host) and the settle time has passed.
  if (navigated) {
    for (;;) {
      if (auto failed = load_failed()) return base::fail(*failed);
      const auto loads = window_watch().loads(label);
      if (loads.finished > loads_before && on_host(loads.url, read.host)) break;
      if (clock.now() > deadline) return base::fail(std::string(read.timed_out));
      clock.sleep(POLL);
    }
  }
  clock.sleep(read.settle);
  if (auto failed = load_failed()) return base::fail(*failed);
  if (auto injected = (*window)->eval_on_host(read.host, read.script(nonce)); !injected) {
    return base::fail(std::string(read.injection_failed) + injected.error());
  }

  for (;;) {
    if (auto error = waiting.take_error()) return base::fail(*error);
    if (auto payload = waiting.take_result()) {
      const std::string text = payload->empty() ? std::string() : payload->front();
      if (!base::json_nesting_within(text, base::OUTSIDE_JSON_NESTING_LIMIT)) {
        return base::fail(std::string(read.invalid_payload) + "the answer nests deeper than " +
                          std::to_string(base::OUTSIDE_JSON_NESTING_LIMIT) + " levels");
      }
      try {
        return desktop::Json::parse(text);
      } catch (const desktop::Json::exception& error) {
        return base::fail(std::string(read.invalid_payload) + error.what());
      }
    }
    if (auto failed = load_failed()) return base::fail(*failed);
    if (clock.now() > deadline) return base::fail(std::string(read.timed_out));
    clock.sleep(POLL);
  }
}

}  // namespace

std::string race_guide_script(std::string_view request) { return fill(RACE_GUIDE_SCRIPT, request); }
std::string week_planner_script(std::string_view request) { return fill(WEEK_PLANNER_SCRIPT, request); }

base::Result<desktop::Json> get_iracing_race_guide(const desktop::AppHandle& app, const MemberSiteClock& clock) {
  static const PageRead read{"raceguide",
                             RACE_GUIDE_WINDOW,
                             build_race_guide_window,
                             race_guide_start_address(),
                             std::string(net::MEMBER_SITE_HOST),
                             1200ms,
                             18'000ms,
                             race_guide_script,
                             "Could not query iRacing Race Guide: ",
                             "iRacing Race Guide payload was invalid: ",
                             "Timed out while reading iRacing Race Guide. Sign in through Sync with iRacing and retry."};
  return run_page_read(app, clock, read);
}

base::Result<desktop::Json> get_public_week_planner(const desktop::AppHandle& app, const MemberSiteClock& clock) {
  static const PageRead read{"weekplanner",
                             PLANNER_WINDOW,
                             build_public_planner_window,
                             planner_start_address(),
                             std::string(net::MAKER_HOST),
                             900ms,
                             13'000ms,
                             week_planner_script,
                             "Could not read the public current-race fallback: ",
                             "Public current-race payload was invalid: ",
                             "Timed out while reading the public current-race fallback."};
  return run_page_read(app, clock, read);
}

}  // namespace velorin
