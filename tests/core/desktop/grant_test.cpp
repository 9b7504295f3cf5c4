/*
 * Checks who may call which command. One built-in grant lists the framework commands with the
 * windows and origin allowed to use them, and admission turns a command, a window label and an
 * origin into one of three routes: framework, own or refused. The tests compare the grant's
 * content with the window table, walk through single decisions, and then use a small grant built
 * by hand for patterns, remote entries and denials that the built-in one lacks.
 */
#include <gtest/gtest.h>

#include <set>

#include "desktop/app_config.h"
#include "desktop/grant.h"

namespace velorin::desktop {
namespace {

// Filled once at start-up from the window table, so a new widget there joins the tests below and
// must be covered by the grant.
const std::vector<std::string> WIDGET_LABELS = [] {
  std::vector<std::string> labels;
  for (const auto& spec : window_table()) {
    if (spec.label != "main") labels.push_back(spec.label);
  }
  return labels;
}();

// Twenty widgets, main and three more labels that have no row in the window table make 24.
std::vector<std::string> all_24_labels() {
  std::vector<std::string> labels = WIDGET_LABELS;
  for (const char* label : {"main", "iracing-ownership", "iracing-raceguide", "raceguide-public"}) labels.push_back(label);
  return labels;
}

TEST(Grant, ContentOfTheOneGrant) {
  const Grant& grant = main_capability();
  EXPECT_EQ(grant.allowed_commands.size(), 97u);
  EXPECT_TRUE(grant.denied_commands.empty());
  std::map<std::string, int> per_module;
  for (const auto& [name, entries] : grant.allowed_commands) {
    // Has to stop the test on failure, since the cut below assumes that the name begins with these
    // eight characters.
    ASSERT_TRUE(name.starts_with("desktop:")) << name;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].execution_context, PageOrigin::local);
    EXPECT_EQ(entries[0].window_patterns.size(), 24u);
    EXPECT_TRUE(std::is_sorted(entries[0].window_patterns.begin(), entries[0].window_patterns.end()));
    EXPECT_TRUE(entries[0].webview_patterns.empty());
    // Takes the part between the prefix and the bar: in desktop:window|is_visible the bar is at
    // 14, so 14 - 8 = 6 characters from position 8 give window.
    per_module[name.substr(8, name.find('|') - 8)]++;
  }
  // The counts add up to the 97 commands checked above, so a command moved between modules shows
  // here even when the total stays the same.
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},     {"image", 5},  {"menu", 22},
                                               {"path", 8},  {"resources", 1}, {"tray", 12},  {"webview", 4},
                                               {"window", 28}, {"global-shortcut", 5}};
  EXPECT_EQ(per_module, expected);
  // The grant's labels cover the window table.
  const auto& patterns = grant.allowed_commands.begin()->second[0].window_patterns;
  // One entry's patterns serve as the sample. This holds as a plain lookup because the labels are
  // listed literally, without wildcards.
  std::set<std::string> labels(patterns.begin(), patterns.end());
  for (const auto& spec : window_table()) EXPECT_TRUE(labels.count(spec.label)) << spec.label;
}

TEST(Grant, AdmittedAndRefusedCalls) {
  const Grant& grant = main_capability();
  struct Case {
    const char* command;
    const char* label;
    PageOrigin origin;
    CommandRoute route;
  };
  // Framework commands need a listed label and a local origin, so iracing-track-layout and Main
  // are refused. Own commands skip the label: any local window gets through, even for
  // no_such_command, whose absence is left to the dispatcher. desktop:channel|fetch is admitted
  // from everywhere, with an empty label too.
  const Case cases[] = {
      {"desktop:event|listen", "main", PageOrigin::local, CommandRoute::framework},
      {"desktop:global-shortcut|unregister_all", "main", PageOrigin::local, CommandRoute::framework},
      {"desktop:global-shortcut|unregister_all", "overlay-fuel", PageOrigin::local, CommandRoute::framework},
      {"desktop:window|start_dragging", "main", PageOrigin::local, CommandRoute::refused},
      {"desktop:window|start_dragging", "overlay-gear", PageOrigin::local, CommandRoute::refused},
      {"desktop:dialog|message", "main", PageOrigin::local, CommandRoute::refused},
      {"desktop:notification|notify", "main", PageOrigin::local, CommandRoute::refused},
      {"desktop:window|set_size", "main", PageOrigin::local, CommandRoute::refused},
      {"desktop:event|listen", "iracing-track-layout", PageOrigin::local, CommandRoute::refused},
      {"desktop:event|listen", "Main", PageOrigin::local, CommandRoute::refused},
      {"desktop:event|listen", "main", PageOrigin::remote, CommandRoute::refused},
      {"desktop:event|listen", "iracing-raceguide", PageOrigin::remote, CommandRoute::refused},
      {"desktop:app|unknown_thing", "main", PageOrigin::local, CommandRoute::refused},
      {"set_widget_visible", "main", PageOrigin::local, CommandRoute::own},
      {"set_widget_visible", "iracing-track-layout", PageOrigin::local, CommandRoute::own},
      {"set_widget_visible", "any-later-window", PageOrigin::local, CommandRoute::own},
      {"no_such_command", "main", PageOrigin::local, CommandRoute::own},
      {"get_log_path", "iracing-ownership", PageOrigin::remote, CommandRoute::refused},
      {"desktop:channel|fetch", "main", PageOrigin::local, CommandRoute::framework},
      {"desktop:channel|fetch", "iracing-track-layout", PageOrigin::remote, CommandRoute::framework},
      {"desktop:channel|fetch", "", PageOrigin::remote, CommandRoute::framework},
  };
  for (const auto& c : cases) {
    Admission admission = admit_command(grant, c.command, c.label, c.origin);
    EXPECT_EQ(admission.route, c.route) << c.command << " from " << c.label;
    // The refusal text is checked for refused calls only.
    if (c.route == CommandRoute::refused) {
      EXPECT_EQ(admission.refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// The remote half repeats each call with nothing but the origin changed, which shows that a listed
// label does not help a remote page.
TEST(Grant, QueriesInAllTwentyFourWindows) {
  for (const auto& label : all_24_labels()) {
    for (const char* command : {"desktop:window|is_visible", "desktop:app|version"}) {
      EXPECT_EQ(admit_command(main_capability(), command, label, PageOrigin::local).route, CommandRoute::framework)
          << command << " from " << label;
      EXPECT_EQ(admit_command(main_capability(), command, label, PageOrigin::remote).route, CommandRoute::refused);
    }
  }
}

TEST(Grant, WindowPatternsAndOtherEntries) {
  EXPECT_TRUE(glob_matches("overlay-*", "overlay-fuel"));
  // A star also matches nothing at all, here the empty label.
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("over?ay", "overlay"));
  // The first star takes XX and the second YY; without the final c the same pattern fails in the
  // next line.
  EXPECT_TRUE(glob_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_matches("a*b*c", "aXXbYY"));
  // The pattern must cover the whole label, so neither a longer nor a shorter text matches.
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_FALSE(glob_matches("main", "mai"));

  Grant grant;
  // An entry for remote pages whose label begins with member-, a combination absent from the
  // built-in grant.
  GrantEntry remote_entry{PageOrigin::remote, {"member-*"}, {}};
  grant.allowed_commands["desktop:app|version"] = {remote_entry};
  grant.allowed_commands["listed_own"] = {remote_entry};
  // The blocked label also matches member-* in the allowed list, so this entry takes effect only
  // if denials outrank permissions.
  grant.denied_commands["desktop:app|version"] = {GrantEntry{PageOrigin::remote, {"member-blocked"}, {}}};
  EXPECT_EQ(admit_command(grant, "desktop:app|version", "member-site", PageOrigin::remote).route, CommandRoute::framework);
  EXPECT_EQ(admit_command(grant, "desktop:app|version", "member-blocked", PageOrigin::remote).route, CommandRoute::refused);
  // A remote entry does not extend to local pages: the same command and label are refused when
  // only the origin differs.
  EXPECT_EQ(admit_command(grant, "desktop:app|version", "member-site", PageOrigin::local).route, CommandRoute::refused);
  // An own command that the grant lists can be called from a remote page, yet it still goes to the
  // dispatcher and not to the framework.
  EXPECT_EQ(admit_command(grant, "listed_own", "member-site", PageOrigin::remote).route, CommandRoute::own);
}

}  // namespace
}  // namespace velorin::desktop
