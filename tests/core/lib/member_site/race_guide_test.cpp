/*
 * Plays the hidden race guide and planner windows on a fake desktop and checks what a read returns
 * when its page answers, fails, stays silent or answers late. A read lets the page settle, injects
 * a script that carries a nonce, then polls the shared answer store for that nonce. The fixture
 * answers during the injection itself; tests that need another moment install their own handler
 * and play the message by hand. Time is simulated, so limits of many seconds pass at once, and the
 * test with two threads brings its own clock.
 */
#include "lib/member_site/race_guide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/member_site/member_site_windows.h"
#include "lib/member_site/page_answers.h"
#include "member_site_support.h"
#include "support/fake_desktop.h"

namespace velorin {
namespace {

using testing::FakeApp;
using testing::FakeClock;
using testing::answer_message;
using testing::script_constant;
using Json = desktop::Json;

const std::string GUIDE_TIMEOUT = "Timed out while reading iRacing Race Guide. Sign in through Sync with iRacing and retry.";
const std::string PLANNER_TIMEOUT = "Timed out while reading the public current-race fallback.";

// The hidden windows as the tests play them: the page answers each injected script with the fields of
// `answer` beside its name and nonce, or never when `answer` is empty.
struct Reads : ::testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::empty();
  FakeClock fake;
  // Works on the counters in `fake`, so it must be declared after it.
  MemberSiteClock clock = fake.clock();
  Json answer;
  // Counts scripts that get no answer too, so a test can tell a silent page from one that was
  // never asked.
  int injections = 0;

  void SetUp() override {
    ASSERT_TRUE(build_race_guide_window(app));
    ASSERT_TRUE(build_public_planner_window(app));
    for (const auto& [label, name] : {std::pair{"iracing-raceguide", "raceguide"}, std::pair{"raceguide-public", "weekplanner"}}) {
      // The label and name are copied into the handler as strings, since it lives on after this
      // loop.
      app->fake_window(label)->on_eval([this, label = std::string(label), name = std::string(name)](const std::string& script) {
        ++injections;
        if (answer.empty()) return;
        // The message is played while the script is being evaluated, so the answer is filed before
        // the read first polls.
        app->play_script_message(label, answer_message(name, script_constant(script, "REQUEST"), answer));
      });
    }
  }
};

TEST_F(Reads, PayloadIsHandedOnUnchangedAfterTheSettleTime) {
  answer = {{"payload", R"([{"series":"GT3","week":4}])"}};
  auto guide = get_iracing_race_guide(app, clock);
  ASSERT_TRUE(guide) << guide.error();
  EXPECT_EQ(guide->dump(), R"([{"series":"GT3","week":4}])");
  // The settle time alone: the answer is there at the first poll, so no poll pause is added.
  EXPECT_EQ(fake.slept.load(), 1200);
  EXPECT_EQ(injections, 1);
  EXPECT_FALSE(app->fake_window("iracing-raceguide")->state().visible);

  // The counter adds up over reads, so it is reset to see the planner's own settle time.
  fake.slept = 0;
  answer = {{"payload", "[]"}};
  auto planner = get_public_week_planner(app, clock);
  ASSERT_TRUE(planner) << planner.error();
  // An empty list is a valid payload and must not be taken for a missing answer.
  EXPECT_EQ(*planner, desktop::Json::array());
  EXPECT_EQ(fake.slept.load(), 900);
}

TEST_F(Reads, FailuresCarryTheirTexts) {
  struct Case {
    Json answer;
    bool planner;
    std::string expected;
  };
  // The first row sends both an error and a valid payload, and the error wins. A default `Json()`
  // is empty, so the page stays silent and the read runs into its time limit. The payloads cut
  // short must give an error text, with the parser's words after the prefix.
  const Case cases[] = {
      {{{"error", "iRacing API HTTP 401 for /data/series/get"}, {"payload", "[]"}}, false,
       "iRacing API HTTP 401 for /data/series/get"},
      {{{"payload", "[1,"}}, false, "iRacing Race Guide payload was invalid: "},
      {{{"payload", std::string(300, '[')}}, true, "Public current-race payload was invalid: "},
      {Json(), false, GUIDE_TIMEOUT},
      {Json(), true, PLANNER_TIMEOUT},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    auto result = c.planner ? get_public_week_planner(app, clock) : get_iracing_race_guide(app, clock);
    ASSERT_FALSE(result) << c.expected;
    EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
  }

  auto window = app->fake_window("raceguide-public");
  window->fail("eval", "the page is gone");
  answer = {{"payload", "[]"}};
  auto refused = get_public_week_planner(app, clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not read the public current-race fallback: the page is gone");
  window->clear_failures();

  app->fail_create_window("no windows today");
  // With its window gone the read has to build a new one, and the refusal comes back as it is,
  // without the "Could not query" prefix. The fixture's page handler is lost with the window, so
  // this step stands last.
  app->remove_window("iracing-raceguide");
  auto no_window = get_iracing_race_guide(app, clock);
  ASSERT_FALSE(no_window);
  EXPECT_EQ(no_window.error(), "no windows today");
}

TEST_F(Reads, TimeLimitIsStrict) {
  // The page answers during a sleep of the poll loop, `after_ms` after the injection.
  for (const auto& [after_ms, taken] : {std::pair{18'100LL, true}, std::pair{18'200LL, false}}) {
    // Empty until the script is injected, which keeps the settle pause from playing an answer too
    // early.
    std::string nonce;
    long long injected_at = 0;
    // Replaces the fixture's handler and refers to locals of this loop turn, so no read may use it
    // after the turn ends.
    app->fake_window("iracing-raceguide")->on_eval([&](const std::string& script) {
      nonce = script_constant(script, "REQUEST");
      injected_at = fake.ms.load();
    });
    MemberSiteClock paced = clock;
    paced.sleep = [&, after_ms = after_ms](std::chrono::milliseconds pause) {
      // `now` still comes from the fake clock, so this replacement has to move its time itself;
      // otherwise the read would never reach its limit.
      fake.ms += pause.count();
      // The answer is played only when a sleep ends exactly `after_ms` after the injection. Both
      // values must therefore fall on the end of a poll pause, which matters if that pause is
      // changed. They bracket the limit: at 18'100 ms the answer is taken, at 18'200 ms the read
      // has timed out.
      if (!nonce.empty() && fake.ms.load() == injected_at + after_ms) {
        app->play_script_message("iracing-raceguide", answer_message("raceguide", nonce, {{"payload", "[7]"}}));
      }
    };
    auto result = get_iracing_race_guide(app, paced);
    EXPECT_EQ(static_cast<bool>(result), taken) << after_ms;
    if (!taken) {
      EXPECT_EQ(result.error(), GUIDE_TIMEOUT);
    }
  }
}

TEST_F(Reads, AStaleAnswerOfAnEarlierCallIsNeverReturned) {
  answer = Json();
  // The empty answer keeps the page silent, so this call times out and leaves behind a nonce that
  // nobody waits for.
  ASSERT_FALSE(get_iracing_race_guide(app, clock));
  // The first call's script answers late: its nonce no longer waits, so nothing is filed.
  const std::string first_script = app->fake_window("iracing-raceguide")->evaluated_scripts().back();
  const std::string first_nonce = script_constant(first_script, "REQUEST");
  app->play_script_message("iracing-raceguide", answer_message("raceguide", first_nonce, {{"payload", R"(["stale"])"}}));
  EXPECT_FALSE(page_results().take_result("raceguide", first_nonce));

  // An answer filed for another read of the key is not this call's.
  WaitingRead leftover(page_results(), "raceguide", "old", std::string(net::MEMBER_SITE_HOST));
  page_results().file("raceguide", "old", "raceguide", {"[\"stale\"]"});
  answer = {{"payload", R"(["fresh"])"}};
  auto fresh = get_iracing_race_guide(app, clock);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, desktop::Json::array({"fresh"}));
  // The old answer is still there, so the call neither returned it nor used it up.
  EXPECT_EQ(leftover.take_result(), (std::vector<std::string>{"[\"stale\"]"}));
}

// The clock of one read in a test that runs reads side by side: its time stands still while the test
// plays the pages, its sleeps can be held, and it counts them. Once run out, its time moves, so a read
// still waiting then ends with its time-out.
class SteppedClock {
 public:
  // The returned functions hold `this`, so the object must outlive the read that uses them.
  MemberSiteClock clock() {
    return {[this] {
              std::lock_guard lock(mutex_);
              return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
            },
            [this](std::chrono::milliseconds pause) {
              {
                std::unique_lock lock(mutex_);
                // Counted before the hold, so a read that is being held has its current sleep in
                // the count.
                ++sleeps_;
                changed_.notify_all();
                // Running out overrides a hold, so a held read can still finish.
                changed_.wait(lock, [&] { return !held_ || run_out_; });
                // Until `run_out()` the time does not move, so a slow machine cannot push a read
                // over its limit while the test plays the pages.
                if (run_out_) ms_ += pause.count();
              }
              // A short real pause, outside the lock, keeps the poll loop from spinning and leaves
              // the mutex free for the test.
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [] { return std::chrono::system_clock::now(); }};
  }
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void run_out() {
    std::lock_guard lock(mutex_);
    run_out_ = true;
    changed_.notify_all();
  }
  // Waits until the read has slept `more` more times (so it has polled in between), or has ended.
  bool wait_sleeps(int more) {
    std::unique_lock lock(mutex_);
    // Counted from the sleeps so far: after 5 sleeps, a `more` of 3 waits for the 8th.
    const long long target = sleeps_ + more;
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long long ms_ = 1'000'000;
  long long sleeps_ = 0;
  bool held_ = false;
  bool run_out_ = false;
};

TEST_F(Reads, OverlappingReadsOfOneWindowTakeOnlyTheirOwnAnswers) {
  // An older read the page gave up on still polls when a newer one starts on the same window; the page
  // answers both, in either order, while the other read keeps polling and the answering one is held.
  auto window = app->fake_window("iracing-raceguide");
  for (const bool newer_first : {true, false}) {
    std::mutex mutex;
    std::condition_variable injected;
    std::vector<std::string> nonces;
    window->on_eval([&](const std::string& script) {
      // The handler runs on the reading threads, hence the lock around the list.
      std::lock_guard lock(mutex);
      nonces.push_back(script_constant(script, "REQUEST"));
      injected.notify_all();
    });
    const auto wait_injections = [&](std::size_t count) {
      std::unique_lock lock(mutex);
      injected.wait(lock, [&] { return nonces.size() >= count; });
    };
    SteppedClock older_clock;
    SteppedClock newer_clock;
    std::optional<base::Result<Json>> older;
    std::optional<base::Result<Json>> newer;
    std::thread older_read([&] { older = get_iracing_race_guide(app, older_clock.clock()); });
    // The newer read starts only after the older one has injected, so `nonces[0]` is the older
    // read's and `nonces[1]` the newer's.
    wait_injections(1);
    std::thread newer_read([&] { newer = get_iracing_race_guide(app, newer_clock.clock()); });
    wait_injections(2);
    const auto post = [&](std::size_t read, const std::string& payload) {
      // Reads the list without the lock, which holds because both nonces are in before the first
      // post.
      app->play_script_message("iracing-raceguide", answer_message("raceguide", nonces[read], {{"payload", payload}}));
    };

    SteppedClock& first = newer_first ? newer_clock : older_clock;
    SteppedClock& second = newer_first ? older_clock : newer_clock;
    // The read answered first is held so that its answer stays filed while the other one polls. If
    // a read took answers by key alone, the other would pick this one up.
    first.hold(true);
    EXPECT_TRUE(first.wait_sleeps(1));
    post(newer_first ? 1 : 0, newer_first ? "[\"newer\"]" : "[\"older\"]");
    EXPECT_TRUE(second.wait_sleeps(3)) << newer_first;  // the other read polls while that answer waits
    post(newer_first ? 0 : 1, newer_first ? "[\"older\"]" : "[\"newer\"]");
    // Lifts the hold and lets time move. A read that lost its answer would now reach its limit
    // instead of polling forever, so the joins return.
    older_clock.run_out();
    newer_clock.run_out();
    // Both threads are joined before the first ASSERT, since leaving the scope with a joinable
    // thread would end the whole process.
    older_read.join();
    newer_read.join();

    ASSERT_TRUE(older && newer);
    ASSERT_TRUE(*older) << newer_first << ": " << older->error();
    ASSERT_TRUE(*newer) << newer_first << ": " << newer->error();
    EXPECT_EQ(**older, Json::array({"older"})) << newer_first;
    EXPECT_EQ(**newer, Json::array({"newer"})) << newer_first;
  }
}

TEST_F(Reads, ARefusedNavigationIsIgnoredButTheScriptGoesOnlyToItsHost) {
  auto window = app->fake_window("iracing-raceguide");
  answer = {{"payload", "[]"}};
  // Stays in force for both calls, so the window remains on whatever page `play_navigation` put
  // it.
  window->fail("navigate", "refused");
  app->play_navigation("iracing-raceguide", testing::member_page("/web/racing/home"));
  auto result = get_iracing_race_guide(app, clock);
  ASSERT_TRUE(result) << result.error();

  // Left on the sign-in host: the script is not given to that page.
  app->play_navigation("iracing-raceguide", "https://oauth.example/login");
  // An answer is still set, so the failure comes from the page's host and not from a silent page.
  auto elsewhere = get_iracing_race_guide(app, clock);
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(elsewhere.error().starts_with("Could not query iRacing Race Guide: ")) << elsewhere.error();
  window->clear_failures();
}

TEST_F(Reads, TheWindowGivesItsPageBackWhenItsLastReadEnds) {
  auto window = app->fake_window("iracing-raceguide");
  const auto releases = [&] { return std::ranges::count(window->calls(), std::string("release_page")); };

  answer = {{"payload", "[]"}};
  ASSERT_TRUE(get_iracing_race_guide(app, clock));
  EXPECT_EQ(window->calls().back(), "release_page");
  EXPECT_FALSE(window->state().page_loaded);

  window->clear_calls();
  // A read that ends in a time-out has to give the page back as well.
  answer = Json();
  EXPECT_FALSE(get_iracing_race_guide(app, clock));
  EXPECT_EQ(window->calls().back(), "release_page");

  // A read that starts and ends while another runs leaves the page to the one still running.
  window->clear_calls();
  // Empty until the handler first runs. That also makes the check against 0 below fail if no
  // script was ever injected.
  std::optional<long> releases_inside;
  window->on_eval([&](const std::string&) {
    // The inner read injects its script through this same handler; this return stops it from
    // starting yet another read.
    if (releases_inside) return;
    releases_inside = 0;
    (void)get_iracing_race_guide(app, clock);
    // Taken right after the inner read has timed out, while the outer one is still inside its
    // injection. It must be 0, and the one release counted below belongs to the outer read.
    releases_inside = releases();
  });
  (void)get_iracing_race_guide(app, clock);
  EXPECT_EQ(releases_inside, 0);
  EXPECT_EQ(releases(), 1);
  EXPECT_EQ(window->calls().back(), "release_page");
}

TEST_F(Reads, APageThatFailsToLoadEndsTheReadAtOnceWithoutAScript) {
  // The page would answer if asked, so the failures below can only come from the load failure.
  answer = {{"payload", "[]"}};
  for (const auto& [label, planner] : {std::pair{"iracing-raceguide", false}, std::pair{"raceguide-public", true}}) {
    auto window = app->fake_window(label);
    auto state = window->state();
    state.load_failure = "net::ERR_NAME_NOT_RESOLVED";
    window->set_state(state);
    fake.slept = 0;
    const int before = injections;
    auto result = planner ? get_public_week_planner(app, clock) : get_iracing_race_guide(app, clock);
    ASSERT_FALSE(result) << label;
    EXPECT_EQ(result.error(), std::string(planner ? "Could not read the public current-race fallback: "
                                                  : "Could not query iRacing Race Guide: ") +
                                  "the page did not load (net::ERR_NAME_NOT_RESOLVED)");
    // Not even the settle time is spent once the page is known to have failed.
    EXPECT_EQ(fake.slept.load(), 0) << label;
    EXPECT_EQ(injections, before) << label;
  }
}

TEST(PageScripts, CarryTheirNonce) {
  for (const auto& script : {race_guide_script("abc123"), week_planner_script("abc123")}) {
    // The fixture picks the nonce out of the script by this constant, so the tests above depend on
    // it too.
    EXPECT_NE(script.find("const REQUEST = \"abc123\";"), std::string::npos);
    // A leftover prefix would mean a placeholder was not filled in.
    EXPECT_EQ(script.find("__VELORIN_"), std::string::npos);
  }
}

}  // namespace
}  // namespace velorin
