#include "lib/member_site/owned_content.h"

#include <gtest/gtest.h>

#include "lib/member_site/member_site_windows.h"
#include "member_site_support.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;
using testing::FakeClock;
using testing::FakeWindow;
using testing::answer_address;
using testing::member_page;
using testing::script_constant;
using Texts = std::vector<std::string>;

// The member site as the tests play it: a page for each table, and a script that answers what the test says.
struct MemberSite : ::testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::empty();
  FakeClock fake;
  MemberSiteClock clock = fake.clock();
  std::shared_ptr<FakeWindow> window;
  // What the page answers for a kind: a query after "kind=<request>&", or nothing (the page stays silent).
  std::map<std::string, std::string> answers;
  std::vector<std::string> requests;

  void SetUp() override {
    ASSERT_TRUE(build_ownership_window(app));
    window = app->fake_window("iracing-ownership");
    window->on_eval([this](const std::string& script) {
      const std::string request = script_constant(script, "REQUEST");
      const std::string kind = script_constant(script, "KIND");
      if (requests.empty() || requests.back() != request) requests.push_back(request);
      auto it = answers.find(kind);
      if (it == answers.end()) return;
      app->play_navigation("iracing-ownership", answer_address("/ownership", "kind=" + request + "&" + it->second));
    });
  }

  base::Result<desktop::Json> sync() { return sync_iracing_ownership(app, clock); }
};

TEST_F(MemberSite, SyncAnswersBothListsHidesTheWindowAndReleasesItsPage) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));  // already signed in
  answers["tracks"] = "payload=" + form_encode(R"(["Spa","okayama","Daytona"])");
  answers["cars"] = "payload=" + form_encode(R"(["Mazda MX-5"])");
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
    std::string tracks;  // the page's answer for tracks ("" = silent)
    std::string expected;
  };
  const Case cases[] = {
      {"error=" + form_encode("Licensed content pagination repeated a page. Retry sync."),
       "Licensed content pagination repeated a page. Retry sync."},
      {"payload=%5B%5D", "No owned tracks were found."},
      {"payload=" + form_encode(R"([" ",""])"), "No owned tracks were found."},
      {"", "Timed out while reading owned tracks. Finish signing in, close the iRacing window, then click Sync again."},
      {"payload=%5B1%5D", "Timed out while reading owned tracks. Finish signing in, close the iRacing window, then click Sync again."},
  };
  for (const auto& c : cases) {
    answers.clear();
    requests.clear();
    if (!c.tracks.empty()) answers["tracks"] = c.tracks;
    answers["cars"] = "payload=%5B%22x%22%5D";
    auto result = sync();
    ASSERT_FALSE(result) << c.tracks;
    EXPECT_EQ(result.error(), c.expected) << c.tracks;
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_TRUE(request.starts_with("tracks-")) << "no cars read";
    EXPECT_TRUE(window->state().visible);
  }
}

TEST_F(MemberSite, AClosedOrStuckWindowFailsWithItsText) {
  app->play_navigation("iracing-ownership", member_page("/web/racing/home"));
  window->fail("url", "the window is gone");
  auto closed = sync();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), WINDOW_CLOSED_TEXT);
  window->clear_failures();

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
  app->play_navigation("iracing-ownership", answer_address("/ownership", "kind=" + stale + "&payload=%5B%22Old%22%5D"));
  EXPECT_FALSE(take_page_result(stale));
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
  EXPECT_NE(script.find("const ANSWER_HOST = \"" + std::string(net::ANSWER_HOST) + "\";"), std::string::npos);
  EXPECT_EQ(script.find("__VELORIN_"), std::string::npos);
}

}  // namespace
}  // namespace velorin
