/*
 * Pins down how text is cut, cleaned and checked, with limits counted in Unicode scalar values
 * rather than bytes. One case table drives sanitizing and truncating with the same input and
 * limit, so that the order of filtering and counting shows in the difference. Later tests cover
 * malformed UTF-8, the JSON depth count and, off Windows, agreement with ICU.
 */
#include <gtest/gtest.h>

#include "base/text.h"

#ifndef _WIN32
#include <unicode/uchar.h>
#endif

namespace velorin {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::size_t max;
  std::string sanitized;
  std::string truncated;
};

TEST(TextHelpers, SanitizeAndTruncateCountScalarValues) {
  const std::string emoji = "\xF0\x9F\x8F\x81";  // U+1F3C1, outside the BMP
  const std::string combining = "e\xCC\x81";      // e + U+0301
  const std::string nbsp = "\xC2\xA0", zwsp = "\xE2\x80\x8B", nel = "\xC2\x85", apc = "\xC2\x9F";
  // In the first row three controls precede abc and the limit is 2: sanitizing removes them and
  // keeps ab, while truncating keeps the first two controls. Literals are split after a hex escape
  // because the escape would swallow a following letter such as a or b, and the input holding a
  // NUL carries an explicit length.
  const std::vector<TextCase> cases = {
      {"controls first do not count", "\x01\x02\x03" "abc", 2, "ab", std::string("\x01\x02", 2)},
      {"tab and line break join words", "Max\tVer\nstappen", 100, "MaxVerstappen", "Max\tVer\nstappen"},
      {"no-break space is kept", "Max" + nbsp + "V", 100, "Max" + nbsp + "V", "Max" + nbsp + "V"},
      {"C1 controls go, format chars stay", "a" + nel + apc + nbsp + zwsp + "b", 100, "a" + nbsp + zwsp + "b",
       "a" + nel + apc + nbsp + zwsp + "b"},
      {"emoji counts as one", emoji + "abc", 3, emoji + "ab", emoji + "ab"},
      {"combining mark counts apart", combining, 1, "e", "e"},
      {"empty text", "", 5, "", ""},
      {"maximum zero", "abc", 0, "", ""},
      {"DEL and NUL removed", std::string("a\x7f" "b\0c", 5), 10, "abc", std::string("a\x7f" "b\0c", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::sanitize_text(c.input, c.max), c.sanitized) << c.name;
    EXPECT_EQ(base::truncate_chars(c.input, c.max), c.truncated) << c.name;
  }
}

TEST(TextHelpers, StripControlCharsHasNoLimit) {
  EXPECT_EQ(base::strip_control_chars("\r\n\t\x1f"), "");
  EXPECT_EQ(base::strip_control_chars(std::string(10000, 'x') + "\n"), std::string(10000, 'x'));
  EXPECT_EQ(base::strip_control_chars(""), "");
}

TEST(TextHelpers, InvalidUtf8BecomesReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_FALSE(base::is_valid_utf8("\xff"));
  EXPECT_FALSE(base::is_valid_utf8("\xC0\x80"));          // overlong NUL
  EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_TRUE(base::is_valid_utf8(replacement + "ok"));
  EXPECT_EQ(base::truncate_chars("a\xff" "b", 10), "a" + replacement + "b");
  // Two bytes of a three-byte sequence give two replacement characters, one for each byte.
  EXPECT_EQ(base::sanitize_text("\xE2\x82", 10), replacement + replacement);  // cut sequence
  EXPECT_TRUE(base::is_valid_utf8(base::truncate_chars("\xF0\x9F\x8F", 10)));
  // The bad byte counts as one character: a, the replacement and the emoji make 3.
  EXPECT_EQ(base::count_chars("a\xff" "\xF0\x9F\x8F\x81"), 3u);
}

// The depth count that guards every parse of outside JSON: strings and escapes are skipped, and closers
// that come before their openers never make room for deeper nesting.
TEST(TextHelpers, JsonNestingIsCountedOutsideStrings) {
  const struct {
    const char* name;
    std::string text;
    bool within_three;
  } cases[] = {
      {"three levels", "[{\"a\":[1]}]", true},
      {"four levels", "[[[[]]]]", false},
      {"brackets inside a text", "[\"[[[[\\\"[[[[\"]", true},
      {"stray closers first", std::string(1000, ']') + "[[[[" + "]]]]", false},
      {"a million openers", std::string(1'000'000, '['), false},
      {"nothing nested", "12", true},
  };
  // The limit is 3. On the stray-closer row a depth allowed to go negative would end at -996 after
  // the four openers and pass.
  for (const auto& c : cases) EXPECT_EQ(base::json_nesting_within(c.text, 3), c.within_three) << c.name;
}

#ifndef _WIN32
// The Windows core has no ICU; its White_Space table must answer as ICU does for every code point.
TEST(TextHelpers, WhiteSpaceIsIcusWhiteSpace) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Stops at the first mismatch instead of reporting up to a million more; the cast makes the
    // code point print as a hex number.
    ASSERT_EQ(base::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) << std::hex << static_cast<std::uint32_t>(c);
  }
}
#endif

}  // namespace
}  // namespace velorin
