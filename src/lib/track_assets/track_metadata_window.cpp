#include "lib/track_assets/track_metadata_window.h"

#include <algorithm>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "net/hosts.h"
#include "track_assets/asset_url.h"
#include "track_assets/track_layout.h"

namespace velorin {
namespace {

// Replaced by the configuration id (a decimal number) and the lookup's nonce (hex digits).
constexpr std::string_view SCRIPT_TEMPLATE = R"js((async () => {
  const send = (payload, error) => {
    const form = new URLSearchParams();
    form.set('nonce', '@NONCE@');
    if (typeof error === 'string' && error !== '') form.set('error', error);
    else form.set('payload', JSON.stringify(payload));
    window.location.href = 'https://@ANSWER_HOST@@ANSWER_PATH@?' + form.toString();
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

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

std::string new_nonce() {
  std::random_device random;
  constexpr char digits[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 32; ++i) nonce += digits[random() % 16];
  return nonce;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One side of a form-data pair: "+" is a blank, percent escapes are bytes, bytes that are not UTF-8 become
// U+FFFD.
std::string decode_form_text(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  if (base::is_valid_utf8(bytes)) return bytes;
  std::string repaired;
  for (std::size_t at = 0; at < bytes.size();) base::append_utf8(repaired, base::decode_utf8_at(bytes, at));
  return repaired;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    pairs.emplace_back(decode_form_text(piece.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : decode_form_text(piece.substr(equals + 1)));
  }
  return pairs;
}

bool on_iracing_domain(const std::string& host) {
  const std::string domain(net::IRACING_DOMAIN);
  return host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
}

// Whether the window's page is on the member site now, so an answer comes from the member site's page
// and not from a page it was sent on to.
bool window_on_member_site(const desktop::AppHandle& app, const std::string& label) {
  const auto window = app ? app->window(label) : nullptr;
  if (!window) return false;
  const auto url = window->url();
  if (!url) return false;
  const auto parts = track_assets::split_address(*url);
  return parts && parts->scheme == "https" && parts->host == net::MEMBER_SITE_HOST;
}

base::Result<Json> answer_result(const std::string& query) {
  base::Result<Json> result = base::fail(std::string(INVALID_TRACK_METADATA));
  for (const auto& [key, value] : form_pairs(query)) {
    if (key == "error") return base::fail(value + std::string(TRACK_METADATA_ERROR_SUFFIX));
    if (key != "payload" || value.size() > TRACK_METADATA_PAYLOAD_LIMIT) continue;
    if (!base::json_nesting_within(value, track_assets::TRACK_LAYOUT_JSON_DEPTH_LIMIT)) {
      result = base::fail("Track metadata nests too deeply");
      continue;
    }
    try {
      result = Json::parse(value);
    } catch (const Json::exception& error) {
      result = base::fail(error.what());
    }
  }
  return result;
}

}  // namespace

std::string track_layout_script(std::int64_t track_id, std::string_view nonce) {
  std::string script(SCRIPT_TEMPLATE);
  replace_all(script, "@NONCE@", nonce);
  replace_all(script, "@ANSWER_HOST@", net::ANSWER_HOST);
  replace_all(script, "@ANSWER_PATH@", TRACK_METADATA_ANSWER_PATH);
  replace_all(script, "@TRACK_ID@", std::to_string(track_id));
  return script;
}

bool intercept_track_layout_answer(const desktop::AppHandle& app, TrackMetadataSlot& slot, std::string_view nonce,
                                   const std::string& window_label, const std::string& url) {
  const auto parts = track_assets::split_address(url);
  if (!parts) return false;  // no host: never loaded
  if (parts->host == net::ANSWER_HOST && parts->path == TRACK_METADATA_ANSWER_PATH) {
    const auto pairs = form_pairs(parts->query);
    const bool ours = std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) {
      return pair.first == "nonce" && pair.second == nonce;
    });
    if (ours && window_on_member_site(app, window_label)) {
      auto result = answer_result(parts->query);
      (void)slot.try_with([&](std::optional<base::Result<Json>>& held) { held = std::move(result); });
    }
    return false;
  }
  return parts->scheme == "https" && on_iracing_domain(parts->host);
}

void inject_track_layout_script(const desktop::AppHandle& app, const std::string& script, std::atomic<bool>& injected,
                                const std::string& window_label, const std::string& url, bool finished) {
  if (!finished) return;
  const auto parts = track_assets::split_address(url);
  if (!parts || parts->host != net::MEMBER_SITE_HOST) return;
  if (injected.exchange(true)) return;
  const auto window = app ? app->window(window_label) : nullptr;
  if (window) (void)window->eval_on_host(std::string(net::MEMBER_SITE_HOST), script);
}

base::Result<Json> wait_for_track_metadata(TrackMetadataSlot& slot, TrackMetadataTiming timing) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::optional<base::Result<Json>> taken;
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
  const auto slot = std::make_shared<TrackMetadataSlot>();
  const auto injected = std::make_shared<std::atomic<bool>>(false);
  const std::string nonce = new_nonce();
  const std::string script = track_layout_script(track_id, nonce);
  // The handlers live with the window, which the application holds: they keep only a weak reference back.
  const std::weak_ptr<desktop::App> weak_app = app;

  desktop::WindowBuildOptions options;
  options.label = std::string(TRACK_LAYOUT_WINDOW_LABEL);
  options.url = "https://" + std::string(net::MEMBER_SITE_HOST) + "/web/racing/profile";
  options.title = std::string(TRACK_LAYOUT_WINDOW_TITLE);
  options.visible = false;
  options.focused = false;
  auto on_navigation = [weak_app, slot, nonce](const std::string& label, const std::string& url) {
    return intercept_track_layout_answer(weak_app.lock(), *slot, nonce, label, url);
  };
  auto on_page_load = [weak_app, script, injected](const std::string& label, const std::string& url, bool finished) {
    inject_track_layout_script(weak_app.lock(), script, *injected, label, url, finished);
  };
  auto window = app->create_window(options, on_navigation, on_page_load);
  if (!window) return base::fail(window.error());

  auto result = pool.run<Json>([slot, timing] { return wait_for_track_metadata(*slot, timing); },
                               "Track metadata wait failed: ");
  // Destroyed, not closed: a close request only hides a window.
  (void)(*window)->destroy();
  return result;
}

}  // namespace velorin
