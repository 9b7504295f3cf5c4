/*
 * Binds the widget-window command names to handlers that read typed arguments from the call, run
 * the matching window function and turn its outcome into JSON. Handlers given to attach answer by
 * their return value. The three size commands use attach_deferred and answer through a responder,
 * which when_widget_placed reaches once the work has run or the window is found missing. The
 * toggle and show handlers share one support test, passed in by the caller or taken from the
 * overlay-game selection.
 */
#include "lib/commands/answers.h"
#include "lib/widgets/widget_registration.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/widgets/widget_commands.h"
#include "overlay_games/overlay_game_state.h"

namespace velorin {
// The selection is asked again at each command, not once here, so the answer follows whatever the
// test says at that moment.
void register_widget_commands(Dispatcher& dispatcher) {
  register_widget_commands(dispatcher, [](const std::string& widget) { return overlay_games::overlay_game_supports_widget(widget); });
}

void register_widget_commands(Dispatcher& dispatcher, WidgetSupportTest supports_test) {
  // The handlers stay in use after this function returns, so they hold the test by shared
  // ownership; const, because more than one handler calls the same object.
  const auto supports = std::make_shared<const WidgetSupportTest>(std::move(supports_test));

  // Visibility.
  dispatcher.attach("toggle_widget", [supports](const CommandArguments& call) {
    return boolean_or_failure(toggle_widget(call.app(), call.text("widget"), *supports));
  });
  dispatcher.attach("set_widget_visible", [supports](const CommandArguments& call) {
    return boolean_or_failure(set_widget_visible(call.app(), call.text("widget"), call.boolean("visible"), *supports));
  });
  dispatcher.attach("set_overlay_visible", [](const CommandArguments& call) {
    return boolean_or_failure(set_overlay_visible(call.app(), call.boolean("visible")));
  });
  // Hiding everything skips windows that fail, so there is no failure to pass on and the answer is
  // null.
  dispatcher.attach("hide_all_widgets", [](const CommandArguments& call) -> base::Result<Json> {
    hide_all_widgets(call.app());
    return Json(nullptr);
  });

  // Size, scale, position, drag and click-through.
  // The size commands answer once the window has a place: a window the window manager has not put on
  // screen yet is resized when it is there, and nothing waits for that meanwhile.
  const auto answer_null = [](desktop::Responder answer) {
    // Adapts a responder to the callback when_widget_placed expects. The responder is captured by
    // value because the outcome may arrive after the handler has returned.
    return [answer = std::move(answer)](base::Status outcome) { answer(null_or_failure(outcome)); };
  };
  dispatcher.attach_deferred("set_widget_size", [answer_null](const CommandArguments& call, desktop::Responder answer) {
    // All arguments are copied into locals first: the work below may run later, when the borrowed
    // `call` can no longer be relied on. The [=] capture then copies the locals.
    const auto app = call.app();
    const std::string widget = call.text("widget");
    const std::uint32_t width = call.uint32("width"), height = call.uint32("height");
    when_widget_placed(app, widget, [=] { return set_widget_size(app, widget, width, height); }, answer_null(answer));
  });
  dispatcher.attach_deferred("set_widget_scale", [answer_null](const CommandArguments& call, desktop::Responder answer) {
    const auto app = call.app();
    const std::string widget = call.text("widget");
    const std::uint32_t width = call.uint32("baseWidth"), height = call.uint32("baseHeight");
    const double scale = call.float64("scale");
    when_widget_placed(app, widget, [=] { return apply_widget_scale(app, widget, width, height, scale); },
                       answer_null(answer));
  });
  dispatcher.attach_deferred("set_inputs_scale", [answer_null](const CommandArguments& call, desktop::Responder answer) {
    const auto app = call.app();
    const std::uint32_t width = call.uint32("baseWidth"), height = call.uint32("baseHeight");
    const double scale = call.float64("scale");
    // This command carries no widget argument, so the wait is tied to the fixed id "inputs".
    when_widget_placed(app, "inputs", [=] { return set_inputs_scale(app, width, height, scale); }, answer_null(answer));
  });
  dispatcher.attach("get_widget_position", [](const CommandArguments& call) -> base::Result<Json> {
    auto position = get_widget_position(call.app(), call.text("widget"));
    if (!position) return base::fail(position.error());
    // A two-element array, x before y. Values may be negative, as for a monitor to the left of or
    // above the origin: [-300, 40].
    return Json::array({position->x, position->y});
  });
  dispatcher.attach("set_widget_position", [](const CommandArguments& call) {
    // Coordinates are read as signed numbers, unlike the sizes above, which are unsigned.
    return null_or_failure(set_widget_position(call.app(), call.text("widget"), call.int32("x"), call.int32("y")));
  });
  dispatcher.attach("set_overlay_position", [](const CommandArguments& call) {
    return null_or_failure(set_overlay_position(call.app(), call.int32("x"), call.int32("y")));
  });
  dispatcher.attach("start_widget_drag", [](const CommandArguments& call) {
    // The answer tells only whether the drag began; the final place follows with
    // WIDGET_DROPPED_EVENT.
    return null_or_failure(start_widget_drag(call.app(), call.text("widget")));
  });
  dispatcher.attach("set_widget_clickthrough", [](const CommandArguments& call) {
    return boolean_or_failure(set_widget_clickthrough(call.app(), call.text("widget"), call.boolean("enabled")));
  });
  dispatcher.attach("set_overlay_clickthrough", [](const CommandArguments& call) {
    return boolean_or_failure(set_overlay_clickthrough(call.app(), call.boolean("enabled")));
  });
}

}  // namespace velorin
