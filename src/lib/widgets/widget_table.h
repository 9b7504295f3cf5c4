#pragma once
// The twenty widgets in one table: the id a page sends, the label of the widget's window, and the
// telemetry groups whose deliveries the window receives. Every list of widget labels in the program
// (the window labels, the id lookup, the telemetry groups) is drawn from this table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velorin {

struct WidgetTableRow {
  std::string_view id;     // the `widget` argument of the widget commands
  std::string_view label;  // the window label (and page <label>.html)
  // Places in the three ordered label groups of the telemetry threads, from 1; 0 when not a member.
  std::uint8_t instant_place = 0;
  std::uint8_t relative_place = 0;
  std::uint8_t detail_place = 0;
};

// In window-table order.
inline constexpr std::array<WidgetTableRow, 20> WIDGET_TABLE = {{
    {"overlay", "overlay", 0, 0, 1},
    {"relative", "overlay-relative", 0, 1, 0},
    {"fuel", "overlay-fuel", 0, 0, 2},
    {"delta", "overlay-delta", 5, 0, 0},
    {"radar", "overlay-radar", 7, 0, 0},
    {"inputs", "overlay-inputs", 1, 0, 0},
    {"gear", "overlay-gear", 2, 0, 0},
    {"laptimes", "overlay-laptimes", 0, 0, 3},
    {"speed", "overlay-speed", 4, 0, 0},
    {"standings", "overlay-standings", 0, 0, 0},
    {"trackmap", "overlay-trackmap", 0, 0, 0},
    {"tyres", "overlay-tyres", 0, 0, 4},
    {"flags", "overlay-flags", 8, 0, 5},
    {"pit", "overlay-pit", 9, 0, 6},
    {"dash", "overlay-dash", 3, 0, 0},
    {"weather", "overlay-weather", 0, 0, 0},
    {"gforce", "overlay-gforce", 6, 0, 0},
    {"traffic", "overlay-traffic", 10, 2, 0},
    {"pace", "overlay-pace", 11, 0, 7},
    {"garage", "overlay-garage", 12, 0, 8},
}};

// The session widget answers to a second id besides its label's own.
inline constexpr std::string_view SESSION_WIDGET_ID = "session";

namespace widget_table_detail {

template <std::size_t N>
constexpr std::array<std::string_view, N> labels_by_place(std::uint8_t WidgetTableRow::*place) {
  std::array<std::string_view, N> labels{};
  for (const auto& row : WIDGET_TABLE) {
    if (row.*place == 0) continue;
    if (row.*place > N || !labels[row.*place - 1].empty()) throw "a group place is out of range or taken twice";
    labels[row.*place - 1] = row.label;
  }
  for (const auto label : labels) {
    if (label.empty()) throw "a group place is empty";
  }
  return labels;
}

constexpr std::array<std::string_view, WIDGET_TABLE.size()> all_labels() {
  std::array<std::string_view, WIDGET_TABLE.size()> labels{};
  for (std::size_t i = 0; i < WIDGET_TABLE.size(); ++i) labels[i] = WIDGET_TABLE[i].label;
  return labels;
}

}  // namespace widget_table_detail

// The label of a widget id of the table; a compile error for an id the table does not hold.
consteval std::string_view widget_label_of(std::string_view id) {
  for (const auto& row : WIDGET_TABLE) {
    if (row.id == id) return row.label;
  }
  throw "not a widget id";
}

// The labels of the widget windows in window-table order.
inline constexpr auto WIDGET_WINDOW_LABELS = widget_table_detail::all_labels();

// The telemetry threads' label groups, each in its own delivery order.
inline constexpr auto INSTANT_WIDGET_LABELS = widget_table_detail::labels_by_place<12>(&WidgetTableRow::instant_place);
inline constexpr auto RELATIVE_WIDGET_LABELS = widget_table_detail::labels_by_place<2>(&WidgetTableRow::relative_place);
inline constexpr auto DETAIL_WIDGET_LABELS = widget_table_detail::labels_by_place<8>(&WidgetTableRow::detail_place);

}  // namespace velorin
