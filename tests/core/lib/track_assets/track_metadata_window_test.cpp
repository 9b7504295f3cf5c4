/*
 * Tests the lookup that opens a hidden member-site window, runs a script in it and waits for the
 * script's answer. A TrackMetadataSlot links the two sides: the message and page-load handlers put
 * a result or a failure in, and wait_for_track_metadata takes it out. The fixture tests exercise
 * one stage at a time on a slot of their own, and the last two run load_member_track_metadata from
 * start to finish against a fake app.
 */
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
const std::string LABEL(TRACK_LAYOUT_WINDOW_LABEL);
constexpr std::string_view NONCE = "0123abcd";
const std::string SUFFIX(TRACK_METADATA_ERROR_SUFFIX);

// Pulls the request value out of the injected script. Without a match the result is an empty
// string.
std::string nonce_of(const std::string& script) {
  std::smatch match;
  std::regex_search(script, match, std::regex("request: '([0-9a-f]+)'"));
  return match[1];
}

// The script's answer with the given fields beside its name and nonce.
std::string answer(const Json& fields, std::string_view nonce = NONCE, std::string_view name = TRACK_METADATA_ANSWER) {
  Json message = {{"answer", std::string(name)}, {"request", std::string(nonce)}};
  for (const auto& [key, value] : fields.items()) message[key] = value;
  return message.dump();
}

class TrackMetadataWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeApp> app = testing::FakeApp::empty();
  std::shared_ptr<testing::FakeWindow> window;
  // Holds no value until a handler stores the outcome, which may be a failure as well as metadata.
  TrackMetadataSlot slot;

  void SetUp() override {
    desktop::WindowBuildOptions options;
    // The injection looks its window up by label, so this one carries the same label that the
    // tests pass in.
    options.label = LABEL;
    options.url = PROFILE;
    options.visible = false;
    window = app->add_window(options);
  }
  void receive(const std::string& message, const std::string& page = PROFILE) {
    receive_track_layout_answer(slot, NONCE, page, message);
  }
  std::optional<base::Result<Json>> taken() {
    // Takes the result and leaves the slot empty, so that one case's outcome cannot be mistaken
    // for the next one's.
    return slot.with([](std::optional<base::Result<Json>>& held) { return std::exchange(held, std::nullopt); });
  }
};

TEST_F(TrackMetadataWindowTest, AnswersAreReadFromTheirMessage) {
  const std::string long_text(TRACK_METADATA_PAYLOAD_LIMIT - 2, 'a');  // a JSON text of exactly the limit
  // Each case ends in a value or a failure text. JSON null is a value too: Json(nullptr) fills the
  // optional, while std::nullopt marks an expected failure.
  struct Case {
    std::string name;
    Json fields;
    std::optional<Json> value;  // else the failure text ("" for the JSON reader's own)
    std::string error;
  };
  const std::vector<Case> cases = {
      {"payload", {{"payload", R"({"base":"x"})"}}, Json{{"base", "x"}}, ""},
      {"error wins", {{"error", "iRacing HTTP 401"}, {"payload", "1"}}, std::nullopt, "iRacing HTTP 401" + SUFFIX},
      {"payload of the limit", {{"payload", "\"" + long_text + "\""}}, Json(long_text), ""},
      {"payload over the limit", {{"payload", "\"" + long_text + "a\""}}, std::nullopt, std::string(INVALID_TRACK_METADATA)},
      {"null is a value", {{"payload", "null"}}, Json(nullptr), ""},
      {"nothing usable", {{"other", "1"}}, std::nullopt, std::string(INVALID_TRACK_METADATA)},
      {"empty payload", {{"payload", ""}}, std::nullopt, ""},
      {"deep payload", {{"payload", std::string(300, '[')}}, std::nullopt, "Track metadata nests too deeply"},
  };
  for (const auto& c : cases) {
    receive(answer(c.fields));
    auto result = taken();
    ASSERT_TRUE(result) << c.name;
    if (c.value) {
      // Two layers are unwrapped here: *result is the outcome found in the slot, and **result is
      // the JSON inside it.
      ASSERT_TRUE(*result) << c.name << ": " << result->error();
      EXPECT_EQ(**result, *c.value) << c.name;
    } else {
      ASSERT_FALSE(*result) << c.name;
      if (!c.error.empty()) {
        EXPECT_EQ(result->error(), c.error) << c.name;
      } else {
        // The rest of this message is the JSON library's own wording, so only its fixed part is
        // checked.
        EXPECT_NE(result->error().find("parse error"), std::string::npos) << c.name;
      }
    }
  }
}

TEST_F(TrackMetadataWindowTest, OnlyTheLookupsOwnAnswerFromTheMemberSiteIsTaken) {
  const std::string good = answer({{"payload", "1"}});
  // Each message below is wrong in one respect: an empty or different request, another answer
  // name, no request at all, text that is not JSON, a foreign host, or http in place of https.
  // None may fill the slot, so a single check at the end covers them all.
  receive(answer({{"payload", "1"}}, ""));
  receive(answer({{"payload", "1"}}, "other"));
  receive(answer({{"payload", "1"}}, NONCE, "ownership"));
  receive(R"({"answer":"trackmap","payload":"1"})");
  receive("not a message");
  receive(good, "https://elsewhere.test/page");
  receive(good, "http://" + std::string(net::MEMBER_SITE_HOST) + "/web/racing/profile");
  EXPECT_FALSE(taken());

  // The exception makes the slot unusable. The receive after it must cope with that without
  // throwing.
  EXPECT_THROW(slot.try_with([](auto&) { throw std::runtime_error("a holder failed"); }), std::runtime_error);
  receive(good);  // an unusable slot drops the answer
}

TEST(TrackMetadataWindow, OnlyHttpsPagesOfTheIracingDomainLoad) {
  const std::string domain(net::IRACING_DOMAIN);
  // The domain itself and its subdomains pass, whatever the case of the host name. A match has to
  // begin at a dot and reach the end of the host, which rules out both a longer name with the same
  // ending and the domain used as a prefix.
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
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allow_track_layout_navigation(url), allowed) << url;
}

TEST_F(TrackMetadataWindowTest, TheScriptIsInjectedOnceOnTheFirstFinishedMemberPage) {
  std::atomic<bool> injected = false;
  const auto load = [&](const std::string& url, bool finished) {
    inject_track_layout_script(app, slot, "script()", injected, LABEL, desktop::PageLoadEvent{url, finished, {}});
  };
  load(PROFILE, false);
  load("https://elsewhere.test/", true);
  // Injection is stricter than navigation: a subdomain of the member host may not receive the
  // script.
  load("https://x." + std::string(net::MEMBER_SITE_HOST) + "/", true);
  EXPECT_TRUE(window->evaluated_scripts().empty());
  load(PROFILE, true);
  // The second finished load finds injected already set, so the script runs once even if the page
  // reloads.
  load(PROFILE, true);
  EXPECT_EQ(window->evaluated_scripts(), std::vector<std::string>{"script()"});
  // Injecting leaves the slot empty, because the outcome has to come from the script's message.
  EXPECT_FALSE(taken());
}

TEST_F(TrackMetadataWindowTest, AFailedLoadEndsTheLookupWithTheEnginesText) {
  std::atomic<bool> injected = false;
  inject_track_layout_script(app, slot, "script()", injected, LABEL,
                             desktop::PageLoadEvent{PROFILE, true, "net::ERR_CONNECTION_REFUSED"});
  auto result = taken();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "The iRacing page did not load (net::ERR_CONNECTION_REFUSED)" + SUFFIX);
  EXPECT_TRUE(window->evaluated_scripts().empty());
  EXPECT_FALSE(injected);
}

TEST_F(TrackMetadataWindowTest, TheWaitTakesALateResultAndOtherwiseGivesUp) {
  const TrackMetadataTiming timing{1500ms, 10ms};
  auto put_later = std::async(std::launch::async, [this] {
    // 900 ms is late but inside the 1500 ms limit, so the wait must still pick the result up.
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
  // The wait gives up only once the whole limit has passed.
  EXPECT_GT(std::chrono::steady_clock::now() - start, short_timing.limit);

  EXPECT_THROW(slot.try_with([](auto&) { throw std::runtime_error("a holder failed"); }), std::runtime_error);
  const auto broken = wait_for_track_metadata(slot, timing);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), TRACK_METADATA_LOCK_FAILED);
}

TEST(TrackMetadataLookup, BuildsAHiddenMemberWindowAndDestroysItAfterTheAnswer) {
  auto app = testing::FakeApp::empty();
  BlockingPool pool(2);
  // The lookup blocks until it has an answer, so it runs on another thread while this one plays
  // the browser's part.
  auto lookup = std::async(std::launch::async, [&] {
    return load_member_track_metadata(app, 900001, pool, {2s, 10ms});
  });
  // Null until the lookup has built its window, hence the polling below.
  std::shared_ptr<testing::FakeWindow> window;
  while (!(window = app->fake_window(LABEL))) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(window->options().url, PROFILE);
  EXPECT_EQ(window->options().title, "Velorin track layout");
  EXPECT_FALSE(window->options().visible);
  // Must be in place before the page load is played, because that load is what makes the lookup
  // run its script.
  window->on_eval([&](const std::string& script) {
    EXPECT_NE(script.find("assets['900001']"), std::string::npos);
    // The lookup chooses its own request value, so the reply copies it from the script; with any
    // other value it would be ignored.
    app->play_script_message(LABEL, answer({{"payload", R"({"base":1})"}}, nonce_of(script)));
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
  // The earlier window is gone, but the one just added holds the label, so building fails and that
  // error is passed on.
  const auto refused = load_member_track_metadata(app, 900001, pool, {2s, 10ms});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("already exists"), std::string::npos);
}

// No page load is played, so the script does not run and the 50 ms limit expires. The window must
// be destroyed on this path too, or its label would block the next lookup.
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
