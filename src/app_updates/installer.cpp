#include "app_updates/installer.h"

#include <memory>
#include <optional>
#include <system_error>

#include "app_updates/sha256.h"
#include "platform/clock.h"
#include "platform/new_file.h"

namespace velorin::app_updates {

std::atomic<bool> UPDATE_IN_PROGRESS{false};

namespace {

namespace fs = std::filesystem;

// Clears the flag of the install that set it, on every way out.
struct InProgressClaim {
  ~InProgressClaim() { UPDATE_IN_PROGRESS.store(false); }
};

// Removes the attempt folder with everything in it unless the install got as far as starting.
struct AttemptFolder {
  fs::path path;
  bool keep = false;
  ~AttemptFolder() {
    if (keep) return;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Attempts of earlier installs are of no use once a new one starts; a folder in use stays (failures ignored).
void remove_earlier_attempts(const fs::path& updates_folder) {
  std::error_code error;
  fs::directory_iterator entries(updates_folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

struct Download {
  const Release& release;
  const InstallServices& services;
  fs::path part_path;
  std::unique_ptr<platform::NewFile> file;
  Sha256 digest;
  std::uint64_t downloaded = 0;
  std::string first_bytes;
  platform::MonotonicTime last_progress{};
  std::optional<std::string> failure;

  StreamStep fail_with(std::string text) {
    failure = std::move(text);
    return StreamStep::stop;
  }

  StreamStep on_head(const UpdateResponseHead& head) {
    if (head.status < 200 || head.status > 299) return fail_with(status_failure_text(INSTALLER_DOWNLOAD_RETURNED, head.status));
    if (head.declared_length && *head.declared_length != release.size) return fail_with(INSTALLER_SIZE_DIFFERS);
    auto created = platform::create_new_file(part_path);
    if (!created) return fail_with(created.error());
    file = std::move(*created);
    last_progress = platform::monotonic_now() - std::chrono::seconds(1);
    return StreamStep::more;
  }

  StreamStep on_piece(std::string_view piece) {
    downloaded += piece.size();
    if (downloaded > MAX_INSTALLER_BYTES || downloaded > release.size) return fail_with(INSTALLER_TOO_LARGE);
    if (first_bytes.size() < 2) first_bytes.append(piece.substr(0, 2 - first_bytes.size()));
    digest.update(piece);
    if (auto written = file->write_all(piece); !written) return fail_with(written.error());
    const auto now = platform::monotonic_now();
    if (platform::elapsed_between(last_progress, now) >= PROGRESS_EMIT_INTERVAL) {
      services.emit_progress(UpdateProgress{false, downloaded, release.size});
      last_progress = now;
    }
    return StreamStep::more;
  }
};

base::Status download_and_start(const InstallServices& services, const UpdateClient& client, const Release& release,
                                const fs::path& folder) {
  Download download{release, services, folder / INSTALLER_FILE_PART, {}, {}, 0, {}, {}, {}};
  UpdateGet request;
  request.url = release.url;
  request.max_body_bytes = release.size;
  auto end = client.get(
      std::move(request), [&](const UpdateResponseHead& head) { return download.on_head(head); },
      [&](std::string_view piece) { return download.on_piece(piece); });
  if (download.failure) return base::fail(*download.failure);
  if (!end) return base::fail(end.error());
  if (*end == UpdateGetEnd::body_too_large) return base::fail(INSTALLER_TOO_LARGE);
  if (!download.file) return base::fail(INSTALLER_INTEGRITY_FAILED);  // no head reached us
  if (auto flushed = download.file->flush_to_disk(); !flushed) return base::fail(flushed.error());
  download.file.reset();

  const std::string published_digest = lower_ascii(release.sha256);
  if (download.downloaded != release.size || download.first_bytes != "MZ" || download.digest.hex_digest() != published_digest) {
    return base::fail(INSTALLER_INTEGRITY_FAILED);
  }
  if (auto closed = services.ensure_simulators_closed(); !closed) return base::fail(closed.error());

  const fs::path installer = fs::absolute(folder / INSTALLER_FILE_NAME);
  std::error_code error;
  fs::rename(download.part_path, installer, error);
  if (error) return base::fail(error.message());
  // The file lay on the disk between the check and here: it is read back whole right before it starts.
  auto on_disk = sha256_of_file(installer);
  if (!on_disk) return base::fail(on_disk.error());
  if (on_disk->size != release.size || on_disk->sha256 != published_digest) return base::fail(INSTALLER_INTEGRITY_FAILED);

  if (auto started = services.start_program(installer, INSTALLER_ARGUMENTS); !started) {
    return base::fail("Could not start the installer: " + started.error() + ". You can also install from " +
                      services.maker_host + ".");
  }
  services.emit_progress(UpdateProgress{true, 0, 0});
  services.request_exit();
  return base::done();
}

}  // namespace

base::Status install_app_update(const InstallServices& services, std::string_view requested_version) {
  bool expected = false;
  if (!UPDATE_IN_PROGRESS.compare_exchange_strong(expected, true)) return base::fail(UPDATE_ALREADY_RUNNING);
  InProgressClaim claim;

  if (auto closed = services.ensure_simulators_closed(); !closed) return base::fail(closed.error());
  auto client = services.build_client();
  if (!client) return base::fail(client.error());
  auto fetched = fetch_update_manifest(*client, services.clock);
  if (!fetched) return base::fail(fetched.error());
  if (!*fetched) return base::fail(NO_UPDATE_PUBLISHED);
  const Release& release = **fetched;

  auto installable = is_requested_update_installable(release.version, requested_version, services.running_version);
  if (!installable) return base::fail(installable.error());
  if (!*installable) return base::fail(NO_NEWER_RELEASE);
  // Only the release the user was shown is installed; a newer one must be shown first.
  const auto published = parse_semantic_version(release.version);
  const auto requested = parse_semantic_version(requested_version);
  if (compare_semantic_versions(*published, *requested) != 0) return base::fail(NEWER_RELEASE_PUBLISHED);

  auto data_folder = services.local_data_folder();
  if (!data_folder) return base::fail(data_folder.error());
  auto attempt_number = nanoseconds_since_1970(services.clock());
  if (!attempt_number) return base::fail(attempt_number.error());
  const fs::path updates_folder = *data_folder / "updates";
  remove_earlier_attempts(updates_folder);
  const fs::path folder = updates_folder / (release.version + "-" + *attempt_number);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return base::fail(error.message());

  AttemptFolder attempt{folder};
  auto outcome = download_and_start(services, *client, release, folder);
  attempt.keep = outcome.ok();
  return outcome;
}

}  // namespace velorin::app_updates
