#pragma once
// Attaches the bodies of the widget-window commands (visibility, size, scale, position, drag and
// click-through) to the dispatcher. Start-up calls it once, before the event loop runs.

#include "lib/commands/dispatcher.h"
#include "lib/widgets/widget_windows.h"

namespace velorin {

// `supports` is the selected overlay game's widget test; the program passes overlay_game_supports_widget.
void register_widget_commands(Dispatcher& dispatcher, WidgetSupportTest supports);
void register_widget_commands(Dispatcher& dispatcher);

}  // namespace velorin
