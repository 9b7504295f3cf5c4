/*
 * Checks how session info text becomes a session template and driver rows. A strict YAML reader is
 * tried first; where it fails, or gives no player or no rows, a line-based text reader fills in,
 * and the message tells which way was taken. The two readers convert values by different rules, so
 * several tests put the same kind of input through both. Other tests hold down the limits on
 * nesting, nodes, rows and text length, and the last one covers the cache, which is shared state
 * and must be cleared before and after use.
 */
#include "irsdk/session_info.h"

#include <cmath>

#include <gtest/gtest.h>

#include "irsdk/session_info_rows.h"
#include "irsdk/session_info_text.h"
#include "support/session_text_fixture.h"
#include "support/test_env.h"

namespace velorin::irsdk {
namespace {

// A failed parse is reported here and then replaced by an empty node, so the calling test goes on
// to its own checks instead of dereferencing a missing tree.
SessionNode load(const std::string& text) {
  auto tree = parse_session_yaml(text);
  EXPECT_TRUE(tree.ok()) << tree.error();
  return tree.ok() ? *tree : SessionNode();
}

std::optional<SessionNode> value_of(const std::string& scalar_text) { return yaml_get(load("v: " + scalar_text), "v"); }

TEST(SessionInfoConversions, TypingRulesPerKind) {
  // One expected column per conversion, with {} for no value. "string" accepts only YAML strings,
  // while "text" also writes numbers out, so 219 has a text but no string.
  struct Case {
    std::string yaml;
    std::optional<std::int64_t> integer;
    std::optional<std::string> string;
    std::optional<std::string> text;
    std::optional<double> number;
    std::optional<bool> flag;
  };
  // Quoting and spelling decide the type. Plain 219.0 is a float, so it has a number but no
  // integer and no flag. Quoted "219" is a string, whose number can be read but which is no
  // integer. 18446744073709551615 does not fit a signed 64-bit integer, so it becomes a double,
  // and the nearest double prints as 18446744073709551616. A number at the start of a string is
  // used and the rest ignored: "5.80 km" gives 5.8, "rpm 7500" gives nothing.
  const std::vector<Case> cases = {
      {"219", 219, {}, "219", 219.0, true},
      {"-3", -3, {}, "-3", -3.0, true},
      {"0", 0, {}, "0", 0.0, false},
      {"219.0", {}, {}, "219", 219.0, {}},
      {"72.5", {}, {}, "72.5", 72.5, {}},
      {"0xffda59", 0xffda59, {}, "16767577", 16767577.0, true},
      {"18446744073709551615", {}, {}, "18446744073709551616", 18446744073709551615.0, {}},
      {"\"219\"", {}, "219", "219", 219.0, {}},
      {"'5.80 km'", {}, "5.80 km", "5.80 km", 5.8, {}},
      {"5.80 km", {}, "5.80 km", "5.80 km", 5.8, {}},
      {"7500 rpm", {}, "7500 rpm", "7500 rpm", 7500.0, {}},
      {"rpm 7500", {}, "rpm 7500", "rpm 7500", {}, {}},
      {"true", {}, {}, {}, {}, true},
      {"\" Yes \"", {}, " Yes ", " Yes ", {}, true},
      {"no", {}, "no", "no", {}, false},
      {"\"1\"", {}, "1", "1", 1.0, true},
      {"~", {}, {}, {}, {}, {}},
      {"", {}, {}, {}, {}, {}},
      {"[1, 2]", {}, {}, {}, {}, {}},
      {"{a: 1}", {}, {}, {}, {}, {}},
      {"!custom 42", 42, {}, "42", 42.0, true},
      {"\"INF\"", {}, "INF", "INF", INFINITY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto v = value_of(c.yaml);
    EXPECT_EQ(yaml_to_i64(v), c.integer);
    EXPECT_EQ(yaml_to_string(v), c.string);
    EXPECT_EQ(yaml_to_text(v), c.text);
    EXPECT_EQ(yaml_to_f64(v), c.number);
    EXPECT_EQ(yaml_to_bool(v), c.flag);
  }
  // Lookups can be chained without checks in between: a missing value converts to nothing, and
  // asking a scalar for a key gives nothing as well.
  EXPECT_FALSE(yaml_to_i64(std::nullopt));
  EXPECT_FALSE(yaml_get(value_of("5"), "v"));
}

TEST(SessionInfoConversions, DecimalFloatSyntax) {
  EXPECT_EQ(parse_decimal_f64("1."), 1.0);
  EXPECT_EQ(parse_decimal_f64(".5"), 0.5);
  EXPECT_EQ(parse_decimal_f64("+2e3"), 2000.0);
  EXPECT_EQ(parse_decimal_f64("-Infinity"), -INFINITY);
  EXPECT_TRUE(std::isnan(*parse_decimal_f64("NaN")));
  // Numbers out of range are still values: too large becomes infinity and too small becomes zero.
  // The zero's sign is not tested, since -0.0 equals 0.0.
  EXPECT_EQ(parse_decimal_f64("1e999"), INFINITY);
  EXPECT_EQ(parse_decimal_f64("-1e-999"), -0.0);
  // The whole text has to be a decimal number with at least one digit. Hex, a decimal comma and an
  // exponent without digits are refused, not read up to the bad character.
  for (const char* bad : {"", ".", "e5", "1e", "0x10", "1.2.3", "nan(1)", "1,5", "--1"}) {
    EXPECT_FALSE(parse_decimal_f64(bad)) << bad;
  }
  // Whole numbers are written without a decimal point and never with an exponent here, so 1e21
  // comes out with all its digits.
  EXPECT_EQ(format_f64_text(72.0), "72");
  EXPECT_EQ(format_f64_text(0.1), "0.1");
  EXPECT_EQ(format_f64_text(1e21), "1000000000000000000000");
}

TEST(SessionInfoConversions, ClassColourFromIntegerKeepsHexForm) {
  // Unquoted colours are integers to YAML. 0x0000ff is just 255, so its text has to be filled up
  // again to six digits. Quoted colours are strings and keep their own letter case.
  EXPECT_EQ(yaml_to_color_text(value_of("0xffda59")), "0xffda59");
  EXPECT_EQ(yaml_to_color_text(value_of("0x0000ff")), "0x0000ff");
  EXPECT_EQ(yaml_to_color_text(value_of("\"0xFFDA59\"")), "0xFFDA59");
  EXPECT_EQ(yaml_to_color_text(value_of("red")), "red");
}

// Most of the entries are near misses. Two drivers with the index "4" as a string and 4.0 as a
// float stand before the one with the integer 4, so a loose comparison would pick the wrong
// player. The session list has a float number, an entry without a type and a number that occurs
// more than once.
const char* const strict_document = R"(---
WeekendInfo:
 TrackName: spa 2024 up
 TrackID: 525
 TrackLength: 5
 TrackPitSpeedLimit: 60.00 kph
 TrackDisplayName: Circuit de Spa-Francorchamps
 TrackConfigName: Grand Prix
 TrackWeatherType: 2
 TrackDirection: 1.0
 SessionType: Offline Testing
 SessionID: 111
 SubSessionID: 0x10
SessionInfo:
 Sessions:
 - SessionNum: 0
   SessionType: Practice
 - SessionNum: 1.0
   SessionType: Qualify
 - SessionNum: 2
 - SessionNum: 2
   SessionType: Race
 - SessionNum: 2
   SessionType: Heat
DriverInfo:
 DriverCarIdx: 4
 DriverCarRedLine: 7500 rpm
 DriverCarSLShiftRPM: 7100.5
 DriverCarFuelMaxLtr: "104"
 DriverCarEstLapTime: fast
 DriverSetupName: baseline.sto
 Drivers:
 - CarIdx: "4"
   UserName: Quoted Index
 - CarIdx: 4.0
   UserName: Float Index
 - CarIdx: 4
   UserName: 12345
   UserID: 98765
   IRating: 1500
   LicString: R 0.01
   CarScreenName: BMW M4 GT3
   CarScreenNameShort: M4 GT3
   CarClassID: 4
...
)";

TEST(SessionTemplate, StrictExtractionFollowsTheTypingRules) {
  SessionTemplate t = build_session_template(load(strict_document), 42);
  EXPECT_TRUE(t.connected);
  EXPECT_STREQ(t.source, "irsdk-shared-memory");
  EXPECT_EQ(t.session_info_update, 42);
  EXPECT_EQ(t.message, SESSION_MESSAGE_CONNECTED);
  EXPECT_EQ(t.track_id, 525);
  EXPECT_EQ(t.track_name, "spa 2024 up");
  EXPECT_EQ(t.track_length, "5");
  EXPECT_EQ(t.track_pit_speed_limit, "60.00 kph");
  EXPECT_EQ(t.track_weather_type, "2");
  EXPECT_EQ(t.track_direction, "1");
  EXPECT_EQ(t.session_type, "Offline Testing");  // no EventType: the weekend's SessionType
  EXPECT_EQ(t.session_id, 111);
  EXPECT_EQ(t.subsession_id, 16);
  // Session 1.0 is dropped because its number is a float, and the first session 2 because it has
  // no type. The other two with number 2 both stay, in document order: repeated numbers are not
  // merged.
  const SessionTypeList expected_types = {{0, "Practice"}, {2, "Race"}, {2, "Heat"}};
  EXPECT_EQ(t.session_types, expected_types);
  ASSERT_TRUE(t.driver);
  const SessionPlayer& p = *t.driver;
  EXPECT_EQ(p.car_idx, 4);
  EXPECT_FALSE(p.user_name);  // a number is no string
  EXPECT_EQ(p.user_id, 98765);
  EXPECT_EQ(p.car_screen_name, "BMW M4 GT3");
  EXPECT_FALSE(p.rating_reliable);  // R 0.01
  // Numeric driver fields accept an integer, a float, a quoted number or a number with a unit.
  // "fast" has no leading number, so the estimated lap time stays empty and does not become zero.
  EXPECT_EQ(p.redline_rpm, 7500.0);
  EXPECT_EQ(p.shift_rpm, 7100.5);
  EXPECT_EQ(p.fuel_max_ltr, 104.0);
  EXPECT_FALSE(p.est_lap_time);
  EXPECT_EQ(p.setup_name, "baseline.sto");
}

TEST(SessionTemplate, PlayerNeedsAMatchingIntegerIndex) {
  // DriverCarIdx missing counts as -1; Drivers empty gives no driver although the numbers exist.
  auto no_index = build_session_template(load("DriverInfo:\n Drivers:\n - CarIdx: 3\n   UserName: A\n"), 1);
  EXPECT_FALSE(no_index.driver);
  auto minus_one = build_session_template(load("DriverInfo:\n Drivers:\n - CarIdx: -1\n   UserName: A\n"), 1);
  ASSERT_TRUE(minus_one.driver);
  EXPECT_EQ(minus_one.driver->car_idx, -1);
  auto empty = build_session_template(load("DriverInfo:\n DriverCarIdx: 0\n DriverCarRedLine: 7000\n Drivers: []\n"), 1);
  EXPECT_FALSE(empty.driver);
  // EventType wins over the weekend's SessionType. The types in the Sessions list are never used
  // in its place, as the next case shows.
  auto event_type = build_session_template(load("WeekendInfo:\n EventType: Race\n SessionType: Practice\n"), 1);
  EXPECT_EQ(event_type.session_type, "Race");
  auto sessions_only = build_session_template(load("SessionInfo:\n Sessions:\n - SessionNum: 0\n   SessionType: Race\n"), 1);
  EXPECT_FALSE(sessions_only.session_type);
  // A list at the top level is valid YAML. Every lookup in it gives nothing, so the result is an
  // empty template and no error.
  auto not_a_map = build_session_template(load("- a\n- b\n"), 1);
  EXPECT_FALSE(not_a_map.track_name);
  EXPECT_TRUE(not_a_map.session_types.empty());
}

TEST(SessionYaml, RejectedAndHostileInputNeverCrash) {
  // A second colon followed by a space is not allowed in a plain YAML value, so a driver name like
  // this makes the whole document fail. The error names the line, which counts from 1.
  auto colon = parse_session_yaml("DriverInfo:\n Drivers:\n - CarIdx: 1\n   UserName: Max: Power\n");
  ASSERT_FALSE(colon.ok());
  EXPECT_NE(colon.error().find("line 4"), std::string::npos) << colon.error();
  EXPECT_FALSE(parse_session_yaml("WeekendInfo:\n\tTrackName: x\n").ok());

  // Three ways to nest deeply: flow brackets, dashes on one line and ever deeper indentation. Each
  // has to end in an error and not use up the stack. The indented text is also about 4.5 MB long,
  // so the test asks only that it is refused and not by which limit.
  std::string brackets(200000, '[');
  auto deep = parse_session_yaml(brackets);
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("nested too deeply"), std::string::npos) << deep.error();
  std::string dashes;
  for (int i = 0; i < 100000; ++i) dashes += "- ";
  EXPECT_FALSE(parse_session_yaml(dashes + "x\n").ok());
  std::string indents;
  for (int i = 0; i < 3000; ++i) indents += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_FALSE(parse_session_yaml(indents).ok());

  std::string noise;
  // A fixed seed makes the same 65536 bytes on every run, so a failure can be repeated. The
  // unsigned multiplication wraps around by design, and the top byte of each step is used.
  std::uint32_t seed = 7;
  for (int i = 0; i < 1 << 16; ++i) {
    seed = seed * 1664525 + 1013904223;
    noise.push_back(static_cast<char>(seed >> 24));
  }
  ParsedSession parsed = parse_session_information(noise, 3);
  EXPECT_FALSE(parsed.session.driver);
}

TEST(SessionYaml, AliasesDocumentsAndLimits) {
  // An alias is the anchored node itself; a scalar fixed as a string by its style stays one.
  auto aliased = load("a: &shared {k: 7}\nb: *shared\nc: |\n  42\nd: ! 42\n\"null\": q\nnull: p\n");
  // The lookup of "k" goes through the alias as if the map stood there itself. The values of "c"
  // and "d" look like numbers, but the block style and the lone "!" tag make them strings, and the
  // block style also keeps the line end.
  EXPECT_EQ(yaml_to_i64(yaml_get(yaml_get(aliased, "b"), "k")), 7);
  EXPECT_EQ(yaml_to_string(yaml_get(aliased, "c")), "42\n");
  EXPECT_EQ(yaml_to_string(yaml_get(aliased, "d")), "42");
  EXPECT_EQ(yaml_to_string(yaml_get(aliased, "null")), "q");  // the plain null key is no scalar
  // A collection that holds an alias of itself would repeat without end.
  auto self = parse_session_yaml("a: &loop [1, *loop]\n");
  ASSERT_FALSE(self.ok());
  EXPECT_NE(self.error().find("inside itself"), std::string::npos) << self.error();

  auto unknown = parse_session_yaml("a: *missing\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("line 1"), std::string::npos) << unknown.error();
  EXPECT_EQ(yaml_to_i64(yaml_get(load("a: 1\n---\na: 2\n"), "a")), 1);  // the first document only
  // Empty text is no error: it parses to a null node.
  EXPECT_TRUE(load("").is_null());

  // Each "0," takes two characters, so the loop ends with more items than the node limit allows.
  // The list is flat, which keeps the nesting limit out of it.
  std::string flat = "[";
  while (flat.size() < SESSION_YAML_MAX_NODES * 2 + 8) flat += "0,";
  auto many = parse_session_yaml(flat + "0]\n");
  ASSERT_FALSE(many.ok());
  EXPECT_NE(many.error().find("too many nodes"), std::string::npos) << many.error();
  // One byte over the limit. The text is nothing but spaces, so its size is the only reason to
  // refuse it.
  auto large = parse_session_yaml(std::string(SESSION_YAML_MAX_BYTES + 1, ' '));
  ASSERT_FALSE(large.ok());
  EXPECT_NE(large.error().find("too large"), std::string::npos);
}

TEST(SessionTextReader, ValueTrimming) {
  struct Case {
    std::string raw;
    std::optional<std::string> value;
  };
  // Blanks around the value go first, then one matching pair of quotes. What was inside the quotes
  // stays as it is: blanks are kept and a backslash before a quote is not resolved. A quote
  // without its partner is part of the value, "#" starts no comment, and an empty value or null in
  // any letter case counts as missing.
  const std::vector<Case> cases = {
      {"  spa  ", "spa"},   {"\"spa\"", "spa"}, {"'spa'", "spa"},  {"\"\"", {}},     {"''", {}},
      {"~", {}},            {"null", {}},       {"NuLl", {}},      {"", {}},         {" \t\r ", {}},
      {"\"a\\\"b\"", "a\\\"b"}, {"\"x", "\"x"}, {"\"", "\""},     {"a # c", "a # c"}, {"\u00a0x\u3000", "x"},
      {"\" padded \"", " padded "},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_session_text_value(c.raw), c.value) << c.raw;
}

TEST(SessionTextReader, FindsTheFirstLineWithAValue) {
  // The text has CRLF line ends, a key that first appears without a value, and a key behind
  // dashes. The line reader skips the empty TrackName and takes the later one.
  const std::string text =
      "WeekendInfo:\r\n TrackName:\r\n TrackName: \"later\"\r\n -- TrackID: 12\r\nDriverInfo:\r\n"
      " Drivers:\r\n - CarIdx: 3\r\n   UserName: A\r\n   UserName: B\r\n SessionType: Practice\r\n"
      " EventType:\r\nLater:\r\n LicString: B 3.00\r\n";
  EXPECT_EQ(find_session_text_value(text, "TrackName"), "later");
  EXPECT_EQ(find_session_text_value(text, "TrackID"), "12");
  EXPECT_EQ(find_session_text_value(text, "CarIdx"), "3");
  // Keys must match in full and in letter case, so "Track" does not find "TrackName".
  EXPECT_EQ(find_session_text_value(text, "trackname"), std::nullopt);
  EXPECT_EQ(find_session_text_value(text, "Track"), std::nullopt);
  auto blocks = parse_session_text_drivers(text);
  ASSERT_EQ(blocks.size(), 1u);
  // Within a driver block the last line with a key wins, the opposite of the search over the whole
  // text, which takes the first line with a value.
  EXPECT_EQ(block_value(blocks[0], "UserName"), "B");         // the later line counts
  EXPECT_EQ(block_value(blocks[0], "LicString"), "B 3.00");  // a later section lands in the last block
  EXPECT_FALSE(block_value(blocks[0], "SessionType"));        // a key no driver reads is not kept

  SessionTemplate t;
  parse_session_info_text(t, text);
  EXPECT_EQ(t.session_type, "Practice");  // EventType has no value
  EXPECT_EQ(t.track_id, 12);
}

TEST(SessionTextReader, Conversions) {
  // Text after an integer is ignored, but "1.5" is refused and not cut to 1, and a number too
  // large for 64 bits gives nothing instead of a limit value.
  EXPECT_EQ(text_value_to_i64(std::string("1500 (provisional)")), 1500);
  EXPECT_EQ(text_value_to_i64(std::string("+7")), 7);
  EXPECT_FALSE(text_value_to_i64(std::string("1.5")));
  EXPECT_FALSE(text_value_to_i64(std::string("99999999999999999999")));
  EXPECT_EQ(text_value_to_f64(std::string("7500.000 rpm")), 7500.0);
  EXPECT_TRUE(text_value_to_bool(std::string(" YES ")));
  EXPECT_TRUE(text_value_to_bool(std::string("1")));
  EXPECT_FALSE(text_value_to_bool(std::string("2")));
  EXPECT_FALSE(text_value_to_bool(std::nullopt));
}

TEST(SessionTextReader, RecoversWhatTheYamlReaderRejects) {
  const std::string text = velorin::testing::read_file(velorin::testing::source_dir() /
                                                       "tests/fixtures/session/rejected_names.txt");
  // The strict reader refuses this text, so everything checked below comes from the line reader.
  // The names with quotes, colons and non-ASCII letters must still arrive whole.
  ParsedSession parsed = parse_session_information(text, 9);
  const SessionTemplate& t = parsed.session;
  EXPECT_EQ(t.message, SESSION_MESSAGE_RECOVERED);
  EXPECT_EQ(t.session_info_update, 9);
  EXPECT_EQ(t.track_name, "nurburgring combinedshortb");
  EXPECT_EQ(t.track_display_name, "Nürburgring Combined");
  EXPECT_FALSE(t.track_id);  // "262 km" is no identifier
  EXPECT_EQ(t.track_length, "24.36 km");
  EXPECT_EQ(t.session_type, "Race");
  EXPECT_FALSE(t.session_id);  // never from the text
  EXPECT_TRUE(t.session_types.empty());
  ASSERT_TRUE(t.driver);
  EXPECT_EQ(t.driver->user_name, "Ana O'Brien");
  EXPECT_EQ(t.driver->car_idx, 2);
  EXPECT_EQ(t.driver->irating, 1875);
  EXPECT_TRUE(t.driver->rating_reliable);
  EXPECT_EQ(t.driver->car_screen_name, "Porsche 911 GT3 R (992)");
  EXPECT_EQ(t.driver->redline_rpm, 7500.0);
  EXPECT_EQ(t.driver->setup_name, "24h race: wet.sto");

  ASSERT_EQ(parsed.rows.size(), 4u);  // the block without a CarIdx gives no row
  EXPECT_TRUE(parsed.rows[0].is_pace_car);
  EXPECT_EQ(parsed.rows[0].car_name, "Safety Car");
  EXPECT_EQ(parsed.rows[1].name, "Max \"Mad Max\": Mustermann");
  EXPECT_EQ(parsed.rows[1].irating, 2450);
  EXPECT_EQ(parsed.rows[1].car_name, "GT3 Evo");
  EXPECT_EQ(parsed.rows[1].class_color, "0xffda59");
  EXPECT_EQ(parsed.rows[1].car_number, "12");
  EXPECT_TRUE(parsed.rows[3].is_spectator);
  EXPECT_TRUE(is_useful_session(parsed));
}

TEST(SessionTextReader, QuotedPlayerIndexIsFoundInTheText) {
  // This is valid YAML, but the quoted index is a string and never equals the integer
  // DriverCarIdx, so the strict reading finds no player. The line reader sees no difference
  // between the two and supplies the driver.
  const std::string with_track =
      "WeekendInfo:\n TrackName: oulton\nDriverInfo:\n DriverCarIdx: 1\n Drivers:\n - CarIdx: \"1\"\n   UserName: Q\n";
  ParsedSession parsed = parse_session_information(with_track, 1);
  ASSERT_TRUE(parsed.session.driver);
  EXPECT_EQ(parsed.session.driver->user_name, "Q");
  EXPECT_EQ(parsed.session.message, SESSION_MESSAGE_CONNECTED);  // it had a track name before
  EXPECT_EQ(parsed.rows.size(), 1u);                             // no integer index in YAML: text rows

  const std::string without_track =
      "DriverInfo:\n DriverCarIdx: 1\n Drivers:\n - CarIdx: \"1\"\n   UserName: Q\n";
  // Without a track name the strict reading had nothing to show, so once the text supplies the
  // player the message says recovered.
  EXPECT_EQ(parse_session_information(without_track, 1).session.message, SESSION_MESSAGE_RECOVERED);
}

TEST(SessionDriverRows, FromYamlEntries) {
  const std::string text = R"(DriverInfo:
 Drivers:
 - UserName: No Index
 - CarIdx: 3.0
   UserName: Float Index
 - CarIdx: 12
   CarNumberRaw: 7
   CarScreenName: Long Name
   IsSpectator: 2
   CarClassColor: 0xffda59
 - CarIdx: -1
   UserName: ""
   CarNumber: "08"
   CarScreenNameShort: Short
   CarScreenName: Long
   CarIsPaceCar: true
)";
  auto rows = build_session_driver_rows(load(text));
  // Four entries give two rows: the first has no index and the second has a float, and neither
  // counts as a car.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].car_idx, 12);
  // The replacements for missing fields: no UserName gives "Car 12", no CarNumber falls back to
  // CarNumberRaw, and no short car name to the long one.
  EXPECT_EQ(rows[0].name, "Car 12");
  EXPECT_EQ(rows[0].car_number, "7");
  EXPECT_EQ(rows[0].car_name, "Long Name");
  EXPECT_TRUE(rows[0].is_spectator);  // any non-zero integer from YAML
  EXPECT_FALSE(rows[0].is_pace_car);
  EXPECT_EQ(rows[0].class_color, "0xffda59");
  // An empty name that is present stays empty; only a missing one is replaced. The quoted number
  // keeps its leading zero, which an integer would lose.
  EXPECT_EQ(rows[1].name, "");
  EXPECT_EQ(rows[1].car_number, "08");
  EXPECT_EQ(rows[1].car_name, "Short");
  EXPECT_TRUE(rows[1].is_pace_car);

  // The same values through the text source: "2" is no flag there, a missing name is "Car -1".
  auto text_rows = build_session_driver_rows(parse_session_text_drivers(
      "Drivers:\n - CarIdx: 12\n   IsSpectator: 2\n - CarIdx: -1\n"));
  ASSERT_EQ(text_rows.size(), 2u);
  EXPECT_FALSE(text_rows[0].is_spectator);
  EXPECT_EQ(text_rows[1].name, "Car -1");
}

TEST(SessionDriverRows, EmptyYamlListFallsBackToTextBlocks) {
  // A list-item line of the same text gives the text rows, though YAML sees an empty list.
  const std::string text = "DriverInfo:\n Drivers: []\nOther:\n Drivers:\n - CarIdx: 5\n   UserName: Late\n";
  // The document is valid YAML, so it is the empty row list that brings in the text blocks here,
  // not a parse error. The line reader does not care that the driver stands under "Other".
  ParsedSession parsed = parse_session_information(text, 1);
  ASSERT_EQ(parsed.rows.size(), 1u);
  EXPECT_EQ(parsed.rows[0].name, "Late");
}

TEST(SessionInformation, RealisticFieldParsesStrictly) {
  velorin::testing::SessionTextOptions options;
  options.cars = 60;
  options.player_car_idx = 17;
  options.spectators = 1;
  ParsedSession parsed = parse_session_information(velorin::testing::make_session_text(options), 77);
  const SessionTemplate& t = parsed.session;
  EXPECT_EQ(t.message, SESSION_MESSAGE_CONNECTED);
  EXPECT_EQ(t.track_id, 525);
  EXPECT_EQ(t.session_type, "Race");
  EXPECT_EQ(t.session_types.size(), 3u);
  ASSERT_TRUE(t.driver);
  EXPECT_EQ(t.driver->user_name, velorin::testing::fixture_driver_name(17));
  // 60 cars, one spectator and the pace car make 62 rows, which is just below the limit of 64, so
  // nothing is cut.
  ASSERT_EQ(parsed.rows.size(), 62u);
  EXPECT_TRUE(parsed.rows.front().is_pace_car);
  EXPECT_TRUE(parsed.rows.back().is_spectator);
  EXPECT_EQ(parsed.rows[4].class_color, velorin::testing::fixture_class_color(4));
  EXPECT_EQ(parsed.rows[4].car_number, "13");
  EXPECT_EQ(parsed.rows[4].car_name, "911 GT3 R");
}

// The bytes a parse keeps, all of which every read copies: the template's texts and the rows'.
std::size_t held_bytes(const ParsedSession& parsed) {
  const auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
  const SessionTemplate& t = parsed.session;
  std::size_t bytes = t.message.size() + size(t.track_name) + size(t.track_display_name) + size(t.track_config_name) +
                      size(t.track_length) + size(t.track_pit_speed_limit) + size(t.track_weather_type) +
                      size(t.track_direction) + size(t.session_type);
  for (const auto& [number, name] : t.session_types) bytes += sizeof number + name.size();
  if (t.driver) {
    bytes += size(t.driver->user_name) + size(t.driver->license_string) + size(t.driver->car_path) +
             size(t.driver->car_screen_name) + size(t.driver->setup_name);
  }
  for (const SessionDriverRow& row : parsed.rows) {
    // The fixed size of a row is added to its texts, so a great many rows with empty texts would
    // still show up in the total.
    bytes += sizeof row + row.name.size() + size(row.car_number) + size(row.car_name) + size(row.class_name) +
             size(row.class_color) + size(row.license_string);
  }
  return bytes;
}

// One driver with a 1000-character name repeated by alias: below the node limit the strict reading keeps
// one row for the one car; above it the text reader takes over. Either way a session keeps a few kilobytes,
// where every alias used to be a row of its own (a million aliases, 4 MB of text: a gigabyte of rows).
TEST(SessionInformation, AnAliasBombKeepsOneRowAndAFewKilobytes) {
  struct Case {
    std::size_t aliases;
    bool strict;
  };
  // The cases lie on both sides of the node limit: 130000 aliases still pass the strict reader and
  // 140000 do not.
  for (const Case c : {Case{1000, true}, Case{20000, true}, Case{130000, true}, Case{140000, false},
                       Case{1000000, false}}) {
    SCOPED_TRACE(c.aliases);
    const std::string text = velorin::testing::make_alias_bomb_text(c.aliases);
    ASSERT_LT(text.size(), std::size_t{4 * 1024 * 1024});
    auto tree = parse_session_yaml(text);
    EXPECT_EQ(tree.ok(), c.strict);
    if (!tree.ok()) {
      EXPECT_NE(tree.error().find("too many nodes"), std::string::npos) << tree.error();
    }

    ParsedSession parsed = parse_session_information(text, 1);
    // The track name is found either way, since it stands on a line of its own that the line
    // reader can read too.
    EXPECT_EQ(parsed.session.track_name, "hostile");
    EXPECT_EQ(parsed.session.message, c.strict ? SESSION_MESSAGE_CONNECTED : SESSION_MESSAGE_RECOVERED);
    // The flow-style list is nothing the line reader reads: past the limit the session has no rows.
    ASSERT_EQ(parsed.rows.size(), c.strict ? 1u : 0u);
    if (c.strict) {
      EXPECT_EQ(parsed.rows[0].name, std::string(SESSION_TEXT_MAX_CHARS, 'A'));
      ASSERT_TRUE(parsed.session.driver);
      EXPECT_EQ(parsed.session.driver->user_name, std::string(SESSION_TEXT_MAX_CHARS, 'A'));
    }
    EXPECT_LT(held_bytes(parsed), std::size_t{4096});
  }
}

TEST(SessionDriverRows, OneRowPerCarTheFirstWinsAndNoMoreThanSixtyFour) {
  std::string yaml = "DriverInfo:\n Drivers:\n";
  std::string text = "Drivers:\n";
  // Entry 0 to 99 are the cars' first entries and 100 to 199 repeat them. With the limit of 64,
  // cars 0 to 63 remain, all with their "First" name, so a "Second" would mean that a later entry
  // replaced an earlier one.
  for (int i = 0; i < 200; ++i) {
    // Car indexes 0..99 twice over; the second entry of a car has another name.
    const std::string entry = " - CarIdx: " + std::to_string(i % 100) + "\n   UserName: " +
                              (i < 100 ? "First " : "Second ") + std::to_string(i % 100) + "\n";
    yaml += entry;
    text += entry;
  }
  text += " - CarIdx: 1\n";  // after the kept blocks: never read
  // Both overloads return the same row type, so YAML and text can share one set of checks and must
  // give the same rows.
  for (const auto& rows :
       {build_session_driver_rows(load(yaml)), build_session_driver_rows(parse_session_text_drivers(text))}) {
    ASSERT_EQ(rows.size(), SESSION_DRIVER_ROWS_MAX);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].car_idx, static_cast<std::int64_t>(i));
      EXPECT_EQ(rows[i].name, "First " + std::to_string(i));
    }
  }
  // The text reader already stops at the limit while it collects blocks, not only when rows are
  // made from them.
  EXPECT_EQ(parse_session_text_drivers(text).size(), SESSION_DRIVER_ROWS_MAX);

  const std::string repeated = "DriverInfo:\n Drivers:\n - CarIdx: 4\n   UserName: A\n - CarIdx: 5\n   UserName: B\n"
                               " - CarIdx: 4\n   UserName: C\n";
  auto rows = build_session_driver_rows(load(repeated));
  // The repeated car 4 is dropped without moving the others, so B stays second.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "A");
  EXPECT_EQ(rows[1].name, "B");
  // In the text, a block's index is the last "CarIdx" line in it: the second block is car 4 again.
  auto blocks = parse_session_text_drivers("Drivers:\n - CarIdx: 4\n   UserName: A\n - CarIdx:\n   CarIdx: 4\n"
                                           "   UserName: C\n - CarIdx: x\n   UserName: D\n");
  // Three blocks begin in this text. The second turns out to be car 4 again, and the third has "x"
  // for an index, which is no number; only the first is kept.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(block_value(blocks[0], "UserName"), "A");
}

// Past the node limit the strict reading fails and the line reader reads the text alone, as bounded: a
// driver list of 10,000 blocks keeps 64 of them, a name of 100,000 characters its first 256.
TEST(SessionInformation, ATextPastTheNodeLimitTakesTheBoundedTextFallback) {
  std::string text = "Anchor: &d {a: 1, b: 2, c: 3, d: 4}\nBomb: [*d";
  while (text.size() < 3 * 1024 * 1024) text += ", *d";
  text += "]\nDriverInfo:\n DriverCarIdx: 3\n Drivers:\n";
  for (int i = 0; i < 10000; ++i) {
    // Block 3 is the player and has the oversized name, so both the player's name and a row have
    // to be cut. The index repeats after 70, which means that blocks from 70 on bring no new car,
    // and the 70 different cars are still more than the limit.
    const std::string name = i == 3 ? std::string(100000, 'N') : "Driver " + std::to_string(i);
    text += " - CarIdx: " + std::to_string(i % 70) + "\n   UserName: " + name + "\n   Other" + std::to_string(i) +
            ": not kept\n";
  }
  auto tree = parse_session_yaml(text);
  ASSERT_FALSE(tree.ok());
  EXPECT_NE(tree.error().find("too many nodes"), std::string::npos) << tree.error();

  ParsedSession parsed = parse_session_information(text, 1);
  EXPECT_EQ(parsed.session.message, SESSION_MESSAGE_RECOVERED);
  ASSERT_TRUE(parsed.session.driver);
  EXPECT_EQ(parsed.session.driver->user_name, std::string(SESSION_TEXT_MAX_CHARS, 'N'));
  ASSERT_EQ(parsed.rows.size(), SESSION_DRIVER_ROWS_MAX);
  // Car 10 appears first in block 10 and again in block 80, and the first one wins.
  EXPECT_EQ(parsed.rows[10].name, "Driver 10");
  EXPECT_LT(held_bytes(parsed), std::size_t{64 * 1024});
  // A block keeps CarIdx and UserName and drops the "Other" line, whose key differs in every
  // block. Keeping unknown keys would let a block grow with the text.
  for (const SessionTextBlock& block : parse_session_text_drivers(text)) EXPECT_LE(block.size(), 2u);

  // Nothing the line reader knows either: the strict reader's failure is the message.
  std::string bare = "Anchor: &d {a: 1, b: 2, c: 3, d: 4}\nBomb: [*d";
  while (bare.size() < 3 * 1024 * 1024) bare += ", *d";
  bare += "]\n";
  ParsedSession failed = parse_session_information(bare, 1);
  // The expected message is built from the same parser's error, so the test checks that the reason
  // is passed on without fixing its wording.
  EXPECT_EQ(failed.session.message, strict_parse_failed_message(parse_session_yaml(bare).error()));
  EXPECT_TRUE(failed.session.message.ends_with("), using text fallback.")) << failed.session.message;
  EXPECT_TRUE(failed.rows.empty());
}

// A long text reaches a snapshot cut, however often the document repeats it.
TEST(SessionInformation, LongTextsAreCutAtACharacterBoundary) {
  // The first letter takes two bytes in UTF-8. The limit counts characters, so the cut text is one
  // byte longer than the limit; a cut by bytes would lose one "x" too many.
  const std::string long_name = "\u00e9" + std::string(100000, 'x');
  const std::string text = "WeekendInfo:\n TrackName: &t " + long_name + "\n TrackDisplayName: *t\n"
                           "SessionInfo:\n Sessions: [" + [] {
                             std::string sessions = "&s {SessionNum: 0, SessionType: *t}";
                             // This gives 1001 sessions that are all the same node. They are not
                             // merged, so only the limit on the number of session types keeps the
                             // list short.
                             for (int i = 0; i < 1000; ++i) sessions += ", *s";
                             return sessions;
                           }() + "]\nDriverInfo:\n DriverCarIdx: 1\n Drivers:\n - CarIdx: 1\n   UserName: *t\n";
  ParsedSession parsed = parse_session_information(text, 1);
  const std::string cut = "\u00e9" + std::string(SESSION_TEXT_MAX_CHARS - 1, 'x');
  EXPECT_EQ(parsed.session.track_name, cut);
  EXPECT_EQ(parsed.session.track_display_name, cut);
  ASSERT_EQ(parsed.session.session_types.size(), SESSION_TYPES_MAX);
  EXPECT_EQ(parsed.session.session_types[0].second, cut);
  ASSERT_EQ(parsed.rows.size(), 1u);
  EXPECT_EQ(parsed.rows[0].name, cut);
  // The line reader cuts at the same place, so a name has the same length whichever reader
  // supplied it.
  EXPECT_EQ(trim_session_text_value(long_name), cut);
}

TEST(SessionInformation, UselessParseIsNotWorthKeeping) {
  // A track number alone does not make a session useful, and neither does an empty text.
  EXPECT_FALSE(is_useful_session(parse_session_information("WeekendInfo:\n TrackID: 5\n", 1)));
  EXPECT_FALSE(is_useful_session(parse_session_information("", 1)));
}

TEST(SessionCache, CopiesInAndOutAndSurvivesAFailedHolder) {
  // The cache outlives a single test, so whatever an earlier one stored has to go before the first
  // check.
  clear_session_cache();
  EXPECT_FALSE(clone_session_cache());
  SessionTemplate t;
  t.track_name = "oulton";
  std::vector<SessionDriverRow> rows(1);
  rows[0].name = "A";
  store_session_cache(t, rows, 5);
  // Changing the template after the store must not reach the cache, which shows that the store
  // took a copy.
  t.track_name = "changed";
  auto held = clone_session_cache();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->session.track_name, "oulton");
  EXPECT_EQ(held->session_info_update, 5);
  EXPECT_EQ(held->rows.size(), 1u);

  // While the cache is poisoned, a read gives nothing and a store or clear is ignored without an
  // error. Once healed, it still holds update 5 and not 6, so the content from before the failure
  // is neither lost nor replaced.
  testing_hooks::poison_session_cache();
  EXPECT_FALSE(clone_session_cache());
  store_session_cache(t, rows, 6);
  clear_session_cache();
  testing_hooks::heal_session_cache();
  auto after = clone_session_cache();
  ASSERT_TRUE(after);  // neither the store nor the clear reached it
  EXPECT_EQ(after->session_info_update, 5);
  // Clearing works again after the healing, and it leaves no session behind for other tests.
  clear_session_cache();
  EXPECT_FALSE(clone_session_cache());
}

}  // namespace
}  // namespace velorin::irsdk
