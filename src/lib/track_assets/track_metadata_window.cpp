/*
 * Fetches a track's artwork entry by filling markers in a page script, running it in a hidden
 * window and polling a slot for the outcome. The nonce made for a lookup goes into its script and
 * is compared again when a message returns, which ties the answer to that lookup. A failed page
 * load and an accepted answer both end in the same slot, so the wait needs no knowledge of which
 * came first. The handlers must share the slot, flag and nonce of the one call that built the
 * window.
 */
#include "lib/track_assets/track_metadata_window.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "lib/member_site/page_answers.h"
#include "net/hosts.h"
#include "track_assets/asset_url.h"
#include "track_assets/track_layout.h"

namespace velorin {
namespace {

// Replaced by the configuration id (a decimal number) and the lookup's nonce (hex digits).
constexpr std::string_view SCRIPT_TEMPLATE = R"js((async () => {
  // Answers over this script world's own port, which the page cannot see or reach.
  const send = (payload, error) => {
    if (typeof VelorinPort === 'undefined') return;
    const answer = { answer: '@ANSWER@', request: '@NONCE@' };
    if (typeof error === 'string' && error !== '') answer.error = error;
    else answer.payload = JSON.stringify(payload);
    VelorinPort.post(JSON.stringify(answer));
  };
  const read = async (address) => {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 12000);
    try {
      const response = await fetch(address, {
        credentials: String(address).startsWith('/') ? 'include' : 'omit',
        signal: controller.signal,
      });
      if (response.status < 200 || response.status > 299) throw new Error('iRacing HTTP ' + response.status);
      return await response.json();
    } finally {
      clearTimeout(timer);
    }
  };
  try {
    let assets = await read('/data/track/assets');
    if (assets && assets.link) assets = await read(assets.link);
    const entry = assets ? assets['@TRACK_ID@'] : undefined;
    if (!entry || !entry.track_map || !entry.track_map_layers) {
      throw new Error('No official layout for this configuration');
    }
    send({ base: entry.track_map, layers: entry.track_map_layers });
  } catch (error) {
    send(null, error && typeof error.message === 'string' ? error.message : String(error));
  }
})();
)js";

// Searching resumes behind the inserted value, so a value that contains the marker is not expanded
// again and the loop ends. The marker must not be empty.
void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

// Accepts the domain itself or a host with at least one character before the dot and the domain.
// The dot keeps out a longer name that merely ends in the same letters, and the size test keeps
// out a host that is just a dot plus the domain.
bool on_iracing_domain(const std::string& host) {
  const std::string domain(net::IRACING_DOMAIN);
  return host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
}

bool on_member_site(const std::string& url) {
  const auto parts = track_assets::split_address(url);
  return parts && parts->scheme == "https" && parts->host == net::MEMBER_SITE_HOST;
}

// An error text wins over a payload and gets the suffix that explains why the lookup was needed. A
// payload of exactly 31,999 bytes still passes; one byte more, or no payload at all, gives the
// fixed message.
base::Result<Json> answer_result(const ScriptAnswer& answer) {
  if (answer.error) return base::fail(*answer.error + std::string(TRACK_METADATA_ERROR_SUFFIX));
  if (!answer.payload || answer.payload->size() > TRACK_METADATA_PAYLOAD_LIMIT) {
    return base::fail(std::string(INVALID_TRACK_METADATA));
  }
  // Measured on the text before parsing, so a document nested too deeply is never built as a Json
  // tree.
  if (!base::json_nesting_within(*answer.payload, track_assets::TRACK_LAYOUT_JSON_DEPTH_LIMIT)) {
    return base::fail("Track metadata nests too deeply");
  }
  // Malformed text makes the parser throw; caught here, it becomes an ordinary failure in the slot
  // instead of an exception leaving the message handler.
  try {
    return Json::parse(*answer.payload);
  } catch (const Json::exception& error) {
    return base::fail(error.what());
  }
}

void put(TrackMetadataSlot& slot, base::Result<Json> result) {
  (void)slot.try_with([&](std::optional<base::Result<Json>>& held) { held = std::move(result); });
}

}  // namespace

// The values land unescaped inside quoted script strings, so they must hold no quote or backslash;
// hex digits, the fixed answer name and a decimal number meet that. For id 12 the lookup reads
// assets['12'].
std::string track_layout_script(std::int64_t track_id, std::string_view nonce) {
  std::string script(SCRIPT_TEMPLATE);
  replace_all(script, "@NONCE@", nonce);
  replace_all(script, "@ANSWER@", TRACK_METADATA_ANSWER);
  replace_all(script, "@TRACK_ID@", std::to_string(track_id));
  return script;
}

// Wider than the test on answers: another host of the domain may load, for instance during a
// redirect, but the script and its answer are tied to the member site host alone.
bool allow_track_layout_navigation(const std::string& url) {
  const auto parts = track_assets::split_address(url);
  return parts && parts->scheme == "https" && on_iracing_domain(parts->host);
}

void receive_track_layout_answer(TrackMetadataSlot& slot, std::string_view nonce, const std::string& page_url,
                                 const std::string& message) {
  const auto answer = read_script_answer(message);
  // The empty test matters because an answer with an empty request would otherwise equal an empty
  // nonce.
  if (!answer || answer->answer != TRACK_METADATA_ANSWER || nonce.empty() || answer->request != nonce) return;
  if (!on_member_site(page_url)) return;
  put(slot, answer_result(*answer));
}

void inject_track_layout_script(const desktop::AppHandle& app, TrackMetadataSlot& slot, const std::string& script,
                                std::atomic<bool>& injected, const std::string& window_label,
                                const desktop::PageLoadEvent& event) {
  if (!event.finished) return;
  if (event.failure) {
    put(slot, base::fail("The iRacing page did not load (" + *event.failure + ")" + std::string(TRACK_METADATA_ERROR_SUFFIX)));
    return;
  }
  // Tested before the flag is touched, so a finished page on another host does not use up the
  // single injection.
  const auto parts = track_assets::split_address(event.url);
  if (!parts || parts->host != net::MEMBER_SITE_HOST) return;
  // The exchange returns the old value: the first caller gets false and goes on, later ones get
  // true and stop. The flag stays set even if the window is gone by then, and the wait then ends
  // by its limit.
  if (injected.exchange(true)) return;
  const auto window = app ? app->window(window_label) : nullptr;
  if (window) (void)window->eval_on_host(std::string(net::MEMBER_SITE_HOST), script);
}

// Each round looks first and checks the time after, so even a zero limit gets one look. With the
// defaults that is roughly 300 looks, 100 ms apart. The steady clock keeps changes of the system
// time out of the limit.
base::Result<Json> wait_for_track_metadata(TrackMetadataSlot& slot, TrackMetadataTiming timing) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::optional<base::Result<Json>> taken;
    // Swapping with an empty optional takes the result and clears the slot in one step, and the
    // lock is released before the sleep.
    if (!slot.try_with([&](std::optional<base::Result<Json>>& held) { taken.swap(held); })) {
      return base::fail(std::string(TRACK_METADATA_LOCK_FAILED));
    }
    if (taken) return std::move(*taken);
    if (std::chrono::steady_clock::now() - start > timing.limit) return base::fail(std::string(TRACK_METADATA_TIMED_OUT));
    std::this_thread::sleep_for(timing.poll);
  }
}

base::Result<Json> load_member_track_metadata(const desktop::AppHandle& app, std::int64_t track_id, BlockingPool& pool,
                                              TrackMetadataTiming timing) {
  if (!app) return base::fail("The application is not running");
  // Shared ownership, because the window's handlers and the pool task each hold the slot and may
  // outlast one another.
  const auto slot = std::make_shared<TrackMetadataSlot>();
  const auto injected = std::make_shared<std::atomic<bool>>(false);
  const std::string nonce = new_answer_nonce();
  const std::string script = track_layout_script(track_id, nonce);
  // The handlers live with the window, which the application holds: they keep only a weak reference back.
  const std::weak_ptr<desktop::App> weak_app = app;

  desktop::WindowBuildOptions options;
  options.label = std::string(TRACK_LAYOUT_WINDOW_LABEL);
  options.url = "https://" + std::string(net::MEMBER_SITE_HOST) + "/web/racing/profile";
  options.title = std::string(TRACK_LAYOUT_WINDOW_TITLE);
  options.visible = false;
  options.focused = false;
  auto on_navigation = [](const std::string&, const std::string& url) { return allow_track_layout_navigation(url); };
  auto on_page_load = [weak_app, slot, script, injected](const std::string& label, const desktop::PageLoadEvent& event) {
    inject_track_layout_script(weak_app.lock(), *slot, script, *injected, label, event);
  };
  auto on_message = [slot, nonce](const std::string&, const std::string& page_url, const std::string& message) {
    receive_track_layout_answer(*slot, nonce, page_url, message);
  };
  auto window = app->create_window(options, on_navigation, on_page_load, on_message);
  if (!window) return base::fail(window.error());

  // The result is not looked at before the window is destroyed, so a timeout or a failed load
  // removes the window as well.
  auto result = pool.run<Json>([slot, timing] { return wait_for_track_metadata(*slot, timing); },
                               "Track metadata wait failed: ");
  // Destroyed, not closed: a close request only hides a window.
  (void)(*window)->destroy();
  return result;
}

}  // namespace velorin
