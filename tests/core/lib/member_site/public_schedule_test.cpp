#include "lib/member_site/public_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "lib/commands/dispatcher.h"
#include "lib/member_site/member_site_registration.h"
#include "net/hosts.h"
#include "support/fake_desktop.h"
#include "support/https_standin_process.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

using net::HttpFailure;
using net::HttpResponse;

TEST(PublicSchedule, RequestCarriesItsLimitsAndAgent) {
  const auto request = public_schedule_request();
  EXPECT_TRUE(request.url.starts_with("https://"));
  EXPECT_EQ(request.headers, std::vector<std::string>{std::string("User-Agent: Velorin/") + VELORIN_VERSION});
  EXPECT_EQ(request.connect_limit, std::chrono::seconds(4));
  EXPECT_EQ(request.total_limit, std::chrono::seconds(10));
  // This is 16777216 bytes, the number in the `too_large` row of the next test, whose expected
  // text says 16 MiB; a new limit has to be carried into both.
  EXPECT_EQ(request.max_body_bytes, 16u * 1024 * 1024);
  EXPECT_FALSE(request.allow_loopback_http);
}

TEST(PublicSchedule, AnswersAndFailures) {
  struct Case {
    HttpResponse response;
    std::string answer;  // the JSON dump, or the failure text
    bool ok;
  };
  // Each response gives failure kind, failure text, status, body and content type. The rows fix
  // that an empty content type is accepted, that 204 with a body succeeds, and that a stray byte
  // 0xFF comes back as U+FFFD (EF BF BD). A broken-off body gives the same wording with status 200
  // or 0, so the status does not decide there. A million open brackets must end as an ordinary
  // parse error.
  const Case cases[] = {
      {{HttpFailure::none, "", 200, R"({"series":[],"metadata":{"season":"S1"}})", "application/json"},
       R"({"series":[],"metadata":{"season":"S1"}})", true},
      {{HttpFailure::none, "", 200, "[1,2]", ""}, "[1,2]", true},
      {{HttpFailure::none, "", 204, "\"a\xff\"", ""}, "\"a\xEF\xBF\xBD\"", true},
      {{HttpFailure::setup, "URL rejected", 0, "", ""}, "Could not initialize the schedule client: URL rejected", false},
      {{HttpFailure::no_response, "Timeout was reached", 0, "", ""}, "Could not reach the schedule service: Timeout was reached", false},
      {{HttpFailure::none, "", 404, "nope", ""}, "Schedule service returned HTTP 404 Not Found", false},
      {{HttpFailure::none, "", 599, "", ""}, "Schedule service returned HTTP 599 <unknown status code>", false},
      {{HttpFailure::body, "Operation timed out after 10000 milliseconds", 200, "{", ""},
       "The schedule service's answer broke off: Operation timed out after 10000 milliseconds", false},
      {{HttpFailure::body, "Operation timed out after 10001 milliseconds with 2 out of 9 bytes received", 0, "{", ""},
       "The schedule service's answer broke off: Operation timed out after 10001 milliseconds with 2 out of 9 bytes received",
       false},
      {{HttpFailure::too_large, "the answer is larger than 16777216 bytes", 0, "", ""}, "Schedule data exceeds 16 MiB", false},
      {{HttpFailure::none, "", 200, "{\"a\":", ""}, "Schedule data was invalid: ", false},
      {{HttpFailure::none, "", 200, std::string(1'000'000, '['), ""}, "Schedule data was invalid: ", false},
  };
  for (const auto& c : cases) {
    auto result = read_public_schedule(c.response);
    ASSERT_EQ(static_cast<bool>(result), c.ok) << c.answer;
    if (c.ok) {
      EXPECT_EQ(result->dump(), c.answer);
    } else {
      // Only the start is compared, because the parser's own words follow "Schedule data was
      // invalid: ".
      EXPECT_TRUE(result.error().starts_with(c.answer)) << result.error();
    }
  }
}

TEST(PublicSchedule, TheCommandAnswersWhileEveryMemberSiteThreadIsBusy) {
  const std::string url(net::SEASON_CALENDAR_URL);
  const auto path_start = url.find('/', 8);
  testing::HttpsStandInProcess standin(
      Json{{url.substr(path_start), {{"body", R"({"series":[]})"}, {"headers", {{"Content-Type", "application/json"}}}}}}.dump(),
      url.substr(8, path_start - 8));
  if (!standin.running()) GTEST_SKIP() << "no stand-in";

  // The one member-site thread waits on a planner page that never loads, until the test lets it go.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Atomic because the clock's `now` reads it without taking the mutex.
    std::atomic<bool> released{false};
    bool waiting = false;
    void release() {
      // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
      // and its wait. A second call changes nothing, so the explicit release and the destructor's
      // can both run.
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  };
  MemberSiteOptions options;
  options.pool_threads = 1;
  options.clock.sleep = [gate](std::chrono::milliseconds) {
    std::unique_lock lock(gate->mutex);
    gate->waiting = true;
    gate->changed.notify_all();
    // After the release the condition already holds, so later sleeps return at once.
    gate->changed.wait(lock, [&] { return gate->released.load(); });
  };
  // Once let go, the read's time is up at once.
  options.clock.now = [gate] { return std::chrono::steady_clock::now() + (gate->released ? 1h : 0h); };
  auto app = testing::FakeApp::empty();
  // Declared before the dispatcher so that they outlive its tasks, whose callbacks hold them by
  // reference.
  std::promise<base::Result<Json>> planner;
  std::promise<base::Result<Json>> schedule;
  Dispatcher dispatcher;
  const Release release{gate};  // before the dispatcher ends, which waits for its tasks
  register_member_site_commands(dispatcher, options);
  ASSERT_TRUE(dispatcher.invoke(desktop::Invocation{"get_public_week_planner", nullptr, "main", app},
                                [&](base::Result<Json> answer) { planner.set_value(std::move(answer)); }));
  {
    std::unique_lock lock(gate->mutex);
    // Without this wait the schedule could be answered before the only thread is taken, and the
    // test would prove nothing.
    ASSERT_TRUE(gate->changed.wait_for(lock, 20s, [&] { return gate->waiting; }));
  }

  auto answered = schedule.get_future();
  ASSERT_TRUE(dispatcher.invoke(desktop::Invocation{"get_public_schedule", nullptr, "main", app},
                                [&](base::Result<Json> answer) { schedule.set_value(std::move(answer)); }));
  // The gate is still shut here, so an answer can only come if the schedule command does not need
  // the pool's one thread.
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  const auto result = answered.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"({"series":[]})");

  gate->release();
  auto timed_out = planner.get_future();
  ASSERT_EQ(timed_out.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(timed_out.get().error(), "Timed out while reading the public current-race fallback.");
}

}  // namespace
}  // namespace velorin
