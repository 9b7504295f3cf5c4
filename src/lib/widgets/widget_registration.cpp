#include "lib/commands/answers.h"
#include "lib/widgets/widget_registration.h"

#include <memory>
#include <utility>

#include "lib/widgets/widget_commands.h"
#include "overlay_games/overlay_game_state.h"

namespace velorin {
void register_widget_commands(Dispatcher& dispatcher) {
  register_widget_commands(dispatcher, [](const std::string& widget) { return overlay_games::overlay_game_supports_widget(widget); });
}

void register_widget_commands(Dispatcher& dispatcher, WidgetSupportTest supports_test) {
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
  dispatcher.attach("hide_all_widgets", [](const CommandArguments& call) -> base::Result<Json> {
    hide_all_widgets(call.app());
    return Json(nullptr);
  });

  // Size, scale, position, drag and click-through.
  dispatcher.attach("set_widget_size", [](const CommandArguments& call) {
    return null_or_failure(
        set_widget_size(call.app(), call.text("widget"), call.uint32("width"), call.uint32("height")));
  });
  dispatcher.attach("set_widget_scale", [](const CommandArguments& call) {
    return null_or_failure(apply_widget_scale(call.app(), call.text("widget"), call.uint32("baseWidth"),
                                              call.uint32("baseHeight"), call.float64("scale")));
  });
  dispatcher.attach("set_inputs_scale", [](const CommandArguments& call) {
    return null_or_failure(
        set_inputs_scale(call.app(), call.uint32("baseWidth"), call.uint32("baseHeight"), call.float64("scale")));
  });
  dispatcher.attach("get_widget_position", [](const CommandArguments& call) -> base::Result<Json> {
    auto position = get_widget_position(call.app(), call.text("widget"));
    if (!position) return base::fail(position.error());
    return Json::array({position->x, position->y});
  });
  dispatcher.attach("set_widget_position", [](const CommandArguments& call) {
    return null_or_failure(set_widget_position(call.app(), call.text("widget"), call.int32("x"), call.int32("y")));
  });
  dispatcher.attach("set_overlay_position", [](const CommandArguments& call) {
    return null_or_failure(set_overlay_position(call.app(), call.int32("x"), call.int32("y")));
  });
  dispatcher.attach("start_widget_drag", [](const CommandArguments& call) {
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
