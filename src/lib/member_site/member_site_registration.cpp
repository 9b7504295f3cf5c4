#include "lib/member_site/member_site_registration.h"

#include <memory>

#include "lib/member_site/owned_content.h"
#include "lib/member_site/public_schedule.h"
#include "lib/member_site/race_guide.h"
#include "platform/environment.h"

namespace velorin {
namespace {

// The member-site pool lives as long as the process: a wait may still be running while the program ends.
BlockingPool& member_site_pool(std::size_t threads) {
  static BlockingPool* pool = new BlockingPool(threads);
  return *pool;
}

// Runs `work` on the member-site pool and settles the call with its answer.
template <class Work>
void on_member_site_pool(BlockingPool& pool, desktop::Responder answer, Work work) {
  pool.post([answer = std::move(answer), work = std::move(work)]() mutable {
    base::Result<Json> value = base::fail("");
    try {
      value = work();
    } catch (const std::exception& error) {
      value = base::fail(error.what());
    } catch (...) {
      value = base::fail("The member-site read failed.");
    }
    answer(std::move(value));
  });
}

OwnershipLimits ownership_limits() {
  OwnershipLimits limits;
#ifdef VELORIN_TEST_HOOKS
  // End-to-end tests shorten the sign-in wait.
  if (auto value = platform::environment_variable("VELORIN_TEST_SIGN_IN_LIMIT_MS"); value && !value->empty()) {
    try {
      limits.sign_in = std::chrono::milliseconds(std::stoll(*value));
    } catch (...) {
    }
  }
#endif
  return limits;
}

}  // namespace

void register_member_site_commands(Dispatcher& dispatcher, MemberSiteOptions options) {
  auto clock = std::make_shared<const MemberSiteClock>(std::move(options.clock));
  BlockingPool& pool = member_site_pool(options.pool_threads);

  dispatcher.attach_deferred("sync_iracing_ownership", [clock, &pool](const CommandArguments& call, desktop::Responder answer) {
    on_member_site_pool(pool, std::move(answer), [clock, app = call.app()] {
      return sync_iracing_ownership(app, *clock, ownership_limits());
    });
  });
  dispatcher.attach_deferred("open_iracing_ownership", [&pool](const CommandArguments& call, desktop::Responder answer) {
    on_member_site_pool(pool, std::move(answer), [app = call.app()]() -> base::Result<Json> {
      auto opened = open_iracing_ownership(app);
      if (!opened) return base::fail(opened.error());
      return Json(nullptr);
    });
  });
  dispatcher.attach_deferred("get_iracing_race_guide", [clock, &pool](const CommandArguments& call, desktop::Responder answer) {
    on_member_site_pool(pool, std::move(answer), [clock, app = call.app()] { return get_iracing_race_guide(app, *clock); });
  });
  dispatcher.attach_deferred("get_public_week_planner", [clock, &pool](const CommandArguments& call, desktop::Responder answer) {
    on_member_site_pool(pool, std::move(answer), [clock, app = call.app()] { return get_public_week_planner(app, *clock); });
  });
  // Not a wait on a member-site window: the calendar request holds no thread while it runs.
  dispatcher.attach_deferred("get_public_schedule", [](const CommandArguments&, desktop::Responder answer) {
    get_public_schedule(std::move(answer));
  });
}

}  // namespace velorin
