#include "lib/member_site/member_site_windows.h"

#include <gtest/gtest.h>

#include "lib/member_site/web_address.h"
#include "member_site_support.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;
using testing::answer_address;
using testing::member_page;
using Texts = std::vector<std::string>;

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
    EXPECT_EQ(first->get(), again->get());
  });
  EXPECT_EQ(trace.find("creating iRacing ownership window: " + member_page(std::string(OWNED_TRACKS_PATH)) + "\n") !=
                std::string::npos,
            true)
      << trace;
  EXPECT_EQ(trace.find("creating", trace.find("creating") + 1), std::string::npos) << "one creation trace";
  auto window = app->fake_window("iracing-ownership");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->state().visible);
  EXPECT_EQ(window->state().url, owned_tracks_address());
  EXPECT_EQ(window->options().title, "iRacing \u2014 Velorin");
  EXPECT_EQ(window->options().width, 1120);
  EXPECT_EQ(window->options().min_height, 580);
  EXPECT_TRUE(window->options().center);

  // Closed by the user: the next call makes a new one, traced again.
  app->remove_window("iracing-ownership");
  trace = traced([&] { ASSERT_TRUE(build_ownership_window(app)); });
  EXPECT_NE(trace.find("creating iRacing ownership window"), std::string::npos);

  ASSERT_TRUE(build_race_guide_window(app));
  ASSERT_TRUE(build_public_planner_window(app));
  EXPECT_EQ(app->fake_window("iracing-raceguide")->state().url, member_page("/web/racing/profile"));
  EXPECT_EQ(app->fake_window("raceguide-public")->options().title, "Velorin Race Guide Fallback");
  EXPECT_FALSE(app->fake_window("raceguide-public")->options().min_width);

  app->fail_create_window("no more windows");
  app->remove_window("iracing-raceguide");
  auto refused = build_race_guide_window(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no more windows");
}

struct Fixture : ::testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::empty();
  void SetUp() override {
    ASSERT_TRUE(build_ownership_window(app));
    ASSERT_TRUE(build_race_guide_window(app));
    ASSERT_TRUE(build_public_planner_window(app));
    app->play_navigation("iracing-ownership", member_page("/web/racing/licensed-content/tracks"));
    app->play_navigation("iracing-raceguide", member_page("/web/racing/profile"));
  }
  bool navigate(const std::string& label, const std::string& url) { return app->play_navigation(label, url); }
};

TEST_F(Fixture, OwnershipAnswersAreCleanedAndFiledOnlyWhileTheirReadWaits) {
  const std::string key = "tracks-1700000000000000001";
  const std::string answer = answer_address("/ownership", "kind=" + key + "&payload=" +
                                                               form_encode(R"(["b","A","a"," "])"));
  // No read waits: cancelled, nothing filed.
  EXPECT_FALSE(navigate("iracing-ownership", answer));
  EXPECT_FALSE(take_page_result(key));

  WaitingRead read(page_results(), key, key, std::string(net::MEMBER_SITE_HOST));
  std::string trace = traced([&] { EXPECT_FALSE(navigate("iracing-ownership", answer)); });
  EXPECT_EQ(take_page_result(key), (Texts{"A", "b"}));
  EXPECT_NE(trace.find("received 2 owned " + key), std::string::npos) << trace;

  // Error wins over a payload; the empty error is still an error.
  navigate("iracing-ownership", answer_address("/ownership", "kind=" + key + "&error=Boom&payload=%5B%5D"));
  EXPECT_EQ(take_page_error(key), "Boom");
  EXPECT_FALSE(take_page_result(key));
  navigate("iracing-ownership", answer_address("/ownership", "kind=" + key + "&error="));
  EXPECT_EQ(take_page_error(key), "");

  // Unparsable payloads file nothing and are traced.
  for (const std::string payload : {"[1,2]", "{}", "[\"a\"] x", "[\"a\"", ""}) {
    trace = traced([&] {
      EXPECT_FALSE(navigate("iracing-ownership", answer_address("/ownership", "kind=" + key + "&payload=" + form_encode(payload))));
    });
    EXPECT_FALSE(take_page_result(key)) << payload;
    EXPECT_NE(trace.find("ownership payload parse failed: "), std::string::npos) << payload;
  }
  const std::string deep(1'000'000, '[');
  EXPECT_FALSE(navigate("iracing-ownership", answer_address("/ownership", "kind=" + key + "&payload=" + deep)));
  EXPECT_FALSE(take_page_result(key));

  // An empty list is filed as an empty answer.
  navigate("iracing-ownership", answer_address("/ownership", "kind=" + key + "&payload=%5B%5D"));
  EXPECT_EQ(take_page_result(key), Texts{});

  // No kind, a kind no read registered, or another window's path: nothing filed.
  EXPECT_FALSE(navigate("iracing-ownership", answer_address("/ownership", "payload=%5B%22x%22%5D")));
  EXPECT_FALSE(navigate("iracing-ownership", answer_address("/ownership", "kind=raceguide&payload=%7B%7D")));
  EXPECT_FALSE(take_page_result("raceguide"));
  EXPECT_TRUE(navigate("iracing-raceguide", answer_address("/ownership", "kind=" + key + "&payload=%5B%22x%22%5D")));
  navigate("iracing-raceguide", member_page("/web/racing/profile"));
  EXPECT_FALSE(take_page_result(key));
}

TEST_F(Fixture, AnswersFromAnotherHostOrTooLargeAreDropped) {
  const std::string key = "cars-42";
  WaitingRead read(page_results(), key, key, std::string(net::MEMBER_SITE_HOST));
  const std::string answer = answer_address("/ownership", "kind=" + key + "&payload=%5B%22Car%22%5D");
  for (const std::string& page : std::vector<std::string>{"https://evil.example/web/x", "http://" + std::string(net::MEMBER_SITE_HOST) + "/web/x",
                                 "https://www." + std::string(net::MEMBER_SITE_HOST) + "/web/x"}) {
    navigate("iracing-ownership", page);
    EXPECT_FALSE(navigate("iracing-ownership", answer)) << page;
    EXPECT_FALSE(take_page_result(key)) << page;
  }
  navigate("iracing-ownership", member_page("/web/racing/licensed-content/cars"));
  const std::string big = "[\"" + std::string(PAGE_ANSWER_MAX_BYTES, 'x') + "\"]";
  EXPECT_FALSE(navigate("iracing-ownership", answer_address("/ownership", "kind=" + key + "&payload=" + big)));
  EXPECT_FALSE(take_page_result(key));
  EXPECT_FALSE(navigate("iracing-ownership", answer));
  EXPECT_EQ(take_page_result(key), Texts{"Car"});
}

TEST_F(Fixture, RecognisesOnlyTheExactAnswerAddress) {
  const std::string key = "tracks-7";
  WaitingRead read(page_results(), key, key, std::string(net::MEMBER_SITE_HOST));
  const std::string query = "kind=" + key + "&payload=%5B%22Spa%22%5D";
  const std::string host(net::ANSWER_HOST);
  std::string upper = host;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(navigate("iracing-ownership", "http://" + host + "/ownership?" + query));
  EXPECT_EQ(take_page_result(key), Texts{"Spa"});
  navigate("iracing-ownership", member_page("/web/racing/licensed-content/tracks"));
  EXPECT_FALSE(navigate("iracing-ownership", "https://" + upper + "/ownership?" + query));
  EXPECT_EQ(take_page_result(key), Texts{"Spa"});
  navigate("iracing-ownership", member_page("/web/racing/licensed-content/tracks"));
  std::string trace = traced([&] { EXPECT_TRUE(navigate("iracing-ownership", "https://" + host + "/ownership/?" + query)); });
  EXPECT_NE(trace.find("navigation: https://" + host + "/ownership/\n"), std::string::npos) << trace;
  EXPECT_FALSE(take_page_result(key));
}

TEST_F(Fixture, RaceGuideAndPlannerAnswersReplaceTheirKeys) {
  WaitingRead guide(page_results(), "raceguide", "g1", std::string(net::MEMBER_SITE_HOST));
  EXPECT_FALSE(navigate("iracing-raceguide", answer_address("/raceguide", "request=g1&payload=%5B1%5D")));
  EXPECT_FALSE(navigate("iracing-raceguide", answer_address("/raceguide", "request=g1&payload=%5B2%5D")));
  EXPECT_EQ(take_page_result("raceguide"), Texts{"[2]"});
  navigate("iracing-raceguide", answer_address("/raceguide", "request=g1&error=a+b%2Bc&payload=x"));
  navigate("iracing-raceguide", answer_address("/raceguide", "request=g1&payload=%5B3%5D"));  // replaces the error
  EXPECT_FALSE(take_page_error("raceguide"));
  EXPECT_EQ(take_page_result("raceguide"), Texts{"[3]"});
  navigate("iracing-raceguide", answer_address("/raceguide", "request=g1&error=a+b%2Bc"));
  EXPECT_EQ(take_page_error("raceguide"), "a b+c");
  navigate("iracing-raceguide", answer_address("/raceguide", "request=g1&payload=1"));
  navigate("iracing-raceguide", answer_address("/raceguide", "request=g1"));  // only clears
  EXPECT_FALSE(take_page_result("raceguide"));
  // A forged nonce or a stale one is dropped.
  EXPECT_FALSE(navigate("iracing-raceguide", answer_address("/raceguide", "request=zz&payload=1")));
  EXPECT_FALSE(take_page_result("raceguide"));
  // The planner's path only in the planner window.
  EXPECT_TRUE(navigate("iracing-raceguide", answer_address("/weekplanner", "request=g1&payload=1")));

  WaitingRead planner(page_results(), "weekplanner", "p1", std::string(net::MAKER_HOST));
  navigate("raceguide-public", "https://" + std::string(net::MAKER_HOST) + "/");
  EXPECT_FALSE(navigate("raceguide-public", answer_address("/weekplanner", "request=p1&payload=%5B%5D")));
  EXPECT_EQ(take_page_result("weekplanner"), Texts{"[]"});
}

TEST_F(Fixture, PageLoadsAreTracedWithoutQueriesAndNoted) {
  const auto before = page_loads().finished("iracing-raceguide").count;
  std::string trace = traced([&] { navigate("iracing-raceguide", member_page("/web/racing/home?code=secret")); });
  EXPECT_NE(trace.find("race-guide page-load-started: " + member_page("/web/racing/home") + "\n"), std::string::npos);
  EXPECT_NE(trace.find("race-guide page-load-finished: " + member_page("/web/racing/home") + "\n"), std::string::npos);
  EXPECT_EQ(trace.find("secret"), std::string::npos);
  EXPECT_EQ(page_loads().finished("iracing-raceguide").count, before + 1);
  trace = traced([&] { navigate("raceguide-public", "https://" + std::string(net::MAKER_HOST) + "/x"); });
  EXPECT_EQ(trace, "");
}

}  // namespace
}  // namespace velorin
