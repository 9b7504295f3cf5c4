/*
 * Tests the member-site windows on a fake desktop: how they are created, reused, hidden and reset,
 * and how messages from their pages become results. An answer travels from `play_script_message`
 * through the window's handler into `page_results()`, where it is kept only if a `WaitingRead` is
 * registered for its request and the window is on the expected host. Page loads and closes are
 * noted in `window_watch()`. Both stores are reached through free functions and not through the
 * app, so the tests use their own keys or compare against a count taken beforehand.
 */
#include "lib/member_site/member_site_windows.h"

#include <gtest/gtest.h>

#include "lib/member_site/web_address.h"
#include "member_site_support.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;
using testing::answer_message;
using testing::member_page;
using Json = desktop::Json;
using Texts = std::vector<std::string>;

// Returns what `run` prints to standard output. GoogleTest allows one such capture at a time, so
// calls must not be nested. A failing `ASSERT_` inside the lambda leaves only the lambda, and the
// test carries on after it.
std::string traced(const std::function<void()>& run) {
  ::testing::internal::CaptureStdout();
  run();
  return ::testing::internal::GetCapturedStdout();
}

TEST(MemberSiteWindows, GetOrCreateOnceHiddenOnTheStartPage) {
  auto app = FakeApp::empty();
  std::string trace = traced([&] {
    auto first = build_ownership_window(app);
    ASSERT_TRUE(first) << first.error();
    auto again = build_ownership_window(app);
    ASSERT_TRUE(again);
    // The same pointer means that the second call found the existing window instead of making
    // another.
    EXPECT_EQ(first->get(), again->get());
  });
  EXPECT_EQ(trace.find("creating iRacing ownership window: " + member_page(std::string(OWNED_TRACKS_PATH)) + "\n") !=
                std::string::npos,
            true)
      << trace;
  // Searches again from one character past the first match, so any hit is a second creation.
  EXPECT_EQ(trace.find("creating", trace.find("creating") + 1), std::string::npos) << "one creation trace";
  auto window = app->fake_window("iracing-ownership");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->state().visible);
  EXPECT_EQ(window->state().url, owned_tracks_address());
  EXPECT_EQ(window->options().title, "iRacing \u2014 Velorin");
  EXPECT_EQ(window->options().width, 1120);
  EXPECT_EQ(window->options().min_height, 580);
  EXPECT_TRUE(window->options().center);

  // Destroyed: the next call makes a new one, traced again.
  app->remove_window("iracing-ownership");
  trace = traced([&] { ASSERT_TRUE(build_ownership_window(app)); });
  EXPECT_NE(trace.find("creating iRacing ownership window"), std::string::npos);

  ASSERT_TRUE(build_race_guide_window(app));
  ASSERT_TRUE(build_public_planner_window(app));
  EXPECT_EQ(app->fake_window("iracing-raceguide")->state().url, member_page("/web/racing/profile"));
  EXPECT_EQ(app->fake_window("raceguide-public")->options().title, "Velorin Race Guide Fallback");
  EXPECT_FALSE(app->fake_window("raceguide-public")->options().min_width);

  // The existing race-guide window is removed as well, since otherwise the call would return it
  // and never reach the failing creation.
  app->fail_create_window("no more windows");
  app->remove_window("iracing-raceguide");
  auto refused = build_race_guide_window(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no more windows");
}

TEST(MemberSiteWindows, AClosedWindowIsHiddenReleasedAndStartsAgainFromItsFirstPage) {
  auto app = FakeApp::with_window_table();
  ASSERT_TRUE(build_ownership_window(app));
  auto window = app->fake_window("iracing-ownership");
  // Moves off the start page, so that a later return to it can be told from never having left.
  app->play_navigation("iracing-ownership", member_page("/web/racing/somewhere"));
  ASSERT_TRUE(window->show());
  // Drops the calls made so far, leaving only those caused by the close event to compare.
  window->clear_calls();

  desktop::WindowEvent close(desktop::WindowEventKind::close_requested);
  on_member_site_window_event(window, close);
  EXPECT_TRUE(close.close_prevented());
  // The order counts here: the window is hidden first and its page released after that.
  EXPECT_EQ(window->calls(), (Texts{"hide", "release_page"}));
  EXPECT_TRUE(window_watch().closed("iracing-ownership"));

  // The next use goes back to the first page, once.
  ASSERT_TRUE(build_ownership_window(app));
  EXPECT_EQ(window->state().url, owned_tracks_address());
  EXPECT_FALSE(window_watch().closed("iracing-ownership"));
  // The reopening above has cleared the closed mark, so this second build must leave the page
  // where it is. Resetting on every build would throw away the page in use.
  app->play_navigation("iracing-ownership", member_page("/web/racing/somewhere"));
  ASSERT_TRUE(build_ownership_window(app));
  EXPECT_EQ(window->state().url, member_page("/web/racing/somewhere"));

  // Other windows and other events are not member-site closes.
  auto main = app->fake_window("main");
  // The close of `main` must go through untouched: not prevented, and with no call made on the
  // window.
  main->clear_calls();
  desktop::WindowEvent main_close(desktop::WindowEventKind::close_requested);
  on_member_site_window_event(main, main_close);
  EXPECT_FALSE(main_close.close_prevented());
  EXPECT_TRUE(main->calls().empty());
  desktop::WindowEvent moved(desktop::WindowEventKind::moved);
  on_member_site_window_event(window, moved);
  EXPECT_FALSE(window_watch().closed("iracing-ownership"));
}

// Opens all three windows and moves each to a page on the host its answers are accepted from. A
// test that needs a wrong host navigates away itself. The windows are built first because the
// navigations are addressed to them by label.
struct Fixture : ::testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::empty();
  void SetUp() override {
    ASSERT_TRUE(build_ownership_window(app));
    ASSERT_TRUE(build_race_guide_window(app));
    ASSERT_TRUE(build_public_planner_window(app));
    app->play_navigation("iracing-ownership", member_page("/web/racing/licensed-content/tracks"));
    app->play_navigation("iracing-raceguide", member_page("/web/racing/profile"));
    app->play_navigation("raceguide-public", "https://" + std::string(net::MAKER_HOST) + "/");
  }
  void send(const std::string& label, const std::string& message) { app->play_script_message(label, message); }
};

TEST_F(Fixture, OwnershipAnswersAreCleanedAndFiledOnlyWhileTheirReadWaits) {
  // Serves as both the result key and the request name in this test; the race-guide test below
  // uses two different values.
  const std::string key = "tracks-1700000000000000001";
  const auto payload = [&](const std::string& text) { return answer_message("ownership", key, {{"payload", text}}); };
  // Cleaning turns this into `A`, `b`: the blank entry goes, `A` and `a` count as one, and the
  // rest is sorted. That is why the trace below reports 2 and not 4.
  const std::string answer = payload(R"(["b","A","a"," "])");
  // No read waits: nothing filed.
  send("iracing-ownership", answer);
  EXPECT_FALSE(page_results().take_result(key, key));

  // Registers the request for as long as `read` is in scope; the same answer that was dropped
  // above is now filed.
  WaitingRead read(page_results(), key, key, std::string(net::MEMBER_SITE_HOST));
  std::string trace = traced([&] { send("iracing-ownership", answer); });
  // Taking a result also removes it, so a later check that finds nothing proves that nothing new
  // was filed.
  EXPECT_EQ(page_results().take_result(key, key), (Texts{"A", "b"}));
  EXPECT_NE(trace.find("received 2 owned " + key), std::string::npos) << trace;

  // Error wins over a payload; the empty error is still an error.
  send("iracing-ownership", answer_message("ownership", key, {{"error", "Boom"}, {"payload", "[]"}}));
  EXPECT_EQ(page_results().take_error(key, key), "Boom");
  EXPECT_FALSE(page_results().take_result(key, key));
  send("iracing-ownership", answer_message("ownership", key, {{"error", ""}}));
  EXPECT_EQ(page_results().take_error(key, key), "");

  // Unparsable payloads file nothing and are traced.
  for (const std::string& text : std::vector<std::string>{"[1,2]", "{}", "[\"a\"] x", "[\"a\"", "", std::string(1'000'000, '[')}) {
    // The inputs cover wrong element and container types, trailing text, a missing bracket and
    // empty text. The last is a million opening brackets, which must end as a parse failure and
    // not exhaust the stack.
    trace = traced([&] { send("iracing-ownership", payload(text)); });
    EXPECT_FALSE(page_results().take_result(key, key)) << text.substr(0, 20);
    EXPECT_NE(trace.find("ownership payload parse failed: "), std::string::npos) << text.substr(0, 20);
  }

  // An empty list is filed as an empty answer.
  send("iracing-ownership", payload("[]"));
  // An empty list is a present but empty result, unlike the absent result that the failed payloads
  // leave.
  EXPECT_EQ(page_results().take_result(key, key), Texts{});

  // A request no read registered, another answer's name, or another window: nothing filed.
  send("iracing-ownership", answer_message("ownership", "raceguide", {{"payload", "{}"}}));
  EXPECT_FALSE(page_results().take_result("raceguide", "raceguide"));
  send("iracing-ownership", answer_message("raceguide", key, {{"payload", "[\"x\"]"}}));
  // The payload and request are right, but they come from the race-guide window, whose answers go
  // by another name.
  send("iracing-raceguide", payload("[\"x\"]"));
  EXPECT_FALSE(page_results().take_result(key, key));
}

TEST_F(Fixture, MessagesThatAreNoAnswerAreDropped) {
  const std::string key = "cars-5";
  WaitingRead read(page_results(), key, key, std::string(net::MEMBER_SITE_HOST));
  // Each message misses an acceptable answer in one way: empty, not JSON, an array, no answer
  // name, no request, a numeric request, a payload that is not a string, a nested extra field, and
  // a missing closing brace. The read is waiting throughout, so only the message's form can cause
  // the drop.
  const std::string messages[] = {
      "",
      "not json",
      "[\"ownership\",\"cars-5\"]",
      R"({"request":"cars-5","payload":"[\"x\"]"})",
      R"({"answer":"ownership","payload":"[\"x\"]"})",
      R"({"answer":"ownership","request":5,"payload":"[\"x\"]"})",
      R"({"answer":"ownership","request":"cars-5","payload":["x"]})",
      R"({"answer":"ownership","request":"cars-5","payload":"[\"x\"]","more":{"deep":[]}})",
      R"({"answer":"ownership","request":"cars-5")",
  };
  for (const auto& message : messages) {
    send("iracing-ownership", message);
    EXPECT_FALSE(page_results().take_result(key, key)) << message;
  }
  // A repeated key: the last one counts.
  send("iracing-ownership", R"({"answer":"ownership","request":"x","request":"cars-5","payload":"[\"Car\"]"})");
  EXPECT_EQ(page_results().take_result(key, key), Texts{"Car"});
}

TEST_F(Fixture, AnswersFromAnotherHostOrTooLargeAreDropped) {
  const std::string key = "cars-42";
  WaitingRead read(page_results(), key, key, std::string(net::MEMBER_SITE_HOST));
  const std::string answer = answer_message("ownership", key, {{"payload", R"(["Car"])"}});
  for (const std::string& page : {std::string("https://evil.example/web/x"), "http://" + std::string(net::MEMBER_SITE_HOST) + "/web/x",
                                  "https://www." + std::string(net::MEMBER_SITE_HOST) + "/web/x"}) {
    app->play_navigation("iracing-ownership", page);
    send("iracing-ownership", answer);
    EXPECT_FALSE(page_results().take_result(key, key)) << page;
  }
  app->play_navigation("iracing-ownership", member_page("/web/racing/licensed-content/cars"));
  // The filler alone reaches the limit, and the brackets, quotes and message around it push the
  // whole answer past it.
  const std::string big = "[\"" + std::string(PAGE_ANSWER_MAX_BYTES, 'x') + "\"]";
  send("iracing-ownership", answer_message("ownership", key, {{"payload", big}}));
  EXPECT_FALSE(page_results().take_result(key, key));
  // The small answer is accepted afterwards, so the dropped ones did not use up or end the waiting
  // read.
  send("iracing-ownership", answer);
  EXPECT_EQ(page_results().take_result(key, key), Texts{"Car"});
}

TEST_F(Fixture, RaceGuideAndPlannerAnswersReplaceTheirKeys) {
  // Key and request differ here: results are filed under `raceguide`, while `g1` is the nonce that
  // an answer must carry to be accepted.
  WaitingRead guide(page_results(), "raceguide", "g1", std::string(net::MEMBER_SITE_HOST));
  const auto guide_answer = [&](const Json& fields) { send("iracing-raceguide", answer_message("raceguide", "g1", fields)); };
  guide_answer({{"payload", "[1]"}});
  guide_answer({{"payload", "[2]"}});
  // Only the second payload is left, and it is kept as raw text in a single entry, not parsed into
  // a list as ownership answers are.
  EXPECT_EQ(guide.take_result(), Texts{"[2]"});
  guide_answer({{"error", "a b+c"}, {"payload", "x"}});
  guide_answer({{"payload", "[3]"}});  // replaces the error
  EXPECT_FALSE(guide.take_error());
  EXPECT_EQ(guide.take_result(), Texts{"[3]"});
  guide_answer({{"error", "a b+c"}});
  EXPECT_EQ(guide.take_error(), "a b+c");
  guide_answer({{"payload", "1"}});
  // With neither payload nor error, the message still matches the waiting read, so it wipes the
  // `1` filed just before and puts nothing in its place.
  guide_answer(Json::object());  // only clears
  EXPECT_FALSE(guide.take_result());
  // A forged or stale nonce, or the planner's answer in this window, is dropped.
  send("iracing-raceguide", answer_message("raceguide", "zz", {{"payload", "1"}}));
  send("iracing-raceguide", answer_message("weekplanner", "g1", {{"payload", "1"}}));
  EXPECT_FALSE(guide.take_result());

  WaitingRead planner(page_results(), "weekplanner", "p1", std::string(net::MAKER_HOST));
  send("raceguide-public", answer_message("weekplanner", "p1", {{"payload", "[]"}}));
  EXPECT_EQ(planner.take_result(), Texts{"[]"});
  // The planner's host is the maker's: the same answer from the member site does not count.
  app->play_navigation("raceguide-public", member_page("/web/racing/profile"));
  send("raceguide-public", answer_message("weekplanner", "p1", {{"payload", "[]"}}));
  EXPECT_FALSE(planner.take_result());
}

TEST_F(Fixture, PageLoadsAreTracedWithoutQueriesAndWatched) {
  // The setup has already loaded pages in this window, so the test compares with this count
  // instead of a fixed number.
  const auto before = window_watch().loads("iracing-raceguide");
  std::string trace = traced([&] { app->play_navigation("iracing-raceguide", member_page("/web/racing/home?code=secret")); });
  EXPECT_NE(trace.find("race-guide page-load-started: " + member_page("/web/racing/home") + "\n"), std::string::npos);
  EXPECT_NE(trace.find("race-guide page-load-finished: " + member_page("/web/racing/home") + "\n"), std::string::npos);
  EXPECT_EQ(trace.find("secret"), std::string::npos);
  auto after = window_watch().loads("iracing-raceguide");
  EXPECT_EQ(after.finished, before.finished + 1);
  EXPECT_FALSE(after.failure);
  // The planner window's loads leave no trace at all, unlike those of the race-guide window.
  trace = traced([&] { app->play_navigation("raceguide-public", "https://" + std::string(net::MAKER_HOST) + "/x"); });
  EXPECT_EQ(trace, "");

  // A failed load is the window's last word until the next load starts.
  auto window = app->fake_window("iracing-raceguide");
  auto state = window->state();
  // The failure is put into the window's state before the navigation is played, so the load that
  // follows finishes as a failed one.
  state.load_failure = "net::ERR_INTERNET_DISCONNECTED";
  window->set_state(state);
  trace = traced([&] { app->play_navigation("iracing-raceguide", member_page("/web/racing/profile")); });
  EXPECT_NE(trace.find("race-guide page-load-finished: " + member_page("/web/racing/profile") +
                       " (failed: net::ERR_INTERNET_DISCONNECTED)\n"),
            std::string::npos)
      << trace;
  // The second argument is a count of finished loads. `after.finished` was taken before the failed
  // load, so the failure is newer and is reported; one higher already includes that load, so
  // nothing is.
  EXPECT_EQ(window_watch().failure_since("iracing-raceguide", after.finished), "net::ERR_INTERNET_DISCONNECTED");
  EXPECT_FALSE(window_watch().failure_since("iracing-raceguide", after.finished + 1));
  // A new start clears the failure even for the older count that reported it a moment ago.
  window_watch().note_started("iracing-raceguide");
  EXPECT_FALSE(window_watch().failure_since("iracing-raceguide", after.finished));
}

}  // namespace
}  // namespace velorin
