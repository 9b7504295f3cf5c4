/*
 * Runs install_app_update from manifest to program start against a scripted site and recording
 * fakes of the services it needs. SetUp wires those services, and the wired functions look at the
 * fixture's members when they are called, so a test steers a run by changing site, start_failure
 * or simulator_from_call beforehand. A run asks Site::get for the manifest and then the installer,
 * and leaves its traces in events, started, exits and the updates folder below a scoped data root.
 * UPDATE_IN_PROGRESS is shared by the whole process, so a test that sets it by hand must clear it
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_updates/installer.h"
#include "app_updates/sha256.h"
#include "net/hosts.h"
#include "support/https_standin_process.h"
#include "support/platform_fakes.h"
#include "support/test_env.h"

namespace velorin::app_updates {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

// Has to match, character for character, the address that release validation expects for the
// version; any other spelling would make the installs here fail on the address instead of on what
// they test.
std::string installer_of(const std::string& version) {
  return "https://" + std::string(net::MAKER_HOST) + "/downloads/Velorin-" + version + "-x64-Setup.exe";
}

// The maker's site as the install sees it: the manifest, then the installer in scripted pieces, with the
// monotonic clock moved before each piece.
struct Site {
  std::string version = "2.5.0";
  // 300,002 bytes, which get cuts into four pieces of 65,536 and a last one of 37,858. The leading
  // MZ matters: an installer without it is refused even when its digest and size agree with the
  // manifest.
  std::string installer = "MZ" + std::string(300'000, 'i');
  std::string published_digest;  // empty: the installer's own
  std::uint64_t published_size = 0;  // 0: the installer's own
  long manifest_status = 200;
  long installer_status = 200;
  // Reaches the head handler for the installer only; no value means a response that gives no
  // length.
  std::optional<std::uint64_t> declared_length;
  std::vector<std::string> pieces;  // empty: the installer in 64 KiB pieces
  milliseconds step{0};
  std::optional<std::string> body_failure;  // after the pieces
  std::vector<std::string> urls;
  // Not owned. Assigning a whole new Site drops this pointer, so it has to be set again; while it
  // is null the clock stands still between pieces.
  testing::FakeClock* clock = nullptr;

  // Digest and size are worked out from installer at the time of the request, so a test that
  // alters installer still publishes a matching manifest unless it also sets the published fields.
  std::string manifest() const {
    const std::string digest = published_digest.empty() ? sha256_hex(installer) : published_digest;
    const std::uint64_t size = published_size == 0 ? installer.size() : published_size;
    return "{\"version\":\"" + version + "\",\"url\":\"" + installer_of(version) + "\",\"sha256\":\"" + digest +
           "\",\"size\":" + std::to_string(size) + "}";
  }

  // Keeps the order the callers rely on: the head first, then the body piece by piece, with either
  // handler able to end the transfer by answering stop.
  base::Result<UpdateGetEnd> get(const UpdateGet& request, const HeadHandler& on_head, const PieceHandler& on_piece) {
    urls.push_back(request.url);
    // Matched by file name because the manifest address also carries a changing query.
    const bool is_manifest = request.url.find("velorin-update.json") != std::string::npos;
    if (on_head({is_manifest ? manifest_status : installer_status, is_manifest ? std::nullopt : declared_length}) ==
        StreamStep::stop) {
      return UpdateGetEnd::stopped;
    }
    std::vector<std::string> body;
    if (is_manifest) {
      body = {manifest()};
    } else if (!pieces.empty()) {
      body = pieces;
    } else {
      for (std::size_t at = 0; at < installer.size(); at += 65'536) body.push_back(installer.substr(at, 65'536));
    }
    for (const auto& piece : body) {
      // The clock moves before the piece is handed over, so with a step of 100 ms the five default
      // pieces arrive at 100, 200, 300, 400 and 500 ms.
      if (!is_manifest && clock) clock->advance(step);
      if (on_piece(piece) == StreamStep::stop) return UpdateGetEnd::stopped;
    }
    // Comes after the pieces have all been accepted, so the bytes can be complete and only the
    // result of the transfer tells of the failure.
    if (!is_manifest && body_failure) return base::fail(*body_failure);
    return UpdateGetEnd::complete;
  }
};

struct Started {
  fs::path program;
  std::vector<std::string> arguments;
  std::string digest;  // of the file at the moment it was started
};

class InstallTest : public ::testing::Test {
 public:
  void SetUp() override {
    site.clock = &clock;
    // Below the site's default 2.5.0, so an untouched fixture has an update to install.
    services.running_version = "2.4.16";
    services.maker_host = "maker.example";
    // The client calls back into the fixture's site member, so a site assigned after SetUp is the
    // one that answers.
    services.build_client = [this]() -> base::Result<UpdateClient> {
      return UpdateClient([this](const UpdateGet& r, const HeadHandler& h, const PieceHandler& p) { return site.get(r, h, p); },
                          UPDATE_CLIENT_LIMIT);
    };
    // Fixed to the nanosecond because the count ends up in the name of the attempt folder.
    services.clock = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'765'000'000'000'000'001LL)); };
    services.ensure_simulators_closed = [this]() -> base::Status {
      ++guard_calls;
      // Calls count from one, and 0 turns the refusal off. With 1 the first check already refuses;
      // with 2 the first passes and the second and later ones refuse.
      if (simulator_from_call != 0 && guard_calls >= simulator_from_call) return base::fail("Close your simulator before installing the update.");
      return base::done();
    };
    services.local_data_folder = [this]() -> base::Result<fs::path> { return data.root() / "app"; };
    services.emit_progress = [this](const UpdateProgress& progress) { events.push_back(progress); };
    services.start_program = [this](const fs::path& program, const std::vector<std::string>& arguments) -> base::Status {
      // Hashed at this moment to show what was on disk when the start was asked for. An unreadable
      // file is recorded with an empty digest, which the comparison in the test then catches. The
      // record is made before start_failure is looked at, so a failed start is listed too.
      auto digest = sha256_of_file(program);
      started.push_back({program, arguments, digest ? digest->sha256 : ""});
      if (start_failure) return base::fail(*start_failure);
      return base::done();
    };
    services.request_exit = [this] { ++exits; };
  }

  fs::path updates_folder() const { return data.root() / "app" / "updates"; }
  // Lists whatever lies directly in the updates folder, files included. The check for existence is
  // needed because directory_iterator throws on a missing folder.
  std::vector<fs::path> attempt_folders() const {
    std::vector<fs::path> folders;
    if (fs::exists(updates_folder())) {
      for (const auto& entry : fs::directory_iterator(updates_folder())) folders.push_back(entry.path());
    }
    return folders;
  }

  testing::ScopedAppData data;
  testing::FakeClock clock;
  Site site;
  InstallServices services;
  std::vector<UpdateProgress> events;
  std::vector<Started> started;
  std::optional<std::string> start_failure;
  int guard_calls = 0;
  int simulator_from_call = 0;
  int exits = 0;
};

TEST(Sha256, KnownDigest) {
  // Anchors the helper to a known value: elsewhere sha256_hex supplies both the published and the
  // expected digest, so a consistently wrong hash would go unnoticed there.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(InstallTest, AVerifiedInstallerStartsByItsFullPathAndTheProgramExits) {
  // The inner folder makes the clean-up remove a whole tree, not just an empty directory.
  fs::create_directories(updates_folder() / "2.4.20-1" / "old");  // an earlier attempt
  site.step = milliseconds(100);
  auto status = install_app_update(services, "2.5.0");
  ASSERT_TRUE(status) << status.error();

  ASSERT_EQ(started.size(), 1u);
  const auto folder = updates_folder() / "2.5.0-1765000000000000001";
  EXPECT_EQ(started[0].program, folder / "Velorin-Setup.exe");
  EXPECT_TRUE(started[0].program.is_absolute());
  EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"/UPDATE", "/R"}));
  EXPECT_EQ(started[0].digest, sha256_hex(site.installer));
  EXPECT_EQ(attempt_folders(), std::vector<fs::path>{folder});  // the earlier attempt is gone
  EXPECT_FALSE(fs::exists(folder / "installer.part"));
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(UPDATE_IN_PROGRESS.load());
  EXPECT_EQ(site.urls.back(), installer_of("2.5.0"));

  // Five pieces 100 ms apart: the first always reports, then one in every two.
  ASSERT_FALSE(events.empty());
  // The last event announces the installation rather than a byte count, so the loop below leaves
  // such events out.
  EXPECT_TRUE(events.back().installing);
  std::vector<std::uint64_t> downloaded;
  for (const auto& event : events) {
    if (!event.installing) {
      downloaded.push_back(event.downloaded);
      EXPECT_EQ(event.total, site.installer.size());
    }
  }
  // These are pieces 1, 3 and 5, at 65,536, 196,608 and 300,002 bytes. Pieces 2 and 4 come only
  // 100 ms after a report and add none; the fifth comes 200 ms after the third and carries the
  // full size.
  EXPECT_EQ(downloaded, (std::vector<std::uint64_t>{65'536, 3 * 65'536, site.installer.size()}));
}

TEST_F(InstallTest, UpperCaseDigestsAndResponsesWithoutALengthPass) {
  site.published_digest = sha256_hex(site.installer);
  // The cast to unsigned char is required: toupper is undefined for negative char values.
  for (char& c : site.published_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  site.declared_length = std::nullopt;
  EXPECT_TRUE(install_app_update(services, "2.5.0"));
}

TEST_F(InstallTest, BadDownloadsNeverStartAndLeaveNoFolder) {
  struct Case {
    const char* what;
    std::function<void(Site&)> change;
    std::string expected;
  };
  const std::string other_digest(64, 'b');
  // Each row spoils one thing, and the manifest follows the changed site. With P as the first byte
  // the digest and size still match, so only the MZ check can refuse it. The short body brings
  // 1,000 of 300,002 bytes, the long one 300,003, and the declared length is off by one before any
  // body. The truncated row hands over the full body and then fails, and the transport's own text
  // comes back unchanged.
  const Case cases[] = {
      {"digest mismatch", [&](Site& s) { s.published_digest = other_digest; }, INSTALLER_INTEGRITY_FAILED},
      {"no MZ", [](Site& s) { s.installer[0] = 'P'; }, INSTALLER_INTEGRITY_FAILED},
      {"short body", [](Site& s) { s.pieces = {s.installer.substr(0, 1000)}; }, INSTALLER_INTEGRITY_FAILED},
      {"long body", [](Site& s) { s.pieces = {s.installer, "x"}; }, INSTALLER_TOO_LARGE},
      {"declared length", [](Site& s) { s.declared_length = s.installer.size() + 1; }, INSTALLER_SIZE_DIFFERS},
      {"redirect", [](Site& s) { s.installer_status = 302; }, "Installer download returned 302 Found."},
      {"truncated", [](Site& s) { s.body_failure = "transfer closed with 5 bytes remaining to read"; },
       "transfer closed with 5 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    Site fresh;
    // Set before the assignment below, which would otherwise overwrite the fixture's pointer with
    // null.
    fresh.clock = &clock;
    site = fresh;
    c.change(site);
    started.clear();
    auto status = install_app_update(services, "2.5.0");
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.expected) << c.what;
    EXPECT_TRUE(started.empty()) << c.what;
    EXPECT_TRUE(attempt_folders().empty()) << c.what;
    // The flag has to fall after a failure too, or the next row would be answered with
    // UPDATE_ALREADY_RUNNING.
    EXPECT_FALSE(UPDATE_IN_PROGRESS.load()) << c.what;
    EXPECT_EQ(exits, 0);
  }
}

TEST_F(InstallTest, RefusalsBeforeTheDownloadCreateNoFolder) {
  struct Case {
    const char* what;
    std::function<void(InstallTest&)> change;
    std::string requested;
    std::string expected;
  };
  // Published 2.5.1 against requested 2.5.0 has a text of its own, although
  // is_requested_update_installable says yes to that pair: the install takes only the version that
  // was asked for.
  const Case cases[] = {
      {"nothing published", [](InstallTest& t) { t.site.manifest_status = 204; }, "2.5.0", NO_UPDATE_PUBLISHED},
      {"manifest status", [](InstallTest& t) { t.site.manifest_status = 503; }, "2.5.0",
       "Update service returned 503 Service Unavailable."},
      {"asked for a later one", [](InstallTest&) {}, "2.6.0", NO_NEWER_RELEASE},
      {"not newer", [](InstallTest& t) { t.site.version = "2.4.16"; }, "2.4.16", NO_NEWER_RELEASE},
      {"newer than shown", [](InstallTest& t) { t.site.version = "2.5.1"; }, "2.5.0", NEWER_RELEASE_PUBLISHED},
      {"unparsable request", [](InstallTest&) {}, "latest", INVALID_REQUESTED_VERSION},
      {"simulator", [](InstallTest& t) { t.simulator_from_call = 1; }, "2.5.0", "Close your simulator before installing the update."},
      {"data folder", [](InstallTest& t) { t.services.local_data_folder = []() -> base::Result<fs::path> { return base::fail("no folder"); }; },
       "2.5.0", "no folder"},
  };
  for (const auto& c : cases) {
    // The framework has already called this once; calling it again restores a service that a row
    // replaced, such as local_data_folder. The new Site then loses its clock, which is why that is
    // set afterwards.
    SetUp();
    site = Site{};
    site.clock = &clock;
    guard_calls = 0;
    simulator_from_call = 0;
    c.change(*this);
    auto status = install_app_update(services, c.requested);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.expected) << c.what;
    // Stricter than an empty attempt_folders, which would also accept an updates folder with
    // nothing in it.
    EXPECT_FALSE(fs::exists(updates_folder())) << c.what;
    EXPECT_FALSE(UPDATE_IN_PROGRESS.load()) << c.what;
  }
}

TEST_F(InstallTest, ASimulatorStartedDuringTheDownloadStopsTheStart) {
  // The check before the download passes and the next one refuses, so the test holds only if the
  // install looks again before the start and then removes what it downloaded.
  simulator_from_call = 2;
  auto status = install_app_update(services, "2.5.0");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Close your simulator before installing the update.");
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(attempt_folders().empty());
}

TEST_F(InstallTest, AFailedStartNamesTheSiteAndRemovesTheFolder) {
  start_failure = "Access is denied. (os error 5)";
  auto status = install_app_update(services, "2.5.0");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Could not start the installer: Access is denied. (os error 5). You can also install from maker.example.");
  EXPECT_TRUE(attempt_folders().empty());
  // The program may exit only once the installer has really started.
  EXPECT_EQ(exits, 0);
}

TEST_F(InstallTest, OneInstallAtATime) {
  // Plays an install that is already running. The second one must give up before any request and
  // must not clear a flag it did not set.
  UPDATE_IN_PROGRESS.store(true);
  auto second = install_app_update(services, "2.5.0");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), UPDATE_ALREADY_RUNNING);
  EXPECT_TRUE(UPDATE_IN_PROGRESS.load());  // it belongs to the install that runs
  EXPECT_TRUE(site.urls.empty());
  UPDATE_IN_PROGRESS.store(false);
  EXPECT_TRUE(install_app_update(services, "2.5.0"));
}

#ifdef VELORIN_TEST_HOOKS
// The same road over the program's own client and the HTTPS stand-in: a declared length other than the
// published size fails before a byte is written, a chunked body (no declared length) streams to the file
// and is held to the published size as it arrives.
TEST_F(InstallTest, OverTheSharedClientAndTheHttpsStandIn) {
  // Plain letters only, because the text is pasted into the JSON routes without escaping.
  const std::string installer = "MZ" + std::string(200'000, 'q');
  const std::string digest = sha256_hex(installer);
  const fs::path choice = data.root() / "published.txt";
  const auto manifest_route = [&](const std::string& version, std::uint64_t size) {
    // The manifest is a string inside the routes' JSON, so its quotes are escaped once more than
    // in Site::manifest.
    return R"({"body": "{\"version\":\")" + version + R"(\",\"url\":\")" + installer_of(version) +
           R"(\",\"sha256\":\")" + digest + R"(\",\"size\":)" + std::to_string(size) + R"(}"})";
  };
  const auto installer_path = [](const std::string& version) { return "/downloads/Velorin-" + version + "-x64-Setup.exe"; };
  const std::string half = installer.substr(0, installer.size() / 2);
  const std::string rest = installer.substr(installer.size() / 2);
  // The file at choice names the manifest to serve. For 2.5.1 it publishes 200,003 bytes against a
  // body of 200,002; for 2.5.2 it publishes 200,002 while the chunks add up to 200,003; for 2.5.0
  // both agree.
  const std::string routes =
      R"({"/downloads/velorin-update.json": {"switch": {"file": ")" + choice.string() + R"(", "routes": {)" +
      R"("2.5.0": )" + manifest_route("2.5.0", installer.size()) + "," +
      R"("2.5.1": )" + manifest_route("2.5.1", installer.size() + 1) + "," +
      R"("2.5.2": )" + manifest_route("2.5.2", installer.size()) + "}}}," +
      "\"" + installer_path("2.5.0") + R"(": {"chunks": [")" + half + R"(", ")" + rest + R"("], "chunk_delay_ms": 50},)" +
      "\"" + installer_path("2.5.1") + R"(": {"body": ")" + installer + R"("},)" +
      "\"" + installer_path("2.5.2") + R"(": {"chunks": [")" + installer + R"(", "x"]}})";
  testing::HttpsStandInProcess standin(routes, std::string(net::MAKER_HOST));
  if (!standin.running()) GTEST_SKIP() << "no stand-in";
  services.build_client = build_update_http_client;

  // The success has to come last: started and exits are not reset between rounds, so the checks
  // for an empty list and for exactly one start depend on this order.
  for (const auto& [version, expected] : std::vector<std::pair<std::string, std::string>>{
           {"2.5.1", INSTALLER_SIZE_DIFFERS}, {"2.5.2", INSTALLER_TOO_LARGE}, {"2.5.0", ""}}) {
    // The temporary stream closes at the end of the statement, so the version is on disk before
    // the install asks for the manifest.
    std::ofstream(choice) << version;
    auto status = install_app_update(services, version);
    if (expected.empty()) {
      ASSERT_TRUE(status) << version << ": " << status.error();
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0].digest, digest);
      EXPECT_EQ(exits, 1);
    } else {
      ASSERT_FALSE(status) << version;
      EXPECT_EQ(status.error(), expected) << version;
      EXPECT_TRUE(started.empty()) << version;
      EXPECT_TRUE(attempt_folders().empty()) << version;
    }
  }
}
#endif

}  // namespace
}  // namespace velorin::app_updates
