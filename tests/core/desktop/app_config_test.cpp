/*
 * Holds the static description of the application to fixed values: the window table, the product
 * identity and the package data. The table checks rely on its order, with the main window first
 * and widgets in the rows after it. The last test turns to the fake desktop built from the same
 * table, whose recorded calls and injected failures other tests can build on.
 */
#include <gtest/gtest.h>

#include <set>

#include "desktop/app_config.h"
#include "support/fake_desktop.h"

namespace velorin::desktop {
namespace {

TEST(WindowTable, RowsInOrderWithTheirPagesTitlesAndSizes) {
  const auto& table = window_table();
  ASSERT_EQ(table.size(), 21u);
  struct Row {
    const char* label;
    const char* title;
    int width, height;
  };
  // A sample of the 21 rows, not the whole table; the size, order and uniqueness checks below
  // cover the rest.
  const Row expected[] = {{"main", "Velorin by Quendarix", 1440, 900},  {"overlay", "Velorin Overlay", 360, 220},
                          {"overlay-relative", "Velorin Widget", 348, 288}, {"overlay-radar", "Velorin Widget", 260, 95},
                          {"overlay-standings", "Velorin Standings", 456, 404},
                          {"overlay-garage", "Velorin Garage Cover", 518, 285}};
  for (const auto& row : expected) {
    // The null check has to stop the test, since the lines after it dereference the pointer.
    const WindowSpec* spec = find_window_spec(row.label);
    ASSERT_NE(spec, nullptr) << row.label;
    EXPECT_EQ(spec->title, row.title);
    EXPECT_EQ(spec->width, row.width);
    EXPECT_EQ(spec->height, row.height);
    // The page name follows from the label: overlay-radar loads overlay-radar.html, and main alone
    // breaks the pattern with index.html. Wrapping the literal in std::string makes this a
    // comparison of text, not of pointers.
    EXPECT_EQ(spec->url, row.label == std::string("main") ? "index.html" : std::string(row.label) + ".html");
  }
  EXPECT_EQ(table.front().label, "main");
  EXPECT_EQ(table.back().label, "overlay-garage");
  // A set drops duplicates, so 21 entries mean that no two windows share a label.
  std::set<std::string> labels;
  for (const auto& spec : table) labels.insert(spec.label);
  EXPECT_EQ(labels.size(), 21u);
  // Labels are matched with their case, so Main does not find main.
  EXPECT_EQ(find_window_spec("Main"), nullptr);
  EXPECT_EQ(find_window_spec("overlay-session"), nullptr);
}

TEST(WindowTable, MainAndWidgetFlags) {
  const auto& table = window_table();
  const WindowSpec& main = table.front();
  EXPECT_TRUE(main.visible && main.center && main.decorations && main.resizable && main.shadow);
  // The flags are joined with or, so a single one that is set fails the check.
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar || main.show_without_activation ||
               main.load_at_first_show);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 620);
  // Starts at 1 to skip the main window, whose flags are nearly the reverse of a widget's.
  for (std::size_t i = 1; i < table.size(); ++i) {
    const WindowSpec& widget = table[i];
    SCOPED_TRACE(widget.label);
    EXPECT_FALSE(widget.visible || widget.decorations || widget.resizable || widget.shadow || widget.center);
    EXPECT_TRUE(widget.transparent && widget.always_on_top && widget.skip_taskbar && widget.show_without_activation);
    // Checks the flag twice, in the table row and in the options built from it, so a conversion
    // that drops it is noticed.
    EXPECT_TRUE(widget.load_at_first_show && build_options_for(widget).load_at_first_show);
    EXPECT_FALSE(widget.min_width || widget.max_width || widget.x || widget.y);
  }
  for (const auto& spec : table) EXPECT_FALSE(spec.zoom_hotkeys_enabled);
}

TEST(ApplicationDescription, IdentityAndPackage) {
  auto description = application_description();
  EXPECT_EQ(description.identity.product_name, "Velorin");
  EXPECT_EQ(description.identity.version, "2.4.16");
  // The literal above and the build's version macro must agree; a version change has to touch
  // both.
  EXPECT_EQ(description.identity.version, VELORIN_VERSION);
  EXPECT_EQ(description.identity.identifier, "com.quendarix.velorin");
  EXPECT_EQ(description.frontend_folder, "../desktop-ui");
  EXPECT_EQ(description.installer_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_FALSE(description.content_security_policy);
  auto package = package_description();
  EXPECT_EQ(package.description, "Velorin by Quendarix - iRacing zodo zevodevo assistant");
  EXPECT_EQ(package.package_name, "velorin");
  EXPECT_EQ(package.authors, "Quendarix");
}

TEST(FakeDesktop, RecordsOperationsAndInjectsFailures) {
  auto app = testing::FakeApp::with_window_table();
  ASSERT_EQ(app->windows().size(), 21u);
  auto fuel = app->fake_window("overlay-fuel");
  ASSERT_TRUE(fuel);
  EXPECT_FALSE(fuel->state().visible);
  // Goes through the general window interface, while fuel is the fake's own handle; both act on
  // the same window state.
  EXPECT_TRUE(app->window("overlay-fuel")->show().ok());
  EXPECT_TRUE(fuel->state().visible);
  EXPECT_FALSE(fuel->state().focused);  // widgets show without activation
  // The failure is armed by operation name, and its text comes back unchanged as the error.
  fuel->fail("set_size", "boom");
  auto refused = app->window("overlay-fuel")->set_size({10, 20});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "boom");
  // The refused set_size is in the record too, because calls are logged whether or not they
  // succeed. The failed call still shows the size asked for.
  EXPECT_EQ(fuel->calls(), (std::vector<std::string>{"show", "set_size 10x20"}));
  EXPECT_TRUE(app->emit_to("main", "telemetry", {{"speed", 1}}).ok());
  // Waits for one event, for at most 10 ms, before front() reads the list, which would be
  // undefined on an empty one.
  ASSERT_TRUE(app->wait_for_events(1, std::chrono::milliseconds(10)));
  EXPECT_EQ(app->events().front().target, "main");
}

}  // namespace
}  // namespace velorin::desktop
