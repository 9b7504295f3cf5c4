/*
 * Follows a page file from storage to the answer a window receives. Files are compressed and
 * placed by a perfect hash, looked up by exact key, and unpacked on each get; a stream that fails
 * to unpack counts as absent. On top of that sit the page server's chain of fall-back keys, its
 * content types and its check of who is asking. Script hashes for the content security policy are
 * computed from the same set.
 */
#include <gtest/gtest.h>

#include <set>

#include "desktop/asset_set.h"
#include "desktop/page_server.h"

namespace velorin::desktop {
namespace {

// The eight-byte PNG signature followed by filler, enough for type detection though not a
// decodable image.
const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
const std::string OTF_BYTES = "OTTO" + std::string(64, '\x02');

// Nine files shared by the lookup and page server tests. Sizes and fall-back results below depend
// on this list, so an added or renamed entry can change them.
AssetSet fixture_set() {
  return AssetSet::from_files({
      {"/index.html", "<!DOCTYPE html><title>main</title>"},
      {"/overlay-gear.html", "<!doctype html><title>gear</title>"},
      {"/assets/desktop-app.js", "console.log('app');\n"},
      {"/assets/app-v2.css", "body { color: red; }"},
      {"/assets/velorin-icon.png", PNG_BYTES},
      {"/assets/fonts/SourceSans3-Regular.otf", OTF_BYTES},
      {"/assets/fonts/OFL.txt", "licence"},
      {"/assets/replay-scene.js", "import * as THREE from './vendor/three.module.min.js';"},
      {"/docs/index.html", "<html><body>docs</body></html>"},
  });
}

TEST(AssetSet, ExactLookupAndFullDecompression) {
  AssetSet set = fixture_set();
  EXPECT_EQ(set.size(), 9u);
  EXPECT_EQ(set.get("/assets/fonts/OFL.txt"), "licence");
  EXPECT_EQ(set.get("/assets/velorin-icon.png"), PNG_BYTES);
  // Near misses: wrong case, no leading slash, a shortened extension, a trailing space. Even / is
  // missing here, because mapping it to the index page is the page server's work and not the
  // set's.
  for (const char* missing : {"/Index.html", "index.html", "/index.htm", "/index.html ", "", "/"}) {
    EXPECT_FALSE(set.get(missing)) << missing;
  }
  std::set<std::string_view> listed;
  for (const auto& asset : set.list()) {
    // The views point into the set, which outlives them in this test.
    listed.insert(asset.key);
    EXPECT_NE(asset.stored, set.get(asset.key).value_or(""));  // listed bytes are the compressed stream
  }
  EXPECT_EQ(listed.size(), 9u);
}

TEST(AssetSet, LargeAssetsRoundTripThroughSmallSteps) {
  std::string large;
  // Digits give text that compresses well. The product peaks at 199999 * 7919, about 1.58 billion,
  // and so still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) large += std::to_string(i * 7919 % 10007);
  std::string random_bytes;
  std::uint32_t state = 12345;
  // A fixed-seed generator gives repeatable bytes that hardly compress. Unsigned arithmetic wraps
  // without undefined behaviour, and the shift takes bits 16 to 23, since the low bits of such a
  // generator repeat quickly.
  for (int i = 0; i < 50000; ++i) random_bytes.push_back(static_cast<char>((state = state * 1103515245 + 12345) >> 16));
  AssetSet set = AssetSet::from_files({{"/a.txt", large}, {"/b.png", random_bytes}, {"/empty.txt", ""}});
  EXPECT_EQ(set.get("/a.txt"), large);
  EXPECT_EQ(set.get("/b.png"), random_bytes);
  // An empty file is present with empty content, which differs from a missing key.
  EXPECT_EQ(set.get("/empty.txt"), "");
}

TEST(AssetSet, DamagedStreamsCountAsMissing) {
  std::string stream = compress_asset(std::string(10000, 'x') + "tail");
  // Half a stream and a stream with bytes after its end are both refused, so damage never yields
  // partial content.
  EXPECT_FALSE(decompress_asset(stream.substr(0, stream.size() / 2)));
  EXPECT_FALSE(decompress_asset(stream + "trailing"));
  EXPECT_FALSE(decompress_asset("not brotli at all, just text"));
  EXPECT_TRUE(decompress_asset(stream));

  // A set whose stored stream is broken answers the fall-back chain as if the key were missing.
  auto owned = std::make_shared<std::string>("garbage");
  std::vector<std::string_view> keys = {"/index.html", "/broken.html"};
  // Builds the set by hand so that one stored stream can be garbage, which from_files would not
  // produce.
  PerfectHashBuild build = build_perfect_hash(keys);
  static const std::string good = compress_asset("<!DOCTYPE html>main");
  std::vector<StoredAsset> assets;
  // Assets must stand in slot order, and build.order gives the key index for each slot. Index 0 is
  // /index.html with a good stream, index 1 the broken page, whichever slots they land in.
  for (std::size_t index : build.order) assets.push_back({keys[index], index == 0 ? std::string_view(good) : std::string_view(*owned)});
  // The set holds views into the garbage string, so its owner is handed over with them; the good
  // stream is static and needs none.
  AssetSet set(assets, build.hash, {}, owned);
  EXPECT_FALSE(set.get("/broken.html"));
  auto served = serve_page_request(set, "/broken.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
}

TEST(PerfectHash, EveryKeyHasItsOwnSlot) {
  std::vector<std::string> owned;
  for (int i = 0; i < 300; ++i) owned.push_back("/assets/file-" + std::to_string(i) + ".js");
  std::vector<std::string_view> keys(owned.begin(), owned.end());
  PerfectHashBuild build = build_perfect_hash(keys);
  ASSERT_EQ(build.order.size(), keys.size());
  for (std::size_t slot = 0; slot < build.order.size(); ++slot) {
    // order and the hash must be inverse to each other: hashing the key placed in a slot leads
    // back to that slot. As every slot is visited, this also proves that no two keys collide.
    EXPECT_EQ(perfect_hash_slot(build.hash, keys[build.order[slot]], keys.size()), slot);
  }
  // Equal keys would hash alike under any seed, so a duplicate is refused rather than searched for
  // without end.
  EXPECT_THROW(build_perfect_hash({"/a", "/b", "/a"}), std::invalid_argument);
  EXPECT_TRUE(build_perfect_hash({}).order.empty());
}

TEST(ScriptHashes, FormAndLineEndings) {
  const std::string source = script_hash_source("console.log('app');\n");
  // Two quotes, the seven characters of sha256- and 44 of base64 for a 32-byte digest: 2 + 7 + 44
  // = 53. The digest's length also explains the single = of padding.
  EXPECT_EQ(source.size(), 53u);
  EXPECT_TRUE(source.starts_with("'sha256-"));
  EXPECT_TRUE(source.ends_with("='"));
  // Known digest of the empty text.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // CRLF is hashed as LF, as browsers normalise line endings before they hash an inline script.
  EXPECT_EQ(script_hash_source("a\r\nb\r\n"), script_hash_source("a\nb\n"));
  EXPECT_NE(script_hash_source("a\rb"), script_hash_source("a\nb"));  // a lone CR stays

  AssetSet set = AssetSet::from_files({{"/index.html", "x"},
                                       {"/assets/unix.js", "let a = 1;\nlet b = 2;\n"},
                                       {"/assets/style.css", "a{}"},
                                       {"/assets/windows.js", "let a = 1;\r\nlet b = 2;\r\n"}});
  // Only the two .js files yield hashes. They are equal after line-ending normalisation yet both
  // stay in the list, so duplicates are not merged.
  ASSERT_EQ(set.global_script_hashes().size(), 2u);
  EXPECT_EQ(set.global_script_hashes()[0], set.global_script_hashes()[1]);
  EXPECT_EQ(set.script_hashes("/index.html"), set.global_script_hashes());
  EXPECT_EQ(set.get("/assets/windows.js"), "let a = 1;\r\nlet b = 2;\r\n");  // stored as it is
}

TEST(PageServer, LookupChain) {
  AssetSet set = fixture_set();
  struct Case {
    const char* path;
    const char* key;
  };
  // Query and fragment are cut, escapes decoded and backslashes turned into slashes before the
  // lookup. Then /overlay-gear misses as it stands and is found with .html added, /docs is found
  // as /docs/index.html, and /assets/desktop-ap.js matches nothing and ends at /index.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?tab=replay", "/index.html"},
      {"/index.html#overlays", "/index.html"},
      {"/overlay-gear", "/overlay-gear.html"},
      {"/overlay-gear/", "/overlay-gear.html"},
      {"/overlay%2Dgear.html", "/overlay-gear.html"},
      {"/overlay%2dgear", "/overlay-gear.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/", "/index.html"},
      {"/assets/desktop-ap.js", "/index.html"},
      {"/Overlay-Gear.html", "/index.html"},
      {"/assets/fonts/OFL.txt?v=2", "/assets/fonts/OFL.txt"},
      {"/assets%2Fapp-v2.css", "/assets/app-v2.css"},
      {"/assets\\app-v2.css", "/assets/app-v2.css"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = serve_page_request(set, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
  // Without an /index.html the last fall-back fails as well, and there is no answer at all.
  EXPECT_FALSE(serve_page_request(AssetSet::from_files({{"/other.html", "x"}}), "/nothing"));
}

TEST(PageServer, ContentTypes) {
  AssetSet set = fixture_set();
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/", "text/html"},
      {"/assets/desktop-app.js", "text/javascript"},
      {"/assets/replay-scene.js", "text/javascript"},
      {"/assets/app-v2.css", "text/css"},
      {"/assets/fonts/OFL.txt", "text/plain"},
      {"/assets/velorin-icon.png", "image/png"},
      {"/assets/fonts/SourceSans3-Regular.otf", "application/font-sfnt"},
      {"/docs/", "text/html"},
  };
  for (const auto& c : cases) {
    auto served = serve_page_request(set, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  // The signature wins over the name; the name decides for bytes without one.
  EXPECT_EQ(content_type_for("/picture.bin", PNG_BYTES), "image/png");
  // Markup is recognised after leading white space and in any case, and it overrides the .txt
  // ending.
  EXPECT_EQ(content_type_for("/page.txt", "  \n<HTML><body>"), "text/html");
  EXPECT_EQ(content_type_for("/assets/worker.js", "self.onmessage = () => {};"), "text/javascript");
  // With neither a known signature nor an extension, the generic binary type remains.
  EXPECT_EQ(content_type_for("/assets/blob", "plain"), "application/octet-stream");
}

TEST(PageServer, PercentDecoding) {
  EXPECT_EQ(percent_decode("%2D%2d%41"), "--A");
  // An incomplete or non-hex escape stays in the text as it is instead of failing the whole path.
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1x"), "%g1x");
  EXPECT_EQ(percent_decode("a%20b"), "a b");
}

TEST(PageServer, OnlyTheAppOriginOrNoInitiatorReachesAssets) {
  // The comparison is exact: a longer host, a trailing slash or a blob: prefix is enough for a
  // refusal. The empty string stands for a request without an initiator.
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"velorin://app", true},
      {"null", false},  // a sandboxed frame or a data document
      {"https://members.example", false},
      {"http://127.0.0.1:8080", false},
      {"file://", false},
      {"velorin://app.example", false},
      {"velorin://other", false},
      {"velorin://app/", false},
      {"blob:velorin://app/1234", false},
  };
  for (const auto& [initiator, admitted] : cases) EXPECT_EQ(admits_initiator(initiator), admitted) << initiator;
}

}  // namespace
}  // namespace velorin::desktop
