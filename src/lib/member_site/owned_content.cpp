/*
 * Imports the tracks and cars a user owns on the member site. sync_iracing_ownership shows the
 * sign-in window, polls its address until a signed-in page appears, then runs
 * read_owned_content_kind for tracks and after that for cars, both in that one window. Each read
 * opens a WaitingRead in the shared answer store, navigates to its table, injects the script and
 * polls the store until an answer, a closed window, a failed load or a time limit ends it. The
 * first failure ends the whole sync, so a partial import is not returned.
 */
#include "lib/member_site/owned_content.h"

#include "lib/member_site/member_site_windows.h"
#include "lib/member_site/page_answers.h"
#include "lib/member_site/web_address.h"
#include "net/hosts.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// The included file is itself the initializer, so it has to expand to a string literal.
constexpr std::string_view OWNERSHIP_SCRIPT =
#include "lib/member_site/scripts/ownership_script.inc"
    ;

// The dump puts quotes around the text and escapes it, so a quote or backslash inside cannot end
// the string early where it lands in the script.
std::string json_text(std::string_view text) { return desktop::Json(std::string(text)).dump(); }

// The search resumes behind the inserted value, so a value that contains the token is not expanded
// again. The token must not be empty: an empty one matches at every position and the loop would
// not end.
void replace_all(std::string& text, std::string_view token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

// Joins the kind and the wall time in nanoseconds, as in "tracks-1500"; a time before the epoch
// counts as 0. The kind in front keeps the tracks and cars ids apart even when the clock gives the
// same time twice.
std::string request_id(std::string_view kind, const MemberSiteClock& clock) {
  const auto since = clock.wall().time_since_epoch();
  const long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::string(kind) + "-" + std::to_string(nanoseconds < 0 ? 0 : nanoseconds);
}

// The host must match exactly, but page_path may stand anywhere in the path, so a prefix in front
// of "/licensed-content/tracks" still matches. An address that does not parse counts as not there
// yet.
bool on_member_page(const std::string& url, std::string_view page_path) {
  auto address = parse_web_address(url);
  return address && address->host == net::MEMBER_SITE_HOST && address->path.find(page_path) != std::string::npos;
}

// Signed in: a page of the member site whose path starts with "/web/" (and is more than that).
bool signed_in_address(const std::string& url) {
  auto address = parse_web_address(url);
  return address && address->host == net::MEMBER_SITE_HOST && address->path.size() >= 5 &&
         address->path.starts_with("/web/");
}

}  // namespace

std::string ownership_script(std::string_view kind, std::string_view request) {
  std::string script(OWNERSHIP_SCRIPT);
  replace_all(script, "__VELORIN_KIND__", json_text(kind));
  replace_all(script, "__VELORIN_REQUEST__", json_text(request));
  return script;
}

std::string page_did_not_load_text(std::string_view failure) {
  return "The iRacing page did not load (" + std::string(failure) + "). Check your connection, then click Sync again.";
}

base::Result<std::vector<std::string>> read_owned_content_kind(desktop::Window& window, std::string_view kind,
                                                               const std::string& address, std::string_view page_path,
                                                               const MemberSiteClock& clock,
                                                               const OwnershipLimits& limits) {
  // This one id is the key and the nonce of the read as well as the request written into the
  // script, so an answer has to carry it to be filed here.
  const std::string request = request_id(kind, clock);
  const std::string label = window.label();
  // Open before the navigation: an answer counts only while this read waits, from a member-site page.
  WaitingRead waiting(page_results(), request, request, std::string(net::MEMBER_SITE_HOST));
  auto target = parse_web_address(address);
  // From here on each return destroys `waiting`, which closes the read and drops whatever was
  // filed for it.
  if (!target) return base::fail(target.error());
  // Counted before navigating, so that a load that fails quickly still counts as one of this read.
  const auto loads_before = window_watch().loads(label).finished;
  if (auto navigated = window.navigate(target->text()); !navigated) return base::fail(navigated.error());
  // The window closed by the user, or a page of this read that failed to load, ends it at once.
  const auto ended = [&]() -> std::optional<std::string> {
    if (window_watch().closed(label)) return std::string(WINDOW_CLOSED_TEXT);
    if (auto failure = window_watch().failure_since(label, loads_before)) return page_did_not_load_text(*failure);
    return std::nullopt;
  };

  const auto t0 = clock.now();
  for (;;) {
    if (auto end = ended()) return base::fail(*end);
    auto current = window.url();
    if (!current) return base::fail(std::string(WINDOW_CLOSED_TEXT));
    if (on_member_page(*current, page_path)) {
      // A matching address does not mean the table is filled in yet; the pause gives the page time
      // before the first injection.
      clock.sleep(900ms);
      break;
    }
    // Checked after the address, so even a zero limit allows one look. With the default of 20,000
    // ms, a poll at exactly 20,000 still goes on and the next one fails.
    if (clock.now() - t0 > limits.page_address) return base::fail("iRacing content page did not load.");
    clock.sleep(250ms);
  }

  // Built once and evaluated again on each poll, so the script has to bear repeated runs in one
  // page. The request stays the same, so an answer from whichever run fits this read.
  const std::string script = ownership_script(kind, request);
  const auto t1 = clock.now();
  for (;;) {
    if (auto end = ended()) return base::fail(*end);
    if (!window.eval_on_host(std::string(net::MEMBER_SITE_HOST), script)) {
      // Not on the member site at this moment (a page still loading, a redirect): the next poll tries again,
      // unless the window is gone.
      if (!window.url()) {
        return base::fail("The iRacing window could not be read. If you finished signing in, close it and click Sync again.");
      }
    }
    // Errors are looked at first: when an error and a result are both filed, the read fails.
    if (auto error = waiting.take_error()) return base::fail(*error);
    if (auto names = waiting.take_result()) {
      // An empty list is a failure, so a successful sync holds at least one track and one car.
      if (names->empty()) return base::fail("No owned " + std::string(kind) + " were found.");
      return std::move(*names);
    }
    if (clock.now() - t1 > limits.answer) {
      return base::fail("Timed out while reading owned " + std::string(kind) +
                        ". Finish signing in, close the iRacing window, then click Sync again.");
    }
    clock.sleep(200ms);
  }
}

// Only success hides the window; a failure after it was shown leaves it as it is, so the user can
// go on signing in there.
base::Result<desktop::Json> sync_iracing_ownership(const desktop::AppHandle& app, const MemberSiteClock& clock,
                                                   const OwnershipLimits& limits) {
  auto window = build_ownership_window(app);
  if (!window) return base::fail(window.error());
  desktop::Window& shown = **window;
  const std::string label = shown.label();
  // An error page left by an earlier attempt is loaded again rather than read as this sync's failure;
  // until that load has finished, the window's address is the one that failed, not a signed-in page.
  const auto loads = window_watch().loads(label);
  // Taken from the same snapshot as the failure flag below, so the two describe the same moment.
  const auto loads_before = loads.finished;
  const bool reloading = loads.failure.has_value();
  // A refused navigation is not reported here: `reloaded` then stays false until some load
  // finishes, and the loop below ends by its own checks.
  if (reloading) (void)shown.navigate(owned_tracks_address());
  if (auto status = shown.show(); !status) return base::fail(status.error());
  if (auto status = shown.set_focus(); !status) return base::fail(status.error());

  const auto start = clock.now();
  for (;;) {
    if (window_watch().closed(label)) return base::fail(std::string(WINDOW_CLOSED_TEXT));
    if (auto failure = window_watch().failure_since(label, loads_before)) {
      return base::fail(page_did_not_load_text(*failure));
    }
    auto current = shown.url();
    if (!current) return base::fail(std::string(WINDOW_CLOSED_TEXT));
    // If the old error page left the count at 3, the address is trusted only once it reaches 4.
    // Without an old failure, a window already on a signed-in page passes on the first look.
    const bool reloaded = !reloading || window_watch().loads(label).finished > loads_before;
    if (reloaded && signed_in_address(*current)) break;
    if (clock.now() - start > limits.sign_in) return base::fail(std::string(SIGN_IN_TIMED_OUT_TEXT));
    clock.sleep(400ms);
  }

  trace_ownership("authenticated; importing licensed tracks");
  auto tracks = read_owned_content_kind(shown, "tracks", owned_tracks_address(), "/licensed-content/tracks", clock, limits);
  if (!tracks) return base::fail(tracks.error());
  trace_ownership("importing licensed cars");
  auto cars = read_owned_content_kind(shown, "cars", owned_cars_address(), "/licensed-content/cars", clock, limits);
  if (!cars) return base::fail(cars.error());
  trace_ownership("ownership sync complete: " + std::to_string(cars->size()) + " cars, " +
                  std::to_string(tracks->size()) + " tracks");
  (void)shown.hide();
  // Hidden until the user syncs again, the window needs no renderer; showing it brings its page back.
  (void)shown.release_page();

  desktop::Json answer = desktop::Json::object();
  answer["tracks"] = *tracks;
  answer["cars"] = *cars;
  // Constant because this point is reached only after the loop above saw a signed-in address.
  answer["signed_in"] = true;
  answer["source"] = "iracing-licensed-content";
  // Both profile keys are present but null; this sync reads no values for them.
  answer["profiles"] = desktop::Json{{"formula", nullptr}, {"sports", nullptr}};
  return answer;
}

base::Status open_iracing_ownership(const desktop::AppHandle& app) {
  auto window = build_ownership_window(app);
  if (!window) return base::fail(window.error());
  if (auto status = (*window)->show(); !status) return status;
  return (*window)->set_focus();
}

}  // namespace velorin
