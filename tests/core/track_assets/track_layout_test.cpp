/*
 * Runs the track layout loader against a temporary cache folder, a fake asset server and a
 * scripted member site, so no network is used. The loader gets these as three functions from
 * sources(). It tries the cache first, then takes the folder from the bundled index or asks the
 * member site for addresses, downloads and cleans the layers, and stores the finished layout. The
 * tests count requests and member lookups to tell which of these paths a load took.
 */
#include "track_assets/track_layout.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/hosts.h"
#include "support/test_env.h"
#include "track_assets/svg_layer.h"

namespace velorin::track_assets {
namespace {

// Must stay above BRISTOL, which is built from it: globals of one file are initialised in the
// order they are written.
const std::string ASSETS = "https://" + std::string(net::MEMBER_ASSETS_HOST);
// The address the bundled index gives for INDEXED_ID. It ends in a slash, so layer file names are
// appended directly.
const std::string BRISTOL = ASSETS + "/public/track-maps/tracks_bristol/101-bristol/";
constexpr std::int64_t INDEXED_ID = 101;
constexpr std::int64_t UNINDEXED_ID = 900001;

// The id carries the layer's name, so swapped layers show up as a mismatch. The text is already in
// the form that cleaning produces and comes back unchanged.
std::string svg_for(std::string_view name) { return "<svg id=\"" + std::string(name) + "\"><path d=\"M0 0\"/></svg>"; }

net::HttpResponse answer(long status, std::string body) {
  net::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Leaves the status unset: this stands for a request that failed in transport rather than one the
// server answered with an error.
net::HttpResponse failure(net::HttpFailure kind, std::string error) {
  net::HttpResponse response;
  response.failure = kind;
  response.error = std::move(error);
  return response;
}

// The public asset server: answers by address (each layer's own svg unless told otherwise), 404 elsewhere.
struct FakeAssets {
  // Held while get() and urls() run. Tests fill `answers` and read `requests` directly, without
  // the lock, so they do it between loads.
  std::mutex mutex;
  std::map<std::string, net::HttpResponse> answers;
  std::vector<net::HttpRequest> requests;

  void serve_folder(const std::string& folder) {
    // Assignment overwrites, so serving a folder again also restores a layer that a test had
    // replaced with a failure.
    for (std::string_view name : TRACK_LAYER_NAMES) answers[folder + std::string(name) + ".svg"] = answer(200, svg_for(name));
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& request : requests) out.push_back(request.url);
    return out;
  }
  net::HttpResponse get(const net::HttpRequest& request) {
    std::lock_guard lock(mutex);
    // Recorded before the lookup, so requests that end in a 404 are counted too.
    requests.push_back(request);
    const auto found = answers.find(request.url);
    return found == answers.end() ? answer(404, "not found") : found->second;
  }
};

// GoogleTest builds a new fixture for each test, so the cache folder, the server and the counters
// start out empty.
class TrackLayoutTest : public ::testing::Test {
 protected:
  testing::ScopedAppData data;
  std::shared_ptr<FakeAssets> assets = std::make_shared<FakeAssets>();
  // Empty means the lookup fails with member_failure. That differs from an optional holding a JSON
  // null, which is a successful lookup with useless metadata.
  std::optional<Json> member_answer;  // the member site's metadata for UNINDEXED_ID
  std::string member_failure = "member lookup failed";
  int member_calls = 0;

  std::filesystem::path cache_root() const { return data.root() / "cache"; }
  std::filesystem::path cache_file(std::int64_t id) const { return track_layout_cache_file(cache_root(), id); }

  // Two of the functions capture the fixture and read its fields when they are called, so a test
  // may change member_answer between loads. The fetch function holds its own share of the fake
  // server and keeps it alive for as long as any copy of the function exists.
  TrackLayoutSources sources() {
    TrackLayoutSources sources;
    sources.cache_folder = [this]() -> base::Result<std::filesystem::path> { return cache_root(); };
    sources.member_metadata = [this](std::int64_t) -> base::Result<Json> {
      ++member_calls;
      if (member_answer) return *member_answer;
      return base::fail(member_failure);
    };
    sources.fetch = [assets = assets](const net::HttpRequest& request) { return assets->get(request); };
    return sources;
  }

  base::Result<Json> load(std::int64_t id) { return load_iracing_track_layout(sources(), id); }

  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before the next load reads it.
  void write_cache(std::int64_t id, const std::string& text) {
    std::filesystem::create_directories(cache_file(id).parent_path());
    std::ofstream(cache_file(id), std::ios::binary) << text;
  }

  // The metadata of UNINDEXED_ID: the base address and the given layer entries.
  void member_metadata(const std::string& base, Json layers) {
    // The extra "other" key shows that unknown metadata does not disturb a load.
    member_answer = Json{{"base", base}, {"layers", std::move(layers)}, {"other", 1}};
  }
};

// Builds the complete layout, so comparing with it also catches additional keys and layers in the
// wrong order.
Json expected_layout(std::int64_t id, const std::vector<std::string_view>& names) {
  Json layers = Json::array();
  for (auto name : names) layers.push_back(Json{{"name", name}, {"svg", svg_for(name)}});
  return Json{{"layers", layers}, {"source", "iRacing track assets"}, {"trackId", id}};
}

std::vector<std::string_view> all_layers() { return {TRACK_LAYER_NAMES.begin(), TRACK_LAYER_NAMES.end()}; }

TEST_F(TrackLayoutTest, IndexedConfigurationLoadsSixLayersInOrderAndIsServedFromTheCache) {
  assets->serve_folder(BRISTOL);
  const auto layout = load(INDEXED_ID);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(*layout, expected_layout(INDEXED_ID, all_layers()));
  EXPECT_EQ(layout->dump().substr(0, 10), "{\"layers\":");

  // Comparing the full list checks the order of the requests as well as their addresses.
  std::vector<std::string> expected_urls;
  for (auto name : TRACK_LAYER_NAMES) expected_urls.push_back(BRISTOL + std::string(name) + ".svg");
  EXPECT_EQ(assets->urls(), expected_urls);
  for (const auto& request : assets->requests) {
    EXPECT_EQ(request.total_limit, std::chrono::seconds(15));
    EXPECT_EQ(request.connect_limit, std::chrono::milliseconds(0));
    // The download has the same limit as the cleaning step, so an oversized layer can be given up
    // during the transfer.
    EXPECT_EQ(request.max_body_bytes, TRACK_LAYER_BYTE_LIMIT);
    EXPECT_FALSE(request.allow_loopback_http);
  }
  // The stored file is the answer's own text, byte for byte, and no temporary file may be left
  // beside it.
  EXPECT_EQ(testing::read_file(cache_file(INDEXED_ID)), layout->dump());
  EXPECT_FALSE(std::filesystem::exists(cache_file(INDEXED_ID).replace_extension(".tmp")));
  EXPECT_EQ(member_calls, 0);

  // With the answers gone any download would end in a 404, so a successful load and a count still
  // at six show that the cache answered.
  assets->answers.clear();
  const auto again = load(INDEXED_ID);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *layout);
  EXPECT_EQ(assets->requests.size(), 6u);
}

TEST_F(TrackLayoutTest, CacheFilesPassTheChecksOfAFreshLoad) {
  const std::string good = expected_layout(411, all_layers()).dump();
  // Starts from a valid layout and applies one change, so a miss can be put down to that change.
  auto edited = [](std::int64_t id, const std::vector<std::string_view>& names, auto change) {
    Json layout = expected_layout(id, names);
    change(layout);
    return layout.dump();
  };
  // Trailing spaces are valid JSON, so size alone decides here: good.size() + (LIMIT -
  // good.size()) is exactly the limit, and one more space goes over it.
  const std::string padding_to_limit(TRACK_LAYOUT_CACHE_FILE_LIMIT - good.size(), ' ');
  struct Case {
    std::string name;
    std::string text;
    bool hit;
  };
  // A file may hold fewer than six layers, but "active" must be among them, names must be known
  // and unique, and their order must be right. 411.0 equals 411 when JSON numbers are compared, so
  // refusing it takes a look at the number's type. The deeply nested text must come back as a miss
  // rather than exhaust the stack.
  const std::vector<Case> cases = {
      {"as written", good, true},
      {"exactly the file limit", good + padding_to_limit, true},
      {"one byte over the file limit", good + padding_to_limit + " ", false},
      {"id written with a fraction", edited(411, all_layers(), [](Json& j) { j["trackId"] = 411.0; }), false},
      {"id as text", edited(411, all_layers(), [](Json& j) { j["trackId"] = "411"; }), false},
      {"another id", expected_layout(412, all_layers()).dump(), false},
      {"no layers", edited(411, {}, [](Json&) {}), false},
      {"one layer that is not active", edited(411, {"turns"}, [](Json&) {}), false},
      {"active alone", edited(411, {"active"}, [](Json&) {}), true},
      {"layers out of order", edited(411, {"turns", "active"}, [](Json&) {}), false},
      {"a layer twice", edited(411, {"active", "active"}, [](Json&) {}), false},
      {"unknown layer", edited(411, {"active", "extra"}, [](Json&) {}), false},
      {"html layer", edited(411, {"active"}, [](Json& j) { j["layers"][0]["svg"] = "<html><svg/></html>"; }), false},
      {"layer over the layer limit",
       edited(411, {"active"},
              [](Json& j) { j["layers"][0]["svg"] = "<svg>" + std::string(TRACK_LAYER_BYTE_LIMIT, ' ') + "</svg>"; }),
       false},
      {"another source", edited(411, all_layers(), [](Json& j) { j["source"] = "elsewhere"; }), false},
      {"not JSON", good.substr(0, good.size() - 1), false},
      {"nested a million deep", std::string(1'000'000, '['), false},
      {"an array", "[" + good + "]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_cached_track_layout(c.text, 411).has_value(), c.hit) << c.name;
  }
}

TEST_F(TrackLayoutTest, ACachedLayerIsCleanedAndAFileWithoutActiveIsFetchedAgain) {
  Json scripted = expected_layout(INDEXED_ID, {"active"});
  // The stored layer is cleaned while being read, and the file still counts as a hit: no request
  // is made.
  scripted["layers"][0]["svg"] = "<svg><script>alert(1)</script><path d=\"M0 0\"/></svg>";
  write_cache(INDEXED_ID, scripted.dump());
  const auto cleaned = load(INDEXED_ID);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ((*cleaned)["layers"][0]["svg"], "<svg><path d=\"M0 0\"/></svg>");
  EXPECT_TRUE(assets->requests.empty());

  // Without "active" the file is a miss, so all six layers are downloaded and the file is
  // replaced.
  write_cache(INDEXED_ID, expected_layout(INDEXED_ID, {"background", "turns"}).dump());
  assets->serve_folder(BRISTOL);
  const auto fetched = load(INDEXED_ID);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, expected_layout(INDEXED_ID, all_layers()));
  EXPECT_EQ(assets->requests.size(), 6u);
  EXPECT_EQ(testing::read_file(cache_file(INDEXED_ID)), fetched->dump());
}

TEST_F(TrackLayoutTest, TrackIdsBelowOneAreRefusedBeforeAnything) {
  for (std::int64_t id : std::vector<std::int64_t>{0, -5, INT64_MIN}) {
    const auto layout = load(id);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error(), NO_TRACK_ID);
  }
  EXPECT_TRUE(assets->requests.empty());
  EXPECT_EQ(member_calls, 0);
  // The same setup then accepts 1, the smallest id allowed.
  member_metadata(ASSETS + "/f/", Json{{"active", "active.svg"}});
  assets->answers[ASSETS + "/f/active.svg"] = answer(200, svg_for("active"));
  EXPECT_TRUE(load_iracing_track_layout(sources(), 1));  // 1 is not in the index: the member site is asked
  EXPECT_EQ(member_calls, 1);
}

TEST_F(TrackLayoutTest, WhileAnotherLoadIsBusyOnlyCachedLayoutsAreAnswered) {
  write_cache(INDEXED_ID, expected_layout(INDEXED_ID, {"active"}).dump());
  // The folder the bundled index gives for id 11, which has no cache file in this test.
  assets->serve_folder(ASSETS + "/public/track-maps/tracks_stafford/11-stafford-oval/");
  {
    // One guard can be held at a time, and a second take() answers empty. A cached layout is still
    // answered meanwhile, while a load that would need downloads is refused before it sends any
    // request.
    auto busy = TrackLayoutBusyGuard::take();
    ASSERT_TRUE(busy);
    EXPECT_FALSE(TrackLayoutBusyGuard::take());
    EXPECT_TRUE(load(INDEXED_ID));
    const auto refused = load(11);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), TRACK_LAYOUT_BUSY_TEXT);
    EXPECT_TRUE(assets->requests.empty());
  }
  // The guard was released at the end of the scope, so the load refused above now goes through.
  EXPECT_TRUE(load(11));
}

TEST_F(TrackLayoutTest, MemberMetadataChoosesTheLayersAndTheirAddresses) {
  // Trailing slashes of the base shrink to one: "/custom/7-x///" with "active.svg" gives
  // "/custom/7-x/active.svg". An entry that is a full address is used as it stands, query
  // included. The number given for pitroad and the unknown name are passed over without failing
  // the load, which leaves four requests.
  member_metadata(ASSETS + "/custom/7-x///",
                  Json{{"background", "background.svg"}, {"inactive", "inactive.svg"}, {"active", "active.svg"},
                       {"start-finish", ASSETS + "/other/sf.svg?v=3"}, {"pitroad", 5}, {"unknown", "u.svg"}});
  for (std::string_view name : {"background", "inactive", "active"}) {
    assets->answers[ASSETS + "/custom/7-x/" + std::string(name) + ".svg"] = answer(200, svg_for(name));
  }
  assets->answers[ASSETS + "/other/sf.svg?v=3"] = answer(200, svg_for("start-finish"));
  const auto layout = load(UNINDEXED_ID);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(*layout, expected_layout(UNINDEXED_ID, {"background", "inactive", "active", "start-finish"}));
  EXPECT_EQ(assets->urls().size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(cache_file(UNINDEXED_ID)));
}

TEST_F(TrackLayoutTest, MetadataAndAddressFailures) {
  struct Case {
    std::string name;
    std::optional<Json> metadata;  // nothing: the member lookup fails
    std::string error;             // empty: any text that is none of the texts below
  };
  // The base is taken as Json so that a case can pass something other than text.
  auto with = [](Json base, Json layers) { return Json{{"base", std::move(base)}, {"layers", std::move(layers)}}; };
  const Json active = Json{{"active", "active.svg"}};
  // The address must use https, have exactly the asset host and end in lower-case ".svg". A
  // sub-domain, or a longer host that merely begins with the right name, is refused.
  const std::vector<Case> cases = {
      {"member lookup fails", std::nullopt, "member lookup failed"},
      {"metadata null", Json(nullptr), std::string(TRACK_ASSET_URL_MISSING)},
      {"no base", Json{{"layers", active}}, std::string(TRACK_ASSET_URL_MISSING)},
      {"base not a text", with(7, active), std::string(TRACK_ASSET_URL_MISSING)},
      {"base not an address", with("", active), ""},
      {"http layer", with("http://" + std::string(net::MEMBER_ASSETS_HOST) + "/f/", active),
       std::string(UNEXPECTED_TRACK_ASSET_URL)},
      {"other host", with("https://example.test/f/", active), std::string(UNEXPECTED_TRACK_ASSET_URL)},
      {"sub-domain of the asset host", with("https://cdn." + std::string(net::MEMBER_ASSETS_HOST) + "/f/", active),
       std::string(UNEXPECTED_TRACK_ASSET_URL)},
      {"host that only starts like the asset host",
       with("https://" + std::string(net::MEMBER_ASSETS_HOST) + ".example.test/f/", active),
       std::string(UNEXPECTED_TRACK_ASSET_URL)},
      {"upper-case extension", with(ASSETS + "/f/", Json{{"active", "active.SVG"}}),
       std::string(UNEXPECTED_TRACK_ASSET_URL)},
      {"absolute layer elsewhere", with(ASSETS + "/f/", Json{{"active", "https://example.test/active.svg"}}),
       std::string(UNEXPECTED_TRACK_ASSET_URL)},
      {"script address", with(ASSETS + "/f/", Json{{"active", "javascript:alert(1)//.svg"}}), ""},
      {"layers not an object", with(ASSETS + "/f/", Json::array({"active.svg"})), std::string(ACTIVE_LAYER_MISSING)},
      {"no active layer", with(ASSETS + "/f/", Json{{"turns", "turns.svg"}}), std::string(ACTIVE_LAYER_MISSING)},
  };
  // The whole folder is served, so a case based on it cannot fail merely because a layer is
  // absent.
  assets->serve_folder(ASSETS + "/f/");
  for (const auto& c : cases) {
    member_answer = c.metadata;
    const auto layout = load(UNINDEXED_ID);
    ASSERT_FALSE(layout) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(layout.error().empty()) << c.name;
      EXPECT_NE(layout.error(), TRACK_ASSET_URL_MISSING) << c.name;
    } else {
      EXPECT_EQ(layout.error(), c.error) << c.name;
    }
  }
  const auto urls = assets->urls();
  // The "no active layer" case is the one that may reach the server, for its turns layer. The
  // refused addresses must not be requested at all.
  EXPECT_TRUE(std::all_of(urls.begin(), urls.end(), [](const std::string& url) { return url == ASSETS + "/f/turns.svg"; }));
  EXPECT_FALSE(std::filesystem::exists(cache_file(UNINDEXED_ID)));
}

TEST_F(TrackLayoutTest, AFailingLayerEndsTheLoadAndCachesNothing) {
  const std::string turns = BRISTOL + "turns.svg";
  struct Case {
    std::string name;
    net::HttpResponse turns_answer;
    std::string error;
  };
  // A redirect is judged by its own body, which is not an SVG. Failures while connecting or
  // receiving get the sentence about the internet connection in front, whereas a refused address
  // keeps its plain text and an oversized body gets the layer's own error.
  const std::vector<Case> cases = {
      {"not found", answer(404, "gone"), "HTTP status client error (404 Not Found) for url (" + turns + ")"},
      {"server error", answer(503, "busy"), "HTTP status server error (503 Service Unavailable) for url (" + turns + ")"},
      {"redirect is not followed", answer(302, "<html><body>Moved</body></html>"), std::string(LAYER_NOT_SVG)},
      {"html error page with an inline svg", answer(200, "<!DOCTYPE html><html><body><svg></svg></body></html>"),
       std::string(LAYER_NOT_SVG)},
      {"not utf-8", answer(200, "<svg>\xc3</svg>"), std::string(LAYER_NOT_UTF8)},
      {"over the size limit", failure(net::HttpFailure::too_large, "Maximum file size exceeded"),
       std::string(LAYER_TOO_LARGE)},
      {"time limit", failure(net::HttpFailure::body, "Operation timed out after 15000 milliseconds"),
       "Track artwork needs an internet connection. Operation timed out after 15000 milliseconds"},
      {"no answer", failure(net::HttpFailure::no_response, "Could not resolve host"),
       "Track artwork needs an internet connection. Could not resolve host"},
      {"refused address", failure(net::HttpFailure::setup, "URL rejected: Bad hostname"), "URL rejected: Bad hostname"},
  };
  for (const auto& c : cases) {
    // Restores all six layers, so the turns layer replaced on the next line is the single failure
    // of this round.
    assets->serve_folder(BRISTOL);
    assets->answers[turns] = c.turns_answer;
    const auto layout = load(INDEXED_ID);
    ASSERT_FALSE(layout) << c.name;
    EXPECT_EQ(layout.error(), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cache_file(INDEXED_ID))) << c.name;
  }
  // Each failing load accounts for six requests, 6 * 9 = 54 in all.
  EXPECT_EQ(assets->requests.size(), 6 * cases.size());
  assets->serve_folder(BRISTOL);
  EXPECT_TRUE(load(INDEXED_ID));  // every failure let go of the busy flag
}

TEST_F(TrackLayoutTest, AnUnwritableCacheStillAnswersAndTheNextCallDownloadsAgain) {
  std::filesystem::create_directories(cache_root());
  // A plain file takes the place of the cache folder, so the layout cannot be stored below it.
  std::ofstream(cache_root() / TRACK_LAYOUT_CACHE_FOLDER) << "a file where the folder should be";
  assets->serve_folder(BRISTOL);
  for (int call = 1; call <= 2; ++call) {
    const auto layout = load(INDEXED_ID);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(*layout, expected_layout(INDEXED_ID, all_layers()));
    // Six requests after the first call and twelve after the second: nothing was cached, yet both
    // calls answer.
    EXPECT_EQ(assets->requests.size(), 6u * call);
  }
}

TEST_F(TrackLayoutTest, ACacheFolderThatCannotBeResolvedEndsTheLoad) {
  auto broken = sources();
  // Failing to name the cache folder ends the load with that error unchanged, unlike a folder that
  // is known but cannot be written.
  broken.cache_folder = []() -> base::Result<std::filesystem::path> { return base::fail("no cache folder here"); };
  const auto layout = load_iracing_track_layout(broken, INDEXED_ID);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), "no cache folder here");
}

}  // namespace
}  // namespace velorin::track_assets
