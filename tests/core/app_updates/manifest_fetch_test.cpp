/*
 * Checks how fetch_update_manifest turns one exchange with the web site into a release, into
 * nothing published, or into an error text. Site plays the transport beneath a real UpdateClient:
 * it records each request that gets through the client, then answers with a scripted status, body
 * pieces or failure. The tests compare the request and the exact texts, and use the counts in Site
 * to show what was never asked for or read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_updates/manifest_fetch.h"
#include "net/hosts.h"

namespace velorin::app_updates {
namespace {

using std::chrono::system_clock;

// One scripted answer of the web site, and what the fetch asked for.
struct Site {
  long status = 200;
  std::vector<std::string> pieces;
  std::optional<std::string> transport_failure;
  std::vector<UpdateGet> requests;
  // Counted before the handler runs, so a piece that makes it stop is included.
  std::size_t pieces_taken = 0;

  // The client holds a pointer to this Site, so the Site must outlive it and must not be moved
  // meanwhile.
  UpdateClient client() {
    return UpdateClient(
        [this](const UpdateGet& request, const HeadHandler& on_head, const PieceHandler& on_piece) -> base::Result<UpdateGetEnd> {
          requests.push_back(request);
          if (transport_failure) return base::fail(*transport_failure);
          if (on_head({status, std::nullopt}) == StreamStep::stop) return UpdateGetEnd::stopped;
          for (const auto& piece : pieces) {
            ++pieces_taken;
            if (on_piece(piece) == StreamStep::stop) return UpdateGetEnd::stopped;
          }
          return UpdateGetEnd::complete;
        },
        UPDATE_CLIENT_LIMIT);
  }
};

// The digits below the second matter: the whole nanosecond count reappears in the query of the
// requested address.
const system_clock::time_point NOW{std::chrono::nanoseconds(1'765'000'000'123'456'789LL)};
const SystemClock CLOCK = [] { return NOW; };

std::string installer_of(const std::string& version) {
  return "https://" + std::string(net::MAKER_HOST) + "/downloads/Velorin-" + version + "-x64-Setup.exe";
}

std::string manifest_of(const std::string& version, const std::string& url, const std::string& extra = "") {
  return "{\"version\":\"" + version + "\",\"url\":\"" + url + "\",\"sha256\":\"" + std::string(64, '0') +
         "\",\"size\":4096" + extra + "}";
}

TEST(FetchUpdateManifest, AsksWithoutCachesAndReadsTheRelease) {
  Site site;
  const std::string body = manifest_of("2.5.0", installer_of("2.5.0"), ",\"notes\":\"Faster\"");
  // The cut after ten bytes falls between the key \"version\" and its colon, so neither piece can
  // be parsed alone and the body has to be joined first.
  site.pieces = {body.substr(0, 10), body.substr(10)};
  auto fetched = fetch_update_manifest(site.client(), CLOCK);
  ASSERT_TRUE(fetched) << fetched.error();
  // Success alone is not enough: the result holds an optional, which is empty when nothing is
  // published.
  ASSERT_TRUE(*fetched);
  EXPECT_EQ((*fetched)->notes, "Faster");
  ASSERT_EQ(site.requests.size(), 1u);
  EXPECT_EQ(site.requests[0].url, "https://" + std::string(net::MAKER_HOST) +
                                      "/downloads/velorin-update.json?check=1765000000123456789");
  EXPECT_EQ(site.requests[0].headers, std::vector<std::string>{"Cache-Control: no-cache, no-store"});
  EXPECT_EQ(site.requests[0].total_limit, std::chrono::milliseconds(20'000));
}

TEST(FetchUpdateManifest, AnswersAndTheirTexts) {
  struct Case {
    long status;
    std::vector<std::string> pieces;
    std::optional<std::string> transport_failure;
    std::string expected;  // empty: nothing published
  };
  const std::string wrong_address = manifest_of("2.5.0", "https://example.invalid/x.exe");
  // The last row's pieces add up to 65,537 bytes, one more than 64 KiB, though neither is too long
  // by itself, so the count must run across pieces. Blanks are no valid manifest either, yet the
  // answer is the size text and not UPDATE_NOT_READY.
  const Case cases[] = {
      {204, {"ignored"}, std::nullopt, ""},
      {301, {}, std::nullopt, "Update service returned 301 Moved Permanently."},
      {404, {}, std::nullopt, "Update service returned 404 Not Found."},
      {599, {}, std::nullopt, "Update service returned 599 <unknown status code>."},
      {200, {}, std::string("Could not resolve host"), "Could not resolve host"},
      {200, {"{\"version\":"}, std::nullopt, UPDATE_NOT_READY},
      {200, {wrong_address}, std::nullopt, UNEXPECTED_DOWNLOAD_ADDRESS},
      {200, {manifest_of("2.5.0-rc.1", installer_of("2.5.0-rc.1"))}, std::nullopt, ONLY_STABLE_UPDATES},
      {200, {std::string(40'000, ' '), std::string(25'537, ' ')}, std::nullopt, UPDATE_METADATA_TOO_LARGE},
  };
  for (const auto& c : cases) {
    Site site;
    site.status = c.status;
    site.pieces = c.pieces;
    site.transport_failure = c.transport_failure;
    auto fetched = fetch_update_manifest(site.client(), CLOCK);
    if (c.expected.empty()) {
      ASSERT_TRUE(fetched) << fetched.error();
      EXPECT_FALSE(*fetched);
      EXPECT_EQ(site.pieces_taken, 0u);  // the body of a 204 is not read
    } else {
      ASSERT_FALSE(fetched) << c.status;
      EXPECT_EQ(fetched.error(), c.expected);
    }
    // Holds for the 301 and the 503-like failures alike: no redirect is followed and nothing is
    // tried again.
    EXPECT_LE(site.requests.size(), 1u);  // never a second request
  }
}

TEST(FetchUpdateManifest, AcceptsABodyOfExactlyTheCap) {
  const std::string record = manifest_of("2.5.0", installer_of("2.5.0"));
  Site site;
  // Blanks after the record are valid JSON white space, so they fill the body up to the cap
  // without changing what is parsed.
  site.pieces = {record, std::string(MAX_MANIFEST_BYTES - record.size(), ' ')};
  EXPECT_TRUE(fetch_update_manifest(site.client(), CLOCK));
  // One byte over the cap, with the record itself still intact, so only the length can be the
  // reason for the refusal.
  site.pieces.back() += " ";
  auto over = fetch_update_manifest(site.client(), CLOCK);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), UPDATE_METADATA_TOO_LARGE);
}

TEST(FetchUpdateManifest, ClockBefore1970AndPlainAddressesFailBeforeAnyRequest) {
  Site site;
  auto early = fetch_update_manifest(site.client(), [] { return system_clock::time_point(std::chrono::seconds(-5)); });
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), CLOCK_BEFORE_1970);
  // Goes to the client directly, since the fetch builds its own https address. The handlers can
  // stay empty because the refusal comes before the transport is called.
  auto plain = site.client().get({"http://example.invalid/", {}, {}, 0}, {}, {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), UPDATE_ADDRESS_NOT_HTTPS);
  EXPECT_TRUE(site.requests.empty());
}

TEST(FetchUpdateManifest, TransportCapIsTheSizeText) {
  // Ends with body_too_large without calling a handler, so the fetch has to translate the
  // transport's own limit into the same text as its own count, even with no status seen.
  UpdateClient client([](const UpdateGet&, const HeadHandler&, const PieceHandler&) -> base::Result<UpdateGetEnd> {
    return UpdateGetEnd::body_too_large;
  }, UPDATE_CLIENT_LIMIT);
  auto fetched = fetch_update_manifest(client, CLOCK);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), UPDATE_METADATA_TOO_LARGE);
}

}  // namespace
}  // namespace velorin::app_updates
