/*
 * Parses written key combinations and prints the result back, which ties each accepted spelling to
 * one canonical text: modifiers in a fixed order, aliases resolved, case and spaces evened out.
 * Refused texts must come back quoted in the error.
 */
#include <gtest/gtest.h>

#include "desktop/accelerator.h"

namespace velorin::desktop {
namespace {

TEST(Accelerator, RecorderTextsParseToTheirCanonicalForm) {
  // A plus sign is both separator and key: in Ctrl++ the last one is the key, and a lone + is a
  // key without modifiers.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ctrl+Shift+K", "Ctrl+Shift+K"},   {"Alt+F9", "Alt+F9"},          {"shift+ctrl+k", "Ctrl+Shift+K"},
      {"CommandOrControl+1", "Ctrl+1"},   {"Meta+Space", "Meta+Space"},  {"Super+arrowup", "Meta+ArrowUp"},
      {"NumpadAdd", "NumpadAdd"},         {"Ctrl+F24", "Ctrl+F24"},      {"Ctrl + Alt + Delete", "Ctrl+Alt+Delete"},
      {"Ctrl+-", "Ctrl+-"},               {"Ctrl++", "Ctrl++"},          {"+", "+"},
      {"Ctrl+/", "Ctrl+/"},
  };
  for (const auto& [text, canonical] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(accelerator_text(*parsed), canonical) << text;
  }
}

TEST(Accelerator, MalformedTextsAreRefusedWithTheirText) {
  // Ctrl+Shift has no key, Ctrl+K+L has two, and F0 and F25 lie outside the accepted function
  // keys.
  for (const std::string text : {"", "Ctrl+", "Ctrl+Shift", "Hyper+K", "Ctrl+F25", "Ctrl+F0", "Ctrl+CapsLock",
                                 "Ctrl+K+L", "Ctrl++K"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().find("\"" + text + "\""), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace velorin::desktop
