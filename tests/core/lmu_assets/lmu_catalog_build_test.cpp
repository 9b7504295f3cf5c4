/*
 * Passes made-up track and vehicle lists to build_lmu_catalog and compares the catalog or the
 * error text that comes back. A list of the wrong type or over its limit fails the whole build,
 * while a bad record inside an accepted list is merely left out. Exact comparisons go through
 * dump(), whose text is stable because nlohmann::json keeps object keys sorted. Tests that expect
 * a good catalog call build(), which records a failure and hands back a null value.
 */
#include "lmu_assets/lmu_catalog_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velorin::lmu_assets {
namespace {

using json = nlohmann::json;

// Forty hexadecimal digits, the length a layout id must have. UPPER_ID is the same id with its
// letters in capitals, so both must end up under one key.
const std::string ID = "0123456789abcdef0123456789abcdef01234567";
const std::string UPPER_ID = "0123456789ABCDEF0123456789ABCDEF01234567";

// desc and owned are json rather than a string and a bool so that a case can pass a value of the
// wrong type, such as the number 7 for desc.
json vehicle(const std::string& path, const json& desc = "", const json& owned = false) {
  return {{"fullPathTree", path}, {"desc", desc}, {"isOwned", owned}};
}

// ASSERT macros need a function that returns void, so a failure is recorded with EXPECT here and
// the caller goes on with a null value.
json build(const json& tracks, const json& vehicles) {
  auto catalog = build_lmu_catalog(tracks, vehicles);
  EXPECT_TRUE(catalog.ok()) << (catalog.ok() ? "" : catalog.error());
  return catalog.ok() ? *catalog : json();
}

TEST(LmuCatalogBuild, ListShapesAndLimits) {
  const json object = json::object();
  struct Case {
    const char* what;
    json tracks;
    json vehicles;
    std::string error;  // empty: accepted
  };
  // Accepted and refused sizes sit side by side, 1,000 against 1,001 and 10,000 against 10,001, so
  // an off-by-one in either limit shows.
  const std::vector<Case> cases = {
      {"empty lists", json::array(), json::array(), ""},
      {"1,000 tracks and 10,000 vehicles", json(std::vector<json>(1000, object)), json(std::vector<json>(10000, object)), ""},
      {"1,001 tracks", json(std::vector<json>(1001, object)), json::array(), "Invalid LMU track catalog"},
      {"10,001 vehicles", json::array(), json(std::vector<json>(10001, object)), "Invalid LMU car catalog"},
      {"tracks not a list (tested first)", object, object, "Invalid LMU track catalog"},
      {"vehicles not a list", json::array(), "x", "Invalid LMU car catalog"},
  };
  for (const auto& c : cases) {
    auto catalog = build_lmu_catalog(c.tracks, c.vehicles);
    if (c.error.empty()) {
      ASSERT_TRUE(catalog.ok()) << c.what;
      // One text serves both accepted cases: an empty object has no layout id and no car path, so
      // even 11,000 of them leave both lists empty.
      EXPECT_EQ(catalog->dump(), R"({"cached":false,"cars":[],"schema":1,"tracks":[]})") << c.what;
    } else {
      ASSERT_FALSE(catalog.ok()) << c.what;
      EXPECT_EQ(catalog.error(), c.error) << c.what;
    }
  }
}

TEST(LmuCatalogBuild, TrackEntriesKeepOnlyLayoutIds) {
  const json tracks = {
      {{"id", ID + "\n"}, {"trackName", "Sebring"}, {"properTrackName", "Sebring International"},
       {"eventName", "12h"}, {"sceneDesc", "SEBRING"}, {"trackLength", "6.02 km"}, {"isOwned", true}},
      {{"id", UPPER_ID}, {"trackLength", 5.4}, {"isOwned", "true"}, {"trackName", ""}},
      {{"id", ID}},                               // a second record with the same id stays
      {{"id", ID.substr(0, 39)}},                  // 39 digits
      {{"id", ID + "0"}},                          // 41 digits
      {{"id", "g" + ID.substr(1)}},                // not hexadecimal
      {{"id", 12345}},                             // not a text
      json("not a record"),
  };
  const json catalog = build(tracks, json::array());
  // Of the eight records the first three survive. This is an ASSERT because the lines below index
  // up to entry 2.
  ASSERT_EQ(catalog["tracks"].size(), 3u);
  // The line feed after the first id is gone from id, key and listedId alike, and the name shown
  // is properTrackName rather than trackName.
  EXPECT_EQ(catalog["tracks"][0].dump(),
            R"({"aliases":["Sebring","Sebring International"],"id":")" + ID + R"(","key":"lmu:)" + ID +
                R"(","layout":"12h","length":"6.02 km","listedId":")" + ID +
                R"(","name":"Sebring International","owned":true,"scene":"SEBRING"})");
  // Ids are kept in lower case, so one layout has one key, and as listed for the game's routes; a number
  // length and a quoted "true" read as nothing; both aliases are always there.
  const json& second = catalog["tracks"][1];
  EXPECT_EQ(second["id"], ID);
  EXPECT_EQ(second["key"], "lmu:" + ID);
  EXPECT_EQ(second["listedId"], UPPER_ID);
  EXPECT_EQ(second["length"], "");
  EXPECT_EQ(second["owned"], false);
  EXPECT_EQ(second["aliases"], json({"", ""}));
  EXPECT_EQ(catalog["tracks"][2]["id"], ID);
}

TEST(LmuCatalogBuild, CarsMergeByLowerCasedName) {
  // The car's name is the trimmed text after the last comma, and its lower-cased form makes the
  // key. The first four records therefore merge into "maker car 1", three are dropped and three
  // stand alone: four cars out of ten records.
  const json vehicles = {
      vehicle("Prototype, Maker, Maker Car 1", "Maker #7"),
      vehicle("GT,Maker,  MAKER CAR 1 \u3000", "Maker #8", true),  // same key; ideographic space trimmed
      vehicle("x, maker car 1", "Maker #7"),                       // equal desc: no second alias
      vehicle("x, maker car 1", "maker #7"),                       // differs in case: another alias
      vehicle("Hypercar, ", "ignored"),                            // ends in a comma: skipped
      vehicle("Hypercar,\t \n"),                                   // only white space after the comma
      vehicle("  Solo Car  ", 7),                                  // no comma; desc not a text
      vehicle("GT3, \xC3\x84RGER \xCE\xA3 CAR"),                   // non-ASCII capitals lower-cased
      vehicle("GT3, \xC4\xB0stanbul"),                             // capital dotted I: full mapping
      json("not a record"),
  };
  const json catalog = build(json::array(), vehicles);
  std::vector<std::string> keys;
  // The UTF-8 lead byte C3 is above every ASCII letter, so the car that starts with it comes last,
  // after "solo car".
  for (const auto& car : catalog["cars"]) keys.push_back(car["key"]);
  // Ascending byte order of the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"lmu:car:i\xCC\x87stanbul", "lmu:car:maker car 1", "lmu:car:solo car",
                                            "lmu:car:\xC3\xA4rger \xCF\x83 car"}));
  const json& maker = catalog["cars"][1];
  // The name keeps the spelling of the first record, and one owned record among the four is enough
  // to make the car owned.
  EXPECT_EQ(maker.dump(),
            R"({"aliases":["Maker #7","Maker #8","maker #7"],"key":"lmu:car:maker car 1","name":"Maker Car 1","owned":true})");
  EXPECT_EQ(catalog["cars"][2]["aliases"], json::array());
  EXPECT_EQ(catalog["cars"][2]["owned"], false);
  // Only the key is lower-cased; the name keeps its capitals.
  EXPECT_EQ(catalog["cars"][3]["name"], "\xC3\x84RGER \xCE\xA3 CAR");
}

TEST(LmuCatalogBuild, TextsLoseControlCharactersAndStopAt200) {
  const std::string long_name(250, 'a');
  // The control characters vanish without leaving a blank, so the space already in the text is
  // what parts "Car" from "Name".
  const json vehicles = json::array({vehicle("GT, Car\x01 Name\x7F", std::string("d\x1b") + long_name)});
  const json catalog = build(json::array(), vehicles);
  EXPECT_EQ(catalog["cars"][0]["name"], "Car Name");
  // Control characters go before the cut: without the escape 1 + 250 characters remain, and the
  // first 200 of them are d and 199 times a. Cutting first would leave only 198.
  EXPECT_EQ(catalog["cars"][0]["aliases"][0], "d" + std::string(199, 'a'));
}

}  // namespace
}  // namespace velorin::lmu_assets
