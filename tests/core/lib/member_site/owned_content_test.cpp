#include "lib/member_site/owned_content.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/member_site/member_site_windows.h"
#include "lib/shell/tray.h"
#include "member_site_support.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;
using testing::FakeClock;
using testing::FakeWindow;
using testing::answer_message;
using testing::member_page;
using testing::script_constant;
using Json = desktop::Json;
using Texts = std::vector<std::string>;

const std::string OFFLINE = "net::ERR_INTERNET_DISCONNECTED";

// The member site as the tests play it: a page for each table, and a script that answers what the test says.
struct MemberSite : ::testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::with_window_table();
  FakeClock fake;
  MemberSiteClock clock = fake.clock();
  std::shared_ptr<FakeWindow> window;
  // What the page answers for a kind (the fields beside "answer" and "request"), or nothing (it stays silent).
  std::map<std::string, Json> answers;
  std::vector<std::string> requests;
  // Run by the page at each evaluation, before it answers.
  std::function<void()> on_page;

  void SetUp() override {
    (void)window_watch().take_closed("iracing-ownership");
    ASSERT_TRUE(build_ownership_window(app));
    window = app->fake_window("iracing-ownership");
    window->on_eval([this](const std::string& script) {
      const std::string request = script_constant(script, "REQUEST");
      const std::string kind = script_constant(script, "KIND");
      if (requests.empty() || requests.back() != request) requests.push_back(request);
      if (on_page) on_page();
      auto it = answers.find(kind);
      if (it == answers.end()) return;
      app->play_script_message("iracing-ownership", answer_message("ownership", request, it->second));
    });
  }

  base::Result<desktop::Json> sync() { return sync_iracing_ownership(app, clock); }

  // The user closes the window: the framework runs the program's window-event handlers in turn.
  void close_window() {
    desktop::WindowEvent event(desktop::WindowEventKind::close_requested);
    on_window_event(window, event);
    on_member_site_window_event(window, event);
    ASSERT_TRUE(event.close_prevented());
  }

  void set_offline(bool offline) {
    auto state = window->state();
    state.load_failure = offline ? std::optional<std::string>(OFFLINE) : std::nullopt;
    window->set_state(state);
  }
};

TEST_F(MemberSite, SyncAnswersBothListsHidesTheWindowAndReleasesItsPage) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));  // already signed in
  answers["tracks"] = {{"payload", R"(["Spa","okayama","Daytona"])"}};
  answers["cars"] = {{"payload", R"(["Mazda MX-5"])"}};
  ::testing::internal::CaptureStdout();
  auto result = sync();
  const std::string trace = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(trace.find("ownership sync complete: 1 cars, 3 tracks"), std::string::npos) << trace;
  EXPECT_EQ(result->dump(),
            R"({"tracks":["Daytona","okayama","Spa"],"cars":["Mazda MX-5"],"signed_in":true,)"
            R"("source":"iracing-licensed-content","profiles":{"formula":null,"sports":null}})");
  EXPECT_FALSE(window->state().visible);
  EXPECT_EQ(window->state().url, owned_cars_address());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("tracks-"));
  EXPECT_TRUE(requests[1].starts_with("cars-"));
  const auto calls = window->calls();
  EXPECT_EQ(calls[0], "show");
  EXPECT_EQ(calls[1], "set_focus");
  EXPECT_EQ(calls.back(), "release_page");
  EXPECT_FALSE(window->state().page_loaded);
  // No sign-in wait; one settle pause per table.
  EXPECT_EQ(fake.slept.load(), 1800);
}

TEST_F(MemberSite, SignInWaitAcceptsOnlyMemberPagesUnderWeb) {
  for (const std::string& page : std::vector<std::string>{"https://members.iracing.com/web/x", member_page("/web"), member_page("/website"),
                                 "https://oauth." + std::string(net::MEMBER_SITE_HOST) + "/web/x"}) {
    app->play_navigation("iracing-ownership", page);
    fake.slept = 0;
    auto result = sync();
    ASSERT_FALSE(result) << page;
    EXPECT_EQ(result.error(), "iRacing sign-in timed out. Try Sync again.");
    EXPECT_EQ(fake.slept.load(), 120'400) << "the check at exactly 120 s still waits once more";
    EXPECT_TRUE(window->state().visible);
  }
}

TEST_F(MemberSite, ReadFailuresEndTheSync) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));
  struct Case {
    std::optional<Json> tracks;  // the page's answer for tracks (nothing: silent)
    std::string expected;
  };
  const std::string timed_out =
      "Timed out while reading owned tracks. Finish signing in, close the iRacing window, then click Sync again.";
  const Case cases[] = {
      {Json{{"error", "Licensed content pagination repeated a page. Retry sync."}},
       "Licensed content pagination repeated a page. Retry sync."},
      {Json{{"payload", "[]"}}, "No owned tracks were found."},
      {Json{{"payload", R"([" ",""])"}}, "No owned tracks were found."},
      {std::nullopt, timed_out},
      {Json{{"payload", "[1]"}}, timed_out},
  };
  for (const auto& c : cases) {
    answers.clear();
    requests.clear();
    if (c.tracks) answers["tracks"] = *c.tracks;
    answers["cars"] = {{"payload", R"(["x"])"}};
    auto result = sync();
    ASSERT_FALSE(result) << c.expected;
    EXPECT_EQ(result.error(), c.expected);
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_TRUE(request.starts_with("tracks-")) << "no cars read";
    EXPECT_TRUE(window->state().visible);
  }
}

TEST_F(MemberSite, ClosingTheWindowEndsTheSyncAtOnceAndTheNextStartsFromTheFirstPage) {
  // Closed during the sign-in wait, after two checks.
  app->play_navigation("iracing-ownership", "https://oauth.example/login");
  MemberSiteClock closing = clock;
  closing.sleep = [&](std::chrono::milliseconds pause) {
    fake.ms += pause.count();
    fake.slept += pause.count();
    if (fake.slept.load() == 800) close_window();
  };
  auto closed = sync_iracing_ownership(app, closing);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), WINDOW_CLOSED_TEXT);
  EXPECT_EQ(fake.slept.load(), 800);
  EXPECT_FALSE(window->state().visible);
  EXPECT_FALSE(window->state().page_loaded);

  // The next sync starts on the tracks table (the member site sends a signed-in user on to it).
  window->clear_calls();
  answers["tracks"] = {{"payload", R"(["Spa"])"}};
  answers["cars"] = {{"payload", R"(["MX-5"])"}};
  auto again = sync();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(window->calls().front(), "navigate " + owned_tracks_address());

  // Closed while a table is read: the read ends at once.
  fake.slept = 0;
  on_page = [&] { close_window(); };
  auto during_read = sync();
  ASSERT_FALSE(during_read);
  EXPECT_EQ(during_read.error(), WINDOW_CLOSED_TEXT);
  EXPECT_LT(fake.slept.load(), 1500);
}

TEST_F(MemberSite, APageThatFailsToLoadEndsTheSyncAtOnceWithItsError) {
  answers["tracks"] = {{"payload", R"(["Spa"])"}};
  answers["cars"] = {{"payload", R"(["MX-5"])"}};
  const std::string offline = page_did_not_load_text(OFFLINE);
  EXPECT_EQ(offline, "The iRacing page did not load (" + OFFLINE + "). Check your connection, then click Sync again.");

  // Offline from the start: the sign-in page fails to load.
  set_offline(true);
  app->play_navigation("iracing-ownership", owned_tracks_address());
  fake.slept = 0;
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), offline);
  EXPECT_EQ(fake.slept.load(), 0);
  EXPECT_TRUE(window->evaluated_scripts().empty()) << "no script on an error page";

  // Back online, but the engine has not loaded the page again yet: the error page's address is no
  // signed-in page, so the sync waits for the sign-in and reads no table.
  set_offline(false);
  window->fail("navigate", "still loading");
  auto waiting = sync();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), SIGN_IN_TIMED_OUT_TEXT);
  EXPECT_TRUE(window->evaluated_scripts().empty());
  window->clear_failures();

  // Loaded again, the sync goes through.
  auto online = sync();
  ASSERT_TRUE(online) << online.error();

  // Offline after signing in: the table's page fails, the read ends at once, no script ran.
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));
  set_offline(true);
  const auto scripts = window->evaluated_scripts().size();
  fake.slept = 0;
  auto table = sync();
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), offline);
  EXPECT_EQ(fake.slept.load(), 0);
  EXPECT_EQ(window->evaluated_scripts().size(), scripts);
}

TEST_F(MemberSite, ARefusedOrStuckReadFailsWithItsText) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));
  window->fail("navigate", "refused");
  auto refused = read_owned_content_kind(*window, "tracks", owned_tracks_address(), "/licensed-content/tracks", clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused");
  window->clear_failures();

  auto bad = read_owned_content_kind(*window, "tracks", "not an address", "/licensed-content/tracks", clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "relative URL without a base");

  // The path test is on the parsed path: the fragment in a query does not count.
  auto stuck = read_owned_content_kind(*window, "tracks", member_page("/signin?next=/licensed-content/tracks"),
                                       "/licensed-content/tracks", clock);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "iRacing content page did not load.");
}

TEST_F(MemberSite, LateAnswerOfAnEarlierReadNeverCounts) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));
  auto first = sync();  // the page stays silent: time-out
  ASSERT_FALSE(first);
  ASSERT_FALSE(requests.empty());
  const std::string stale = requests.front();
  // The stale request's answer arrives late: the read has ended, so it is not filed.
  app->play_navigation("iracing-ownership", owned_tracks_address());
  app->play_script_message("iracing-ownership", answer_message("ownership", stale, {{"payload", R"(["Old"])"}}));
  EXPECT_FALSE(page_results().take_result(stale, stale));
}

TEST_F(MemberSite, OpenShowsAndFocusesWithoutNavigating) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/somewhere"));
  window->clear_calls();
  ASSERT_TRUE(open_iracing_ownership(app));
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(window->state().url, member_page("/web/racing/somewhere"));
  window->fail("set_focus", "no focus");
  auto failed = open_iracing_ownership(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no focus");
}

TEST(OwnershipScript, FillsItsPlaceholdersAsTextLiterals) {
  const std::string script = ownership_script("cars", "cars-123");
  EXPECT_NE(script.find("const KIND = \"cars\";"), std::string::npos);
  EXPECT_NE(script.find("const REQUEST = \"cars-123\";"), std::string::npos);
  EXPECT_EQ(script.find("__VELORIN_"), std::string::npos);
}

}  // namespace
}  // namespace velorin
