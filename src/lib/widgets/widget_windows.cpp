/*
 * Resolves widget ids to windows, shows and hides those windows, and keeps the shared set of
 * labels that other threads copy. toggle_widget and set_widget_visible go from id to label to
 * window, then through show_widget_window or hide_widget_window; set_overlay_visible and
 * hide_all_widgets start from known labels. The order of steps is part of the contract: a label is
 * added only after a successful show, and removed before the hide is tried. The set is changed and
 * copied here only inside try_with of its Guarded.
 */
#include "lib/widgets/widget_windows.h"

#include <utility>

namespace velorin {
namespace {

constexpr std::string_view OVERLAY_UNAVAILABLE_FOR_GAME = "Overlay unavailable for this game";

// An empty std::function throws when called, so a missing test is caught first and counts as
// support for every widget.
bool supported(const WidgetSupportTest& supports, const std::string& widget) { return !supports || supports(widget); }

}  // namespace

// C++ initialises a function-local static once even when several threads arrive together, so the
// first caller may be on any thread.
base::Guarded<WidgetLabelSet>& visible_widgets() {
  // Never destroyed: the telemetry threads may still copy it while the process ends.
  static auto* labels = new base::Guarded<WidgetLabelSet>();
  return *labels;
}

base::Result<std::string> widget_window_label(std::string_view widget) {
  // The table has no row with this id, so the alias must be handled before the search.
  if (widget == SESSION_WIDGET_ID) return std::string(SESSION_WIDGET_LABEL);
  for (const auto& row : WIDGET_TABLE) {
    if (row.id == widget) return std::string(row.label);
  }
  return base::fail("Unknown overlay widget: " + std::string(widget));
}

base::Result<desktop::WindowHandle> widget_window(const desktop::AppHandle& app, const std::string& widget) {
  auto label = widget_window_label(widget);
  if (!label) return base::fail(label.error());
  // A null app handle ends in the same failure as a missing window.
  desktop::WindowHandle window = app ? app->window(*label) : nullptr;
  if (!window) return base::fail(widget + " widget is unavailable");
  return window;
}

base::Result<desktop::WindowHandle> overlay_window(const desktop::AppHandle& app) {
  desktop::WindowHandle window = app ? app->window(std::string(SESSION_WIDGET_LABEL)) : nullptr;
  if (!window) return base::fail("Overlay window is unavailable");
  return window;
}

void record_widget_visibility(const std::string& label, bool visible) {
  (void)visible_widgets().try_with([&](WidgetLabelSet& labels) {
    // Both branches can be repeated without harm: a set holds a label once, and erasing an absent
    // one does nothing.
    if (visible) {
      labels.insert(label);
    } else {
      labels.erase(label);
    }
  });
}

WidgetLabelSet clone_visible_widgets() {
  WidgetLabelSet copy;
  (void)visible_widgets().try_with([&](WidgetLabelSet& labels) { copy = labels; });
  return copy;
}

base::Status show_widget_window(desktop::Window& window) {
  (void)window.set_always_on_top(true);
  (void)window.eval(std::string(WIDGET_VISIBLE_SCRIPT));
  // Failures of the two steps above are ignored; only this one ends the call, and it leaves the
  // set as it was.
  if (auto shown = window.show(); !shown) return shown;
  record_widget_visibility(window.label(), true);
  return base::done();
}

base::Status hide_widget_window(desktop::Window& window) {
  // Threads that copy the set stop counting the widget before its window is touched, even if the
  // hide then fails.
  record_widget_visibility(window.label(), false);
  (void)window.eval(std::string(WIDGET_HIDDEN_SCRIPT));
  return window.hide();
}

base::Result<bool> toggle_widget(const desktop::AppHandle& app, const std::string& widget, const WidgetSupportTest& supports) {
  if (!supported(supports, widget)) return base::fail(std::string(OVERLAY_UNAVAILABLE_FOR_GAME));
  auto window = widget_window(app, widget);
  if (!window) return base::fail(window.error());
  // The window is asked, not the set, because a window hidden by the close policy keeps its label
  // there; going by the set would hide it a second time instead of showing it.
  auto visible = (*window)->is_visible();
  if (!visible) return base::fail(visible.error());
  if (*visible) {
    if (auto hidden = hide_widget_window(**window); !hidden) return base::fail(hidden.error());
    // This false is the new visibility inside a successful result, not a failure.
    return false;
  }
  if (auto shown = show_widget_window(**window); !shown) return base::fail(shown.error());
  return true;
}

base::Result<bool> set_widget_visible(const desktop::AppHandle& app, const std::string& widget, bool visible,
                                const WidgetSupportTest& supports) {
  // Hiding skips the game test, so a widget still showing after a change of game can be put away
  // here, though toggle_widget would refuse it.
  if (visible && !supported(supports, widget)) return base::fail(std::string(OVERLAY_UNAVAILABLE_FOR_GAME));
  auto window = widget_window(app, widget);
  if (!window) return base::fail(window.error());
  auto outcome = visible ? show_widget_window(**window) : hide_widget_window(**window);
  if (!outcome) return base::fail(outcome.error());
  return visible;
}

base::Result<bool> set_overlay_visible(const desktop::AppHandle& app, bool visible) {
  auto window = overlay_window(app);
  if (!window) return base::fail(window.error());
  const std::string label(SESSION_WIDGET_LABEL);
  if (visible) {
    if (auto shown = (*window)->show(); !shown) return base::fail(shown.error());
    record_widget_visibility(label, true);
  } else {
    record_widget_visibility(label, false);
    if (auto hidden = (*window)->hide(); !hidden) return base::fail(hidden.error());
  }
  return visible;
}

void hide_all_widgets(const desktop::AppHandle& app) {
  for (const auto label_view : WIDGET_WINDOW_LABELS) {
    const std::string label(label_view);
    // Done before the window lookup, so the label goes even when no window exists. The lock is
    // taken anew for each label, so another thread may copy a partly emptied set.
    record_widget_visibility(label, false);
    desktop::WindowHandle window = app ? app->window(label) : nullptr;
    if (!window) continue;
    (void)window->eval(std::string(WIDGET_HIDDEN_SCRIPT));
    (void)window->hide();
  }
}

}  // namespace velorin
