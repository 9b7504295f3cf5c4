/*
 * Connects the update commands to the dispatcher: each handler reads the window label and
 * arguments from the call, runs the command on one common set of services and, except for the
 * check, converts the outcome to a Json answer.
 */
#include <memory>

#include "lib/commands/answers.h"
#include "lib/updates/updates_registration.h"

namespace velorin {

void register_update_commands(Dispatcher& dispatcher, UpdateServices services) {
  // The handlers outlive this function, so each holds a share of one constant copy of the
  // services.
  const auto shared = std::make_shared<const UpdateServices>(std::move(services));
  dispatcher.attach("check_app_update",
                    [shared](const CommandArguments& call) { return check_app_update(*shared, call.window_label()); });
  dispatcher.attach("update_simulator_running", [shared](const CommandArguments& call) {
    return boolean_or_failure(update_simulator_running(*shared, call.window_label()));
  });
  dispatcher.attach("notify_app_update", [shared](const CommandArguments& call) {
    return boolean_or_failure(notify_app_update(*shared, call.window_label(), call.text("version")));
  });
  dispatcher.attach("install_app_update", [shared](const CommandArguments& call) {
    return null_or_failure(install_app_update(*shared, call.window_label(), call.app(), call.text("version")));
  });
}

}  // namespace velorin
