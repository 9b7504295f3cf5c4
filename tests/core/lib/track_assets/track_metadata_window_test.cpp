#include "lib/track_assets/track_metadata_window.h"

#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/hosts.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

const std::string MEMBER = "https://" + std::string(net::MEMBER_SITE_HOST);
const std::string PROFILE = MEMBER + "/web/racing/profile";
const std::string ANSWER = "https://" + std::string(net::ANSWER_HOST) + "/trackmap";
const std::string LABEL(TRACK_LAYOUT_WINDOW_LABEL);
constexpr std::string_view NONCE = "0123abcd";
const std::string SUFFIX(TRACK_METADATA_ERROR_SUFFIX);

std::string nonce_of(const std::string& script) {
  std::smatch match;
  std::regex_search(script, match, std::regex("form\\.set\\('nonce', '([0-9a-f]+)'\\)"));
  return match[1];
}

class TrackMetadataWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeApp> app = testing::FakeApp::empty();
  std::shared_ptr<testing::FakeWindow> window;
  TrackMetadataSlot slot;

  void SetUp() override {
    desktop::WindowBuildOptions options;
    options.label = LABEL;
    options.url = PROFILE;
    options.visible = false;
    window = app->add_window(options);
  }
  bool navigate(const std::string& url) { return intercept_track_layout_answer(app, slot, NONCE, LABEL, url); }
  std::optional<base::Result<Json>> taken() {
    return slot.with([](std::optional<base::Result<Json>>& held) { return std::exchange(held, std::nullopt); });
  }
};

TEST_F(TrackMetadataWindowTest, AnswersAreReadFromTheirQueryAndAlwaysCancelled) {
  const std::string n = "nonce=" + std::string(NONCE);
  const std::string long_text(TRACK_METADATA_PAYLOAD_LIMIT - 2, 'a');  // a JSON text of exactly the limit
  struct Case {
    std::string name;
    std::string query;
    std::optional<Json> value;  // else the failure text
    std::string error;
  };
  const std::vector<Case> cases = {
      {"payload", n + "&payload=%7B%22base%22%3A%22x%22%7D", Json{{"base", "x"}}, ""},
      {"error before payload", n + "&error=iRacing+HTTP+401&payload=1", std::nullopt, "iRacing HTTP 401" + SUFFIX},
      {"error after payload", n + "&payload=1&error=a+b%2Bc", std::nullopt, "a b+c" + SUFFIX},
      {"second payload counts", n + "&payload=1&&payload=2", Json(2), ""},
      {"payload of the limit", n + "&payload=%22" + long_text + "%22", Json(long_text), ""},
      {"payload over the limit is passed over", n + "&payload=%22" + long_text + "a%22", std::nullopt,
       std::string(INVALID_TRACK_METADATA)},
      {"null is a value", n + "&payload=null", Json(nullptr), ""},
      {"nothing usable", n + "&other=1", std::nullopt, std::string(INVALID_TRACK_METADATA)},
      {"empty payload gives the reader's text", n + "&payload", std::nullopt, ""},
      {"deep payload", n + "&payload=" + std::string(300, '['), std::nullopt, "Track metadata nests too deeply"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(navigate(ANSWER + "?" + c.query)) << c.name;
    auto result = taken();
    ASSERT_TRUE(result) << c.name;
    if (c.value) {
      ASSERT_TRUE(*result) << c.name << ": " << result->error();
      EXPECT_EQ(**result, *c.value) << c.name;
    } else {
      ASSERT_FALSE(*result) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(result->error(), c.error) << c.name;
      } else {
        EXPECT_NE(result->error().find("parse error"), std::string::npos) << c.name;
      }
    }
  }
}

TEST_F(TrackMetadataWindowTest, OnlyTheLookupsOwnAnswerFromTheMemberSiteIsTaken) {
  const std::string good = ANSWER + "?nonce=" + std::string(NONCE) + "&payload=1";
  EXPECT_FALSE(navigate(ANSWER + "?payload=1"));
  EXPECT_FALSE(navigate(ANSWER + "?nonce=other&payload=1"));
  auto state = window->state();
  state.url = "https://elsewhere.test/page";
  window->set_state(state);
  EXPECT_FALSE(navigate(good));
  EXPECT_FALSE(taken());

  state.url = PROFILE;
  window->set_state(state);
  EXPECT_THROW(slot.try_with([](auto&) { throw std::runtime_error("a holder failed"); }), std::runtime_error);
  EXPECT_FALSE(navigate(good));  // an unusable slot drops the answer, the navigation is still cancelled
}

TEST_F(TrackMetadataWindowTest, OtherAddressesLoadOnlyOnTheIracingDomainOverHttps) {
  const std::string domain(net::IRACING_DOMAIN);
  const std::vector<std::pair<std::string, bool>> cases = {
      {PROFILE, true},
      {"https://" + domain + "/", true},
      {"https://" + std::string(net::MEMBER_ASSETS_HOST) + "/a.svg", true},
      {"https://OAUTH." + domain + "/login", true},
      {"http://" + std::string(net::MEMBER_SITE_HOST) + "/", false},
      {"https://evil" + domain + "/", false},
      {"https://" + domain + ".example.test/", false},
      {"https://example.test/", false},
      {"about:blank", false},
      {ANSWER + "/?payload=1", false},
      {"https://" + std::string(net::ANSWER_HOST) + "/ownership?payload=1", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(navigate(url), allowed) << url;
  EXPECT_FALSE(taken());
}

TEST_F(TrackMetadataWindowTest, TheScriptIsInjectedOnceOnTheFirstFinishedMemberPage) {
  std::atomic<bool> injected = false;
  inject_track_layout_script(app, "script()", injected, LABEL, PROFILE, false);
  inject_track_layout_script(app, "script()", injected, LABEL, "https://elsewhere.test/", true);
  inject_track_layout_script(app, "script()", injected, LABEL, "https://x." + std::string(net::MEMBER_SITE_HOST) + "/", true);
  EXPECT_TRUE(window->evaluated_scripts().empty());
  inject_track_layout_script(app, "script()", injected, LABEL, PROFILE, true);
  inject_track_layout_script(app, "script()", injected, LABEL, PROFILE, true);
  EXPECT_EQ(window->evaluated_scripts(), std::vector<std::string>{"script()"});
}

TEST_F(TrackMetadataWindowTest, TheWaitTakesALateResultAndOtherwiseGivesUp) {
  const TrackMetadataTiming timing{1500ms, 10ms};
  auto put_later = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(900ms);
    slot.with([](auto& held) { held = base::Result<Json>(Json(7)); });
  });
  const auto late = wait_for_track_metadata(slot, timing);
  put_later.get();
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, Json(7));

  const TrackMetadataTiming short_timing{200ms, 10ms};
  const auto start = std::chrono::steady_clock::now();
  const auto none = wait_for_track_metadata(slot, short_timing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), TRACK_METADATA_TIMED_OUT);
  EXPECT_GT(std::chrono::steady_clock::now() - start, short_timing.limit);

  EXPECT_THROW(slot.try_with([](auto&) { throw std::runtime_error("a holder failed"); }), std::runtime_error);
  const auto broken = wait_for_track_metadata(slot, timing);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), TRACK_METADATA_LOCK_FAILED);
}

TEST(TrackMetadataLookup, BuildsAHiddenMemberWindowAndDestroysItAfterTheAnswer) {
  auto app = testing::FakeApp::empty();
  BlockingPool pool(2);
  auto lookup = std::async(std::launch::async, [&] {
    return load_member_track_metadata(app, 900001, pool, {2s, 10ms});
  });
  std::shared_ptr<testing::FakeWindow> window;
  while (!(window = app->fake_window(LABEL))) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(window->options().url, PROFILE);
  EXPECT_EQ(window->options().title, "Velorin track layout");
  EXPECT_FALSE(window->options().visible);
  window->on_eval([&](const std::string& script) {
    EXPECT_NE(script.find("assets['900001']"), std::string::npos);
    app->play_navigation(LABEL, ANSWER + "?nonce=" + nonce_of(script) + "&payload=%7B%22base%22%3A1%7D");
  });
  app->play_page_load(LABEL);
  const auto result = lookup.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"base", 1}}));
  EXPECT_EQ(app->destroyed_windows(), std::vector<std::string>{LABEL});

  // A window of the label that is still there: the framework's refusal is the answer.
  desktop::WindowBuildOptions options;
  options.label = LABEL;
  app->add_window(options);
  const auto refused = load_member_track_metadata(app, 900001, pool, {2s, 10ms});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("already exists"), std::string::npos);
}

TEST(TrackMetadataLookup, NoAnswerTimesOutAndStillDestroysTheWindow) {
  auto app = testing::FakeApp::empty();
  BlockingPool pool(1);
  const auto result = load_member_track_metadata(app, 900001, pool, {50ms, 10ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TRACK_METADATA_TIMED_OUT);
  EXPECT_EQ(app->destroyed_windows(), std::vector<std::string>{LABEL});
}

}  // namespace
}  // namespace velorin
