#include "lib/shell/page_storage_mirror.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>

#include "app_updates/sha256.h"
#include "base/text.h"
#include "desktop/page_server.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/new_file.h"

namespace velorin {
namespace {

// A key's file: this line, the key and a line end, then "=" and the value's bytes, or "-" for a removal.
// The bytes are the page's text as it stands, so no escaping grows a large value.
constexpr std::string_view FILE_HEADER = "velorin-page-storage 1\n";
constexpr std::string_view ENTRY_SUFFIX = ".entry";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Keys hold any text (car and track names among them), so a file is named by the key's digest.
std::string entry_file_name(std::string_view key) {
  app_updates::Sha256 digest;
  digest.update(key);
  return digest.hex_digest() + std::string(ENTRY_SUFFIX);
}

std::size_t count_entry_files(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().ends_with(ENTRY_SUFFIX)) ++count;
  }
  return count;
}

base::Result<PageStorageEntry> parse_entry_file(std::string_view bytes) {
  if (!bytes.starts_with(FILE_HEADER)) return base::fail("not a page storage copy");
  bytes.remove_prefix(FILE_HEADER.size());
  const std::size_t line_end = bytes.find('\n');
  if (line_end == std::string_view::npos) return base::fail("the key is cut short");
  PageStorageEntry entry{std::string(bytes.substr(0, line_end)), std::nullopt};
  if (!is_page_storage_key(entry.key)) return base::fail("not a key the pages keep");
  bytes.remove_prefix(line_end + 1);
  if (bytes == "-") return entry;
  if (!bytes.starts_with('=')) return base::fail("the value is cut short");
  bytes.remove_prefix(1);
  if (bytes.size() > PAGE_STORAGE_VALUE_LIMIT || !base::is_valid_utf8(bytes)) return base::fail("the value is unreadable");
  entry.value = std::string(bytes);
  return entry;
}

base::Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return base::fail("cannot be opened");
  std::string bytes;
  bytes.resize(limit + 1);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  if (bytes.size() > limit) return base::fail("is too large");
  return bytes;
}

void skip_unreadable(const std::filesystem::path& path, const std::string& why) {
  (void)logging::write_log("WARN", "A copy of a page setting was not read: " + path.filename().string() + " " + why);
}

}  // namespace

bool is_page_storage_key(std::string_view key) {
  constexpr std::string_view prefix = "velorin.";
  if (key.size() <= prefix.size() || key.size() > PAGE_STORAGE_KEY_CHARS || !key.starts_with(prefix)) return false;
  if (!base::is_valid_utf8(key)) return false;
  for (std::size_t position = 0; position < key.size();) {
    if (base::is_control_char(base::decode_utf8_at(key, position))) return false;
  }
  return true;
}

std::filesystem::path page_storage_mirror_dir() { return platform::velorin_data_dir() / "page-storage"; }

base::Status write_page_storage_entry(const std::filesystem::path& folder, const PageStorageEntry& entry) {
  if (!is_page_storage_key(entry.key)) return base::fail("Not a page storage key: " + base::truncate_chars(entry.key, 80));
  if (entry.value && entry.value->size() > PAGE_STORAGE_VALUE_LIMIT) {
    return base::fail("The value of " + entry.key + " is too large to keep a copy of");
  }
  std::lock_guard lock(write_mutex());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::fail("Cannot make the folder " + folder.string() + ": " + error.message());
  const std::filesystem::path path = folder / entry_file_name(entry.key);
  if (!std::filesystem::exists(path, error) && count_entry_files(folder) >= PAGE_STORAGE_MAX_KEYS) {
    return base::fail("Too many page storage keys to keep a copy of " + entry.key);
  }
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(stamp) + std::string(TEMPORARY_SUFFIX);
  auto file = platform::create_new_file(temporary);
  if (!file) return base::fail("Cannot write a copy of " + entry.key + ": " + file.error());
  base::Status written = (*file)->write_all(FILE_HEADER);
  if (written) written = (*file)->write_all(entry.key + "\n");
  if (written) written = (*file)->write_all(entry.value ? "=" : "-");
  if (written && entry.value) written = (*file)->write_all(*entry.value);
  // On disk before the rename, so a power loss leaves the old copy or the new one, never an empty file.
  if (written) written = (*file)->flush_to_disk();
  file->reset();
  if (written) {
    std::filesystem::rename(temporary, path, error);
    if (error) written = base::fail(error.message());
  }
  if (!written) {
    std::filesystem::remove(temporary, error);
    return base::fail("Cannot write a copy of " + entry.key + ": " + written.error());
  }
  return base::done();
}

std::vector<PageStorageEntry> read_page_storage_mirror(const std::filesystem::path& folder) {
  std::vector<PageStorageEntry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (name.ends_with(TEMPORARY_SUFFIX)) {
      std::filesystem::remove(path, ignored);  // a write that a crash cut short; its key's file is intact
      continue;
    }
    if (!name.ends_with(ENTRY_SUFFIX) || !it->is_regular_file(ignored)) continue;
    auto bytes = read_small_file(path, FILE_HEADER.size() + PAGE_STORAGE_KEY_CHARS + 2 + PAGE_STORAGE_VALUE_LIMIT);
    if (!bytes) {
      skip_unreadable(path, bytes.error());
      continue;
    }
    auto entry = parse_entry_file(*bytes);
    if (!entry) {
      skip_unreadable(path, entry.error());
    } else if (entry_file_name(entry->key) != name) {
      skip_unreadable(path, "is named for another key");
    } else {
      entries.push_back(std::move(*entry));
    }
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return entries;
}

std::string page_storage_start_script(const std::vector<PageStorageEntry>& entries, std::string_view run_token) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    list.push_back(Json::array({entry.key, entry.value ? Json(*entry.value) : Json(nullptr)}));
  }
  const Json mirror = {{"run", run_token}, {"entries", std::move(list)}};
  const std::string origin = Json(desktop::APP_ORIGIN).dump();
  return "if (location.protocol + '//' + location.host === " + origin + ") {\n  window.__velorinStorageMirror = " +
         mirror.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n}\n";
}

std::string page_storage_start_script() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string run_token = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return page_storage_start_script(read_page_storage_mirror(page_storage_mirror_dir()), run_token);
}

void register_page_storage_commands(Dispatcher& dispatcher) {
  dispatcher.attach("mirror_page_storage", [](const CommandArguments& call) -> base::Result<Json> {
    PageStorageEntry entry{call.text("key"), std::nullopt};
    if (call.boolean("present")) entry.value = call.text("value");
    auto written = write_page_storage_entry(page_storage_mirror_dir(), entry);
    if (!written) return base::fail(written.error());
    return Json(nullptr);
  });
}

}  // namespace velorin
