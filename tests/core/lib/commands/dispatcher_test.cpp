#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/commands/dispatcher.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// Collects the one answer of a call, from whichever thread settles it.
struct Answer {
  std::promise<base::Result<Json>> promise;
  std::future<base::Result<Json>> future = promise.get_future();
  std::atomic<int> settled{0};

  desktop::Responder responder() {
    return [this](base::Result<Json> answer) {
      if (settled.fetch_add(1) == 0) promise.set_value(std::move(answer));
    };
  }
  base::Result<Json> get() {
    if (future.wait_for(10s) != std::future_status::ready) return base::fail("<no answer>");
    return future.get();
  }
};

desktop::Invocation call(std::string command, Json arguments) {
  return desktop::Invocation{std::move(command), std::move(arguments), "main", nullptr};
}

std::string rejection(base::Result<Json> answer) { return answer ? "<resolved " + answer->dump() + ">" : answer.error(); }

// ---------------------------------------------------------------------------------------------------------
// Argument extraction: one row per (type, value) with the exact text the page receives.

struct ExtractionCase {
  ArgumentType type;
  Json value;
  std::optional<ArgumentValue> accepted;  // set when the value converts
  std::string reason;                     // the mismatch text after the prefix otherwise
};

TEST(ArgumentExtraction, EachTypeAcceptsAndRefusesAsDocumented) {
  const std::vector<ExtractionCase> cases = {
      {ArgumentType::text, "abc", ArgumentValue{std::string("abc")}, ""},
      {ArgumentType::text, "", ArgumentValue{std::string()}, ""},
      {ArgumentType::text, 5, std::nullopt, "invalid type: integer `5`, expected a string"},
      {ArgumentType::text, nullptr, std::nullopt, "invalid type: null, expected a string"},
      {ArgumentType::text, Json::array({1}), std::nullopt, "invalid type: sequence, expected a string"},
      {ArgumentType::text, Json::object(), std::nullopt, "invalid type: map, expected a string"},
      {ArgumentType::boolean, true, ArgumentValue{true}, ""},
      {ArgumentType::boolean, false, ArgumentValue{false}, ""},
      {ArgumentType::boolean, "true", std::nullopt, "invalid type: string \"true\", expected a boolean"},
      {ArgumentType::boolean, 1, std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {ArgumentType::boolean, 0, std::nullopt, "invalid type: integer `0`, expected a boolean"},
      {ArgumentType::boolean, nullptr, std::nullopt, "invalid type: null, expected a boolean"},
      {ArgumentType::float64, 1, ArgumentValue{1.0}, ""},
      {ArgumentType::float64, -2.5, ArgumentValue{-2.5}, ""},
      {ArgumentType::float64, "1.5", std::nullopt, "invalid type: string \"1.5\", expected f64"},
      {ArgumentType::float64, false, std::nullopt, "invalid type: boolean `false`, expected f64"},
      {ArgumentType::int32, 10, ArgumentValue{std::int32_t{10}}, ""},
      {ArgumentType::int32, -2147483648LL, ArgumentValue{std::int32_t{-2147483647 - 1}}, ""},
      {ArgumentType::int32, 2147483647, ArgumentValue{std::int32_t{2147483647}}, ""},
      {ArgumentType::int32, 10.5, std::nullopt, "invalid type: floating point `10.5`, expected i32"},
      {ArgumentType::int32, 10.0, std::nullopt, "invalid type: floating point `10.0`, expected i32"},
      {ArgumentType::int32, 2147483648LL, std::nullopt, "invalid value: integer `2147483648`, expected i32"},
      {ArgumentType::int32, -2147483649LL, std::nullopt, "invalid value: integer `-2147483649`, expected i32"},
      {ArgumentType::uint32, 4294967295LL, ArgumentValue{std::uint32_t{4294967295U}}, ""},
      {ArgumentType::uint32, 0, ArgumentValue{std::uint32_t{0}}, ""},
      {ArgumentType::uint32, -1, std::nullopt, "invalid value: integer `-1`, expected u32"},
      {ArgumentType::uint32, 4294967296LL, std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {ArgumentType::uint16, 65535, ArgumentValue{std::uint16_t{65535}}, ""},
      {ArgumentType::uint16, 70000, std::nullopt, "invalid value: integer `70000`, expected u16"},
      {ArgumentType::uint16, "80", std::nullopt, "invalid type: string \"80\", expected u16"},
      {ArgumentType::int64, -9223372036854775807LL - 1, ArgumentValue{std::int64_t{-9223372036854775807LL - 1}}, ""},
      {ArgumentType::int64, 9223372036854775807LL, ArgumentValue{std::int64_t{9223372036854775807LL}}, ""},
      {ArgumentType::int64, 9223372036854775808ULL, std::nullopt,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {ArgumentType::int64, "123", std::nullopt, "invalid type: string \"123\", expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " as " + std::string(expected_type_name(c.type)));
    const CommandParameter parameter{ParameterKind::argument, "value", c.type};
    auto extracted = extract_argument(Json{{"value", c.value}}, parameter, "some_command");
    if (c.accepted) {
      ASSERT_TRUE(extracted) << extracted.error();
      EXPECT_EQ(*extracted, *c.accepted);
    } else {
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error(), "invalid args `value` for command `some_command`: " + c.reason);
    }
  }
}

TEST(ArgumentExtraction, MissingKeysBytesAndNonObjects) {
  const CommandParameter enabled{ParameterKind::argument, "enabled", ArgumentType::boolean};
  const std::string missing =
      "invalid args `enabled` for command `set_auto_hide_widgets`: command set_auto_hide_widgets missing required "
      "key enabled";
  // Every value that is not an object has no members; other keys and the framework's own names do not count.
  for (const Json& arguments : {Json::object(), Json::array({true}), Json(true), Json("enabled"), Json(nullptr),
                                Json{{"Enabled", true}, {"window", true}, {"app", true}}}) {
    auto extracted = extract_argument(arguments, enabled, "set_auto_hide_widgets");
    ASSERT_FALSE(extracted) << arguments.dump();
    EXPECT_EQ(extracted.error(), missing);
  }
  auto bytes = extract_argument(Json::binary({1, 2, 3}), enabled, "set_auto_hide_widgets");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `enabled` for command `set_auto_hide_widgets`: command set_auto_hide_widgets expected a "
            "value for key enabled but the IPC call used a bytes payload");
}

TEST(ArgumentExtraction, HostileTextIsEchoedShortAndEscaped) {
  const CommandParameter port{ParameterKind::argument, "port", ArgumentType::uint16};
  auto extracted = extract_argument(Json{{"port", std::string(1 << 20, 'x') + "\n"}}, port, "set_overlay_game");
  ASSERT_FALSE(extracted);
  EXPECT_LT(extracted.error().size(), 200u);
  EXPECT_EQ(extracted.error().find('\n'), std::string::npos);
  auto control = extract_argument(Json{{"port", "a\nb\x01"}}, port, "set_overlay_game");
  EXPECT_EQ(control.error(),
            "invalid args `port` for command `set_overlay_game`: invalid type: string \"a\\nb\\u0001\", expected u16");
  // Bytes that are not UTF-8 never make the rejection itself fail.
  auto broken = extract_argument(Json{{"port", std::string("\xff\xfe")}}, port, "set_overlay_game");
  EXPECT_FALSE(broken);
}

// ---------------------------------------------------------------------------------------------------------
// Dispatch

TEST(Dispatch, UnknownNamesAndRowsWithoutBodyAreLeftToTheFramework) {
  Dispatcher dispatcher({2, 2});
  dispatcher.attach("get_log_path", [](const CommandArguments&) -> base::Result<Json> { return Json("path"); });
  for (const char* name : {"Get_log_path", "get_log_path ", "getLogPath", "get_log_pat", "", "get_replay_support"}) {
    bool responded = false;
    EXPECT_FALSE(dispatcher.invoke(call(name, Json::object()), [&](base::Result<Json>) { responded = true; })) << name;
    EXPECT_FALSE(responded) << name;
  }
  Answer answer;
  EXPECT_TRUE(dispatcher.invoke(call("get_log_path", Json::object()), answer.responder()));
  EXPECT_EQ(*answer.get(), Json("path"));
}

TEST(Dispatch, ReportsTheFirstBadParameterInTableOrderAndRunsNoBody) {
  Dispatcher dispatcher({2, 2});
  std::atomic<int> runs{0};
  dispatcher.attach("set_widget_scale", [&](const CommandArguments&) -> base::Result<Json> {
    ++runs;
    return Json(nullptr);
  });
  struct Case {
    Json arguments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Json::object(),
       "invalid args `widget` for command `set_widget_scale`: command set_widget_scale missing required key widget"},
      {Json{{"widget", "fuel"}, {"baseWidth", -1}},
       "invalid args `baseWidth` for command `set_widget_scale`: invalid value: integer `-1`, expected u32"},
      {Json{{"widget", "fuel"}, {"baseWidth", 300}, {"baseHeight", 200}},
       "invalid args `scale` for command `set_widget_scale`: command set_widget_scale missing required key scale"},
  };
  for (const auto& c : cases) {
    Answer answer;
    ASSERT_TRUE(dispatcher.invoke(call("set_widget_scale", c.arguments), answer.responder()));
    EXPECT_EQ(rejection(answer.get()), c.text);
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(Dispatch, BodiesSeeTheirArgumentsAndTheFrameworkSuppliedWindow) {
  Dispatcher dispatcher({2, 2});
  dispatcher.attach("notify_app_update", [](const CommandArguments& call) -> base::Result<Json> {
    if (call.window_label() != "main") return base::fail("Updates are available only in the main Velorin window.");
    return Json(call.text("version"));
  });
  dispatcher.attach("set_widget_scale", [](const CommandArguments& call) -> base::Result<Json> {
    return Json::array({call.text("widget"), call.uint32("baseWidth"), call.uint32("baseHeight"), call.float64("scale")});
  });

  Answer scale;
  dispatcher.invoke(call("set_widget_scale", {{"widget", "inputs"}, {"baseWidth", 300}, {"baseHeight", 120}, {"scale", 1}}),
                    scale.responder());
  EXPECT_EQ(*scale.get(), Json::array({"inputs", 300, 120, 1.0}));

  // The key is checked before the window: a widget window without "version" hears about the key.
  desktop::Invocation from_widget{"notify_app_update", Json{{"window", "main"}}, "overlay-fuel", nullptr};
  Answer missing;
  dispatcher.invoke(from_widget, missing.responder());
  EXPECT_EQ(rejection(missing.get()),
            "invalid args `version` for command `notify_app_update`: command notify_app_update missing required key "
            "version");
  from_widget.arguments = {{"version", "2.5.0"}};
  Answer refused;
  dispatcher.invoke(from_widget, refused.responder());
  EXPECT_EQ(rejection(refused.get()), "Updates are available only in the main Velorin window.");
}

TEST(Dispatch, SyncRunsOnTheCallingThreadAsyncOnATask) {
  Dispatcher dispatcher({2, 2});
  std::thread::id sync_thread, async_thread;
  dispatcher.attach("get_replay_support", [&](const CommandArguments&) -> base::Result<Json> {
    sync_thread = std::this_thread::get_id();
    return Json(false);
  });
  dispatcher.attach("get_public_schedule", [&](const CommandArguments&) -> base::Result<Json> {
    async_thread = std::this_thread::get_id();
    return Json::object();
  });
  bool answered_before_return = false;
  dispatcher.invoke(call("get_replay_support", Json("ignored")), [&](base::Result<Json>) { answered_before_return = true; });
  EXPECT_TRUE(answered_before_return);
  EXPECT_EQ(sync_thread, std::this_thread::get_id());

  Answer answer;
  EXPECT_TRUE(dispatcher.invoke(call("get_public_schedule", nullptr), answer.responder()));
  EXPECT_TRUE(answer.get());
  EXPECT_NE(async_thread, std::this_thread::get_id());
}

TEST(Dispatch, TwoAsyncCallsMadeTogetherBothRun) {
  Dispatcher dispatcher({4, 2});
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  dispatcher.attach("resolve_lmu_track", [&](const CommandArguments& call) -> base::Result<Json> {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    // Each call waits for the other: a dispatcher that queued them would time out here.
    if (!changed.wait_for(lock, 10s, [&] { return started == 2; })) return base::fail("the other call never started");
    return Json(call.text("track"));
  });
  Answer first, second;
  dispatcher.invoke(call("resolve_lmu_track", {{"track", "A"}}), first.responder());
  dispatcher.invoke(call("resolve_lmu_track", {{"track", "B"}}), second.responder());
  EXPECT_EQ(*first.get(), Json("A"));
  EXPECT_EQ(*second.get(), Json("B"));
}

// Thirty-two calls that wait, some in the body and some on the blocking pool, hold no thread an unrelated
// call needs: it answers while they all still wait.
TEST(Dispatch, SlowCallsNeverDelayAnUnrelatedOne) {
  Dispatcher dispatcher({2, 2});
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;
  auto wait_for_release = [&]() -> base::Result<bool> {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    if (!changed.wait_for(lock, 20s, [&] { return released; })) return base::fail("never released");
    return true;
  };
  dispatcher.attach("resolve_lmu_track", [&](const CommandArguments& call) -> base::Result<Json> {
    if (call.text("track") == "body") {
      auto waited = wait_for_release();
      if (!waited) return base::fail(waited.error());
    } else {
      auto waited = call.blocking_pool().run<bool>(wait_for_release, "worker failed: ");
      if (!waited) return base::fail(waited.error());
    }
    return Json(call.text("track"));
  });
  dispatcher.attach("get_autostart", [](const CommandArguments& call) -> base::Result<Json> {
    auto answer = call.blocking_pool().run<bool>([]() -> base::Result<bool> { return true; }, "");
    if (!answer) return base::fail(answer.error());
    return Json(*answer);
  });
  dispatcher.attach("get_public_schedule", [](const CommandArguments&) -> base::Result<Json> { return Json(7); });

  constexpr int SLOW = 32;
  std::vector<std::unique_ptr<Answer>> slow;
  for (int i = 0; i < SLOW; ++i) {
    slow.push_back(std::make_unique<Answer>());
    dispatcher.invoke(call("resolve_lmu_track", {{"track", i % 2 == 0 ? "body" : "pool"}}), slow.back()->responder());
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return waiting == SLOW; })) << waiting << " of the slow calls started";
  }
  Answer unrelated, through_pool;
  dispatcher.invoke(call("get_public_schedule", nullptr), unrelated.responder());
  dispatcher.invoke(call("get_autostart", Json::object()), through_pool.responder());
  EXPECT_EQ(rejection(unrelated.get()), "<resolved 7>");
  EXPECT_EQ(rejection(through_pool.get()), "<resolved true>");
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(released);
    released = true;
  }
  changed.notify_all();
  for (int i = 0; i < SLOW; ++i) EXPECT_EQ(*slow[i]->get(), Json(i % 2 == 0 ? "body" : "pool"));
}

TEST(Dispatch, FailuresAndFaultsAnswerOnceWithTheirText) {
  Dispatcher dispatcher({2, 2});
  dispatcher.attach("open_log_folder", [](const CommandArguments&) -> base::Result<Json> { return base::fail("Permission denied"); });
  dispatcher.attach("get_lmu_catalog",
                    [](const CommandArguments&) -> base::Result<Json> { throw std::runtime_error("catalog fault"); });
  dispatcher.attach("get_autostart", [](const CommandArguments& call) -> base::Result<Json> {
    auto answer = call.blocking_pool().run<bool>([]() -> base::Result<bool> { throw std::runtime_error("pool fault"); },
                                                 "Startup settings worker failed: ");
    if (!answer) return base::fail(answer.error());
    return Json(*answer);
  });

  Answer failed, faulted, pool;
  dispatcher.invoke(call("open_log_folder", Json::object()), failed.responder());
  dispatcher.invoke(call("get_lmu_catalog", {{"refresh", false}}), faulted.responder());
  dispatcher.invoke(call("get_autostart", Json::object()), pool.responder());
  EXPECT_EQ(rejection(failed.get()), "Permission denied");
  EXPECT_EQ(rejection(faulted.get()), "catalog fault");
  EXPECT_EQ(rejection(pool.get()), "Startup settings worker failed: pool fault");
  EXPECT_EQ(failed.settled.load() + faulted.settled.load() + pool.settled.load(), 3);
}

TEST(Dispatch, DeferredBodiesFreeTheTaskAndAnswerOnceLater) {
  Dispatcher dispatcher({1, 1});  // one task thread: a body that held it would stop the second call
  std::promise<desktop::Responder> handed_on;
  std::atomic<int> calls{0};
  dispatcher.attach_deferred("get_iracing_race_guide", [&](const CommandArguments&, desktop::Responder answer) {
    if (calls.fetch_add(1) == 0) handed_on.set_value(std::move(answer));
    else throw std::runtime_error("guide fault");
  });
  dispatcher.attach("get_public_schedule", [](const CommandArguments&) -> base::Result<Json> { return Json(1); });
  Answer waiting, other, faulted;
  dispatcher.invoke(call("get_iracing_race_guide", nullptr), waiting.responder());
  dispatcher.invoke(call("get_public_schedule", nullptr), other.responder());
  EXPECT_EQ(*other.get(), Json(1));
  auto answer = handed_on.get_future().get();
  answer(Json("late"));
  answer(Json("twice"));
  EXPECT_EQ(*waiting.get(), Json("late"));
  EXPECT_EQ(waiting.settled.load(), 1);
  dispatcher.invoke(call("get_iracing_race_guide", nullptr), faulted.responder());
  EXPECT_EQ(rejection(faulted.get()), "guide fault");
  EXPECT_TRUE(dispatcher.has_body("get_iracing_race_guide"));
  EXPECT_THROW(dispatcher.attach("get_iracing_race_guide", [](const CommandArguments&) -> base::Result<Json> { return Json(); }),
               std::logic_error);
}

TEST(Dispatch, AttachRefusesUnknownNamesAndSecondBodies) {
  Dispatcher dispatcher({1, 1});
  auto body = [](const CommandArguments&) -> base::Result<Json> { return Json(nullptr); };
  EXPECT_THROW(dispatcher.attach("no_such_command", body), std::logic_error);
  dispatcher.attach("hide_to_tray", body);
  EXPECT_THROW(dispatcher.attach("hide_to_tray", body), std::logic_error);
}

}  // namespace
}  // namespace velorin
