/*
 * Covers three steps an update passes before it may be installed: reading the manifest's JSON,
 * validating the release in it, and comparing its version with the requested and the running one.
 * Parsing looks only at structure and types, so it accepts a url of \"x\"; validate_release then
 * judges the contents. The small builders supply a record that is right in all respects, so that a
 * case can spoil a single part of it.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_updates/release.h"
#include "net/hosts.h"

namespace velorin::app_updates {
namespace {

// 64 characters, the length of a SHA-256 digest in hexadecimal; the cases with 63 and 65
// characters lie on either side of it.
const std::string DIGEST(64, 'a');

std::string installer_of(const std::string& version) {
  return "https://" + std::string(net::MAKER_HOST) + "/downloads/Velorin-" + version + "-x64-Setup.exe";
}

std::string manifest(const std::string& fields) { return "{" + fields + "}"; }

// The extra text is appended as it stands and must bring its own leading comma.
std::string standard_fields(const std::string& extra = "") {
  return "\"version\":\"2.5.0\",\"url\":\"" + installer_of("2.5.0") + "\",\"sha256\":\"" + DIGEST + "\",\"size\":1024" + extra;
}

TEST(UpdateManifest, ReadsTheRecord) {
  // The doubled backslash puts the JSON escape \\n into the body, which the parser must turn into
  // a real line break.
  auto release = parse_update_manifest(" \t\r\n" + manifest(standard_fields(",\"notes\":\"Line one\\nLine two\"")) + " \n");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "2.5.0");
  EXPECT_EQ(release->url, installer_of("2.5.0"));
  EXPECT_EQ(release->sha256, DIGEST);
  EXPECT_EQ(release->size, 1024u);
  EXPECT_EQ(release->notes, "Line one\nLine two");

  // Keys the record does not know are skipped, whatever their JSON type.
  auto without_notes = parse_update_manifest(manifest(standard_fields(
      ",\"extra\":{\"a\":[1,null,{\"b\":-2.5e3}]},\"build\":1234,\"channel\":-1,\"beta\":false,\"ratio\":0.5")));
  ASSERT_TRUE(without_notes) << without_notes.error();
  EXPECT_EQ(without_notes->notes, "");

  // Also numbers beyond the range of a double, wherever they sit under an unknown key; a text that only
  // looks like one is left as it is.
  auto out_of_range = parse_update_manifest(manifest(standard_fields(
      ",\"xh\": 1e400,\"deep\":[-2E+999,{\"tiny\":1e-400}],\"notes\":\"1e400 \\\" 1e400\"")));
  ASSERT_TRUE(out_of_range) << out_of_range.error();
  EXPECT_EQ(out_of_range->notes, "1e400 \" 1e400");

  // The size is 2^64 - 1, the largest that fits into 64 bits, and must arrive without the rounding
  // that a detour through double would bring. The refusals below take the next number up.
  auto largest = parse_update_manifest(
      manifest("\"version\":\"2.5.0\",\"url\":\"x\",\"sha256\":\"y\",\"size\":18446744073709551615"));
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->size, 18446744073709551615u);
}

TEST(UpdateManifest, RefusesEverythingElse) {
  const std::string fields = standard_fields();
  // Its one-letter values are accepted by the parser, so in the rows built on it the missing or
  // malformed size is the only reason for refusal.
  const std::string without_size = "\"version\":\"2.5.0\",\"url\":\"u\",\"sha256\":\"s\"";
  // A size must be written as a plain unsigned integer: -0, 1.0 and 1e3 are refused although their
  // values are whole numbers, and 18446744073709551616 is 2^64, one too many. Unlike unknown keys,
  // notes may be left out but must be a string when present.
  const std::string cases[] = {
      "",
      "[]",
      "null",
      manifest(""),
      "\xEF\xBB\xBF" + manifest(fields),                  // a byte-order mark
      manifest(fields) + "x",                             // trailing text
      manifest(fields) + manifest(fields),                // two objects
      manifest(fields) + "\f",                            // not JSON white space
      manifest(without_size),                             // a required key missing
      manifest(without_size + ",\"Size\":3"),             // keys are exact
      manifest(fields + ",\"notes\":null"),
      manifest(fields + ",\"notes\":5"),
      manifest(without_size + ",\"size\":-1"),
      manifest(without_size + ",\"size\":-0"),
      manifest(without_size + ",\"size\":1.0"),
      manifest(without_size + ",\"size\":1e3"),
      manifest(without_size + ",\"size\":18446744073709551616"),
      manifest(without_size + ",\"size\":1e400"),
      manifest(without_size + ",\"size\":\"1024\""),
      manifest("\"version\":2,\"url\":\"u\",\"sha256\":\"s\",\"size\":2"),
      manifest("\"version\":[\"2.5.0\"],\"url\":\"u\",\"sha256\":\"s\",\"size\":2"),
      manifest(fields + ",\"extra\":[1,]"),               // unknown values must still be JSON
      manifest(fields + ",\"extra\":\"\xC3\""),           // nor invalid UTF-8
      "{" + fields,
  };
  // The body is printed on failure because the rows have no names.
  for (const auto& body : cases) EXPECT_FALSE(parse_update_manifest(body)) << body;
}

TEST(UpdateManifest, RefusesAKeyGivenTwice) {
  const std::string fields = standard_fields();
  // Equal values do not excuse a repeated key, and unknown keys count as well, even with objects
  // as values. The error quotes the key, so it is compared in full.
  const std::pair<std::string, std::string> cases[] = {
      {manifest(fields + ",\"version\":\"2.5.0\""), "\"version\" given twice"},
      {manifest(fields + ",\"other\":1,\"other\":2"), "\"other\" given twice"},
      {manifest(fields + ",\"other\":{},\"other\":{}"), "\"other\" given twice"},
  };
  for (const auto& [body, reason] : cases) {
    auto release = parse_update_manifest(body);
    ASSERT_FALSE(release) << body;
    EXPECT_EQ(release.error(), reason) << body;
  }
}

TEST(UpdateManifest, NestsAtMost128Levels) {
  // For 128 levels this writes 127 opening brackets inside the record's own brace; 129 levels take
  // one bracket more and cross the limit.
  const auto nested = [](int levels) {  // the record itself is the first level
    return "{" + standard_fields(",\"extra\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']')) + "}";
  };
  EXPECT_TRUE(parse_update_manifest(nested(128)));
  EXPECT_FALSE(parse_update_manifest(nested(129)));
  // A million levels could exhaust the stack of a parser that recursed without a limit, so what
  // counts is that the call returns an ordinary failure.
  const std::string deep = "{\"extra\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  EXPECT_FALSE(parse_update_manifest(deep));
}

// Fills the members by position, so it depends on their order in Release; notes stay empty.
Release release_of(std::string version, std::string url, std::string sha256, std::uint64_t size) {
  return Release{std::move(version), std::move(url), std::move(sha256), size, ""};
}

TEST(ValidateRelease, ChecksInOrder) {
  struct Case {
    Release release;
    const char* expected;  // nullptr: valid
  };
  const std::string upper(64, 'F');
  // The address must be the exact one for the release's own version: a lower-case product name,
  // another host or the file of 2.5.1 are refused alike. Sizes run from 2 to MAX_INSTALLER_BYTES,
  // both included, and a digest may use either case but needs 64 hexadecimal digits. The row with
  // an empty address, a short digest and size 0 fixes the order, as the address has to be reported
  // before the other two.
  const Case cases[] = {
      {release_of("2.5.0", installer_of("2.5.0"), DIGEST, 2), nullptr},
      {release_of("2.5.0", installer_of("2.5.0"), upper, MAX_INSTALLER_BYTES), nullptr},
      {release_of("2.5.0-beta.1", installer_of("2.5.0-beta.1"), DIGEST, 2), ONLY_STABLE_UPDATES},
      {release_of("2.5.0+build.7", installer_of("2.5.0+build.7"), DIGEST, 2), ONLY_STABLE_UPDATES},
      {release_of("v2.5.0", installer_of("v2.5.0"), DIGEST, 2), INVALID_UPDATE_VERSION},
      {release_of("2.5", installer_of("2.5"), DIGEST, 2), INVALID_UPDATE_VERSION},
      {release_of("02.5.0", installer_of("02.5.0"), DIGEST, 2), INVALID_UPDATE_VERSION},
      {release_of("2.5.0", "https://" + std::string(net::MAKER_HOST) + "/downloads/velorin-2.5.0-x64-Setup.exe", DIGEST, 2),
       UNEXPECTED_DOWNLOAD_ADDRESS},
      {release_of("2.5.0", "https://example.invalid/downloads/Velorin-2.5.0-x64-Setup.exe", DIGEST, 2),
       UNEXPECTED_DOWNLOAD_ADDRESS},
      {release_of("2.5.0", installer_of("2.5.1"), DIGEST, 2), UNEXPECTED_DOWNLOAD_ADDRESS},
      {release_of("2.5.0", "", "short", 0), UNEXPECTED_DOWNLOAD_ADDRESS},  // the address is checked first
      {release_of("2.5.0", installer_of("2.5.0"), DIGEST, 1), INVALID_UPDATE_METADATA},
      {release_of("2.5.0", installer_of("2.5.0"), DIGEST, MAX_INSTALLER_BYTES + 1), INVALID_UPDATE_METADATA},
      {release_of("2.5.0", installer_of("2.5.0"), std::string(63, 'a'), 2), INVALID_UPDATE_METADATA},
      {release_of("2.5.0", installer_of("2.5.0"), std::string(65, 'a'), 2), INVALID_UPDATE_METADATA},
      {release_of("2.5.0", installer_of("2.5.0"), std::string(63, 'a') + "g", 2), INVALID_UPDATE_METADATA},
  };
  for (const auto& c : cases) {
    const auto status = validate_release(c.release);
    // A null expectation must be handled first, since there is no text to compare with the error.
    if (c.expected == nullptr) {
      EXPECT_TRUE(status) << c.release.version << " " << status.error();
    } else {
      ASSERT_FALSE(status) << c.release.version << " " << c.release.url;
      EXPECT_EQ(status.error(), c.expected) << c.release.version << " " << c.release.url;
    }
  }
}

TEST(UpdateRules, NewerAndInstallable) {
  EXPECT_TRUE(release_is_newer(release_of("2.5.0", "", "", 0), "2.4.16"));
  EXPECT_FALSE(release_is_newer(release_of("2.4.16", "", "", 0), "2.4.16"));
  // Parts compare as numbers: 9 is below 16, whereas a comparison as text would put 2.4.9 above
  // 2.4.16.
  EXPECT_FALSE(release_is_newer(release_of("2.4.9", "", "", 0), "2.4.16"));
  // A version that cannot be parsed is simply not newer; this function has no error to report,
  // unlike the one tested below.
  EXPECT_FALSE(release_is_newer(release_of("next", "", "", 0), "2.4.16"));

  struct Case {
    const char* published;
    const char* requested;
    const char* running;
    std::optional<bool> expected;  // nothing: a failure
    const char* failure;
  };
  // The published version must be newer than the running one and at least the requested one: 2.5.1
  // satisfies a request for 2.5.0, while 2.5.0 does not satisfy one for 2.6.0. When both texts are
  // unreadable the requested one is reported, so it is checked first.
  const Case cases[] = {
      {"2.5.0", "2.5.0", "2.4.16", true, nullptr},
      {"2.5.1", "2.5.0", "2.4.16", true, nullptr},
      {"2.5.0", "2.6.0", "2.4.16", false, nullptr},
      {"2.4.16", "2.4.16", "2.4.16", false, nullptr},
      {"2.4.9", "2.4.0", "2.4.16", false, nullptr},
      {"2.5.0", "latest", "2.4.16", std::nullopt, INVALID_REQUESTED_VERSION},
      {"latest", "2.5.0", "2.4.16", std::nullopt, INVALID_PUBLISHED_VERSION},
      {"latest", "latest", "2.4.16", std::nullopt, INVALID_REQUESTED_VERSION},
  };
  for (const auto& c : cases) {
    const auto answer = is_requested_update_installable(c.published, c.requested, c.running);
    // Asks whether an answer is expected at all, not whether it is yes; an expected false takes
    // this branch too.
    if (c.expected) {
      // The result converts to true on success, whatever bool it holds, so the answer itself needs
      // the dereference in the next check.
      ASSERT_TRUE(answer) << c.published << " " << c.requested;
      EXPECT_EQ(*answer, *c.expected) << c.published << " " << c.requested;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.failure);
    }
  }
}

}  // namespace
}  // namespace velorin::app_updates
