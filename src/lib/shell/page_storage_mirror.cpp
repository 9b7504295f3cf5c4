#include "lib/shell/page_storage_mirror.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

#include "app_updates/sha256.h"
#include "base/text.h"
#include "desktop/notifications.h"
#include "desktop/page_server.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/new_file.h"
#include "platform/regular_file.h"

namespace velorin {
namespace {

constexpr std::string_view FILE_HEADER = "velorin-page-storage 2\n";
constexpr std::string_view FIRST_FORM_HEADER = "velorin-page-storage 1\n";
constexpr std::string_view ENTRY_SUFFIX = ".entry";
// A removal's file: the key's name with this ending instead, so the bound on keys is a count of names.
constexpr std::string_view REMOVAL_SUFFIX = ".removed";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
constexpr auto TEMPORARY_FILE_AGE = std::chrono::minutes(1);
// The start of the refusal at the bound on keys; the page tells it from other refusals by it.
constexpr std::string_view TOO_MANY_KEYS = "Too many page storage keys to keep a copy of ";
constexpr std::string_view NOTEBOOK_KEY = "velorin.corner-notes.v1";
constexpr std::size_t DIGEST_CHARS = 64;
// A name stays well inside the system's limits on a name and, on Windows, a whole path.
constexpr std::size_t NAME_CHARS = 100;
constexpr std::size_t CUT_NAME_CHARS = 80;
constexpr std::size_t NAME_DIGEST_CHARS = 16;
// The header, key, order, length and digest lines, and the value.
constexpr std::size_t FILE_LIMIT = 256 + PAGE_STORAGE_KEY_CHARS + DIGEST_CHARS + PAGE_STORAGE_VALUE_LIMIT;
// A removal's file (its header, key, order, "-" and digest lines) is never larger.
constexpr std::size_t REMOVAL_FILE_LIMIT = 1024;

std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string sha256_hex(std::string_view a, std::string_view b = {}) {
  app_updates::Sha256 digest;
  digest.update(a);
  digest.update(b);
  return digest.hex_digest();
}

bool keeps_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; }

std::string escaped(std::string_view key) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name;
  for (const char byte : key) {
    const auto c = static_cast<unsigned char>(byte);
    if (keeps_byte(c)) {
      name += byte;
    } else {
      name += '%';
      name += HEX[c >> 4];
      name += HEX[c & 15];
    }
  }
  return name;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The key an escaped name stands for, "…" marking a cut one; nothing when it is no key's.
std::optional<std::string> key_of_stem(std::string_view name) {
  const std::size_t cut = name.find('~');
  std::string key;
  for (std::size_t at = 0; at < std::min(cut, name.size()); ++at) {
    if (name[at] != '%') {
      key += name[at];
      continue;
    }
    const int high = at + 2 < name.size() ? hex_value(name[at + 1]) : -1;
    const int low = high >= 0 ? hex_value(name[at + 2]) : -1;
    if (low < 0) return std::nullopt;
    key += static_cast<char>(high * 16 + low);
    at += 2;
  }
  if (!base::is_valid_utf8(key)) return std::nullopt;
  return cut == std::string_view::npos ? key : key + "\u2026";
}

// The key a file name stands for; the name itself when it is no key's.
std::string key_of_name(std::string_view name) {
  std::string_view stem = name;
  stem.remove_suffix(std::min(stem.size(), (name.ends_with(REMOVAL_SUFFIX) ? REMOVAL_SUFFIX : ENTRY_SUFFIX).size()));
  return key_of_stem(stem).value_or(std::string(name));
}

// The escaped key, cut with part of its digest when long.
std::string file_stem(std::string_view key) {
  std::string name = escaped(key);
  if (name.size() > NAME_CHARS) {
    std::size_t cut = CUT_NAME_CHARS;
    // Not inside an escape.
    if (name[cut - 1] == '%') cut -= 1;
    else if (name[cut - 2] == '%') cut -= 2;
    name = name.substr(0, cut) + "~" + sha256_hex(key).substr(0, NAME_DIGEST_CHARS);
  }
  return name;
}

std::string removal_file_name(std::string_view key) { return file_stem(key) + std::string(REMOVAL_SUFFIX); }

std::string first_form_file_name(std::string_view key) { return sha256_hex(key) + std::string(ENTRY_SUFFIX); }

bool is_first_form_name(std::string_view name) {
  if (name.size() != DIGEST_CHARS + ENTRY_SUFFIX.size() || !name.ends_with(ENTRY_SUFFIX)) return false;
  return std::all_of(name.begin(), name.begin() + DIGEST_CHARS, [](char c) { return hex_value(c) >= 0; });
}

// The key files of the folder: those of values, and those of removals too when asked.
std::size_t count_key_files(const std::filesystem::path& folder, bool removals) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(ENTRY_SUFFIX) || (removals && name.ends_with(REMOVAL_SUFFIX))) ++count;
  }
  return count;
}

bool present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::string file_head(const PageStorageEntry& entry) {
  return std::string(FILE_HEADER) + entry.key + "\n" + std::to_string(entry.order) + "\n" +
         (entry.value ? std::to_string(entry.value->size()) : std::string("-")) + "\n";
}

// The next line of `bytes` (taken off it), or nothing when no line end follows.
std::optional<std::string_view> take_line(std::string_view& bytes) {
  const std::size_t end = bytes.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = bytes.substr(0, end);
  bytes.remove_prefix(end + 1);
  return line;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 16 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What a file says; `key` is filled as soon as the key line has been read, for the log.
base::Result<PageStorageEntry> parse_entry_file(std::string_view bytes, std::string& key) {
  const std::string_view whole = bytes;
  if (bytes.starts_with(FIRST_FORM_HEADER)) {
    bytes.remove_prefix(FIRST_FORM_HEADER.size());
    auto line = take_line(bytes);
    if (!line || !is_page_storage_key(*line)) return base::fail("is not a page storage copy");
    key = std::string(*line);
    PageStorageEntry entry{key, std::nullopt, 0};
    if (bytes == "-") return entry;
    if (!bytes.starts_with('=') || !base::is_valid_utf8(bytes.substr(1))) return base::fail("is unreadable");
    entry.value = std::string(bytes.substr(1));
    return entry;
  }
  if (!bytes.starts_with(FILE_HEADER)) return base::fail(bytes.empty() ? "is empty" : "is not a page storage copy");
  bytes.remove_prefix(FILE_HEADER.size());
  auto key_line = take_line(bytes);
  if (!key_line || !is_page_storage_key(*key_line)) return base::fail("is not a page storage copy");
  key = std::string(*key_line);
  auto order_line = take_line(bytes);
  auto length_line = order_line ? take_line(bytes) : std::nullopt;
  const std::size_t head_size = whole.size() - bytes.size();
  auto digest_line = length_line ? take_line(bytes) : std::nullopt;
  if (!digest_line) return base::fail("is cut short");
  const auto order = whole_number(*order_line);
  if (!order || *order == 0 || *order > PAGE_STORAGE_ORDER_LIMIT) return base::fail("has no readable order");
  PageStorageEntry entry{key, std::nullopt, *order};
  if (*length_line != "-") {
    const auto length = whole_number(*length_line);
    if (!length || *length > PAGE_STORAGE_VALUE_LIMIT) return base::fail("has no readable length");
    if (bytes.size() < *length) return base::fail("is cut short");
    if (bytes.size() > *length) return base::fail("is longer than its value");
    entry.value = std::string(bytes);
  } else if (!bytes.empty()) {
    return base::fail("is longer than its value");
  }
  if (*digest_line != sha256_hex(whole.substr(0, head_size), bytes)) return base::fail("does not match its digest");
  if (entry.value && !base::is_valid_utf8(*entry.value)) return base::fail("is unreadable");
  return entry;
}

// The main page's answer to a requested quit: its mirror has nothing left on the way (every write
// confirmed, or refused at least once). A page without the bridge never answers; the quit's own limit
// ends the wait then.
constexpr std::string_view SETTLE_SCRIPT = R"((function () {
  var bridge = window.VelorinDesktop;
  if (!bridge || !bridge.core) return;
  var mirror = window.VelorinStorageMirror;
  var answer = function () { bridge.core.invoke('page_storage_settled', {}).catch(function () {}); };
  (mirror && typeof mirror.settled === 'function' ? mirror.settled() : Promise.resolve()).then(answer, answer);
})();)";

std::mutex& settle_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The quit's `done`, until the page answers.
std::function<void()>& settle_waiting() {
  static std::function<void()> waiting;
  return waiting;
}

// The keys whose newest write the system refused, with why, until a later write of them is kept: what a
// quit would leave unsaved.
struct Unsaved {
  std::map<std::string, std::string> keys;
  std::string last_reason;
};

std::mutex& unsaved_mutex() {
  static std::mutex mutex;
  return mutex;
}

Unsaved& unsaved() {
  static Unsaved state;
  return state;
}

constexpr std::string_view DISK_FULL = "the disk is full";

void note_write(const std::string& key, const std::string& unwritten) {
  std::lock_guard lock(unsaved_mutex());
  if (unwritten.empty()) {
    unsaved().keys.erase(key);
    return;
  }
  const bool full = platform::names_full_disk(unwritten) ||
                    unwritten == std::make_error_code(std::errc::no_space_on_device).message();
  unsaved().last_reason = full ? std::string(DISK_FULL) : unwritten;
  unsaved().keys[key] = unsaved().last_reason;
}

// Said once the main page has nothing left on the way, before the program ends; a notification, because
// nothing may hold up a quit.
void report_unsaved() {
  std::string line;
  {
    std::lock_guard lock(unsaved_mutex());
    const auto& keys = unsaved().keys;
    if (keys.empty()) return;
    const bool full = std::any_of(keys.begin(), keys.end(), [](const auto& key) { return key.second == DISK_FULL; });
    line = page_storage_unsaved_text(keys.size(), full ? std::string(DISK_FULL) : unsaved().last_reason);
  }
  (void)logging::write_log("WARN", line);
  (void)desktop::show_notification({"Velorin", line});
}

void settle_answered() {
  std::function<void()> done;
  {
    std::lock_guard lock(settle_mutex());
    done = std::exchange(settle_waiting(), nullptr);
  }
  if (!done) return;
  report_unsaved();
  done();
}

void skip_unreadable(PageStorageMirror& mirror, const std::string& key, const std::string& why) {
  (void)logging::write_log("WARN", "A copy of a page setting was not read: " + key + " " + why + "; it was left as it is.");
  mirror.skipped.push_back(key);
}

// Writes one key's file; when the system refused it (not its form or the bound on keys), `unwritten`
// is the system's text.
base::Status write_entry(const std::filesystem::path& folder, const PageStorageEntry& entry, std::string& unwritten) {
  if (!is_page_storage_key(entry.key)) return base::fail("Not a page storage key: " + base::truncate_chars(entry.key, 80));
  if (entry.value && entry.value->size() > PAGE_STORAGE_VALUE_LIMIT) {
    return base::fail("The value of " + entry.key + " is too large to keep a copy of");
  }
  if (entry.order == 0 || entry.order > PAGE_STORAGE_ORDER_LIMIT) {
    return base::fail("The copy of " + entry.key + " has no order");
  }
  std::lock_guard lock(write_mutex());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    unwritten = error.message();
    return base::fail("Cannot make the folder " + folder.string() + ": " + unwritten);
  }
  const std::filesystem::path value_file = folder / page_storage_file_name(entry.key);
  const std::filesystem::path removal_file = folder / removal_file_name(entry.key);
  const std::filesystem::path first_form = folder / first_form_file_name(entry.key);
  // A key's first value counts against the bound; its removal only against that of all files.
  if (entry.value) {
    if (!present(value_file) && !present(first_form) && count_key_files(folder, false) >= PAGE_STORAGE_MAX_KEYS) {
      return base::fail(std::string(TOO_MANY_KEYS) + entry.key);
    }
  } else if (!present(value_file) && !present(removal_file) && !present(first_form) &&
             count_key_files(folder, true) >= PAGE_STORAGE_MAX_FILES) {
    return base::fail("Too many removed page storage keys to keep the removal of " + entry.key);
  }
  const std::filesystem::path& path = entry.value ? value_file : removal_file;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(stamp) + std::string(TEMPORARY_SUFFIX);
  auto file = platform::create_new_file(temporary);
  if (!file) {
    unwritten = file.error();
    return base::fail("Cannot write a copy of " + entry.key + ": " + unwritten);
  }
  const std::string head = file_head(entry);
  const std::string_view value = entry.value ? std::string_view(*entry.value) : std::string_view();
  base::Status written = (*file)->write_all(head);
  if (written) written = (*file)->write_all(sha256_hex(head, value) + "\n");
  if (written) written = (*file)->write_all(value);
  // On disk before the rename, so a power loss leaves the old copy or the new one, never an empty file.
  if (written) written = (*file)->flush_to_disk();
  file->reset();
  if (written) {
    std::filesystem::rename(temporary, path, error);
    if (error) written = base::fail(error.message());
  }
  if (!written) {
    std::filesystem::remove(temporary, error);
    unwritten = written.error();
    return base::fail("Cannot write a copy of " + entry.key + ": " + unwritten);
  }
  // The key's other file and its copy of the first form, if any, are superseded now. A crash before this
  // leaves both files, and the reader takes the later order.
  std::filesystem::remove(entry.value ? removal_file : value_file, error);
  std::filesystem::remove(first_form, error);
  return base::done();
}

// Kept-aside values by kind of key, so a burst of one kind never pushes out the others: the notebook
// (with its typing copy), per-car notes, targets, the widgets' switches, places and looks, the owned
// content, and every other setting together. Files not named by a key are a kind of their own.
std::string aside_family(std::string_view key) {
  if (key.starts_with("velorin.corner-notes.")) return "notebook";
  if (key.starts_with("velorin.notes.")) return "car notes";
  if (key.starts_with("velorin.target.")) return "targets";
  if (key.starts_with("velorin.widget")) return "widgets";
  if (key.starts_with("velorin.ownedContent")) return "owned content";
  return "settings";
}

struct AsideFile {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
  std::uint64_t stamp = 0;    // the milliseconds in its name
  std::uint64_t attempt = 0;  // the "-n" after them
  bool notebook = false;
};

// A kept-aside file's name: the key's escaped name, ".", the milliseconds, "-n" when that name was taken,
// and ".json" or ".txt".
std::optional<std::string> read_aside_name(std::string_view name, AsideFile& file) {
  if (name.ends_with(".json")) name.remove_suffix(5);
  else if (name.ends_with(".txt")) name.remove_suffix(4);
  else return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view tail = name.substr(dot + 1);
  const std::size_t dash = tail.find('-');
  const auto stamp = whole_number(tail.substr(0, dash));
  const auto attempt = dash == std::string_view::npos ? std::optional<std::uint64_t>(0) : whole_number(tail.substr(dash + 1));
  if (!stamp || !attempt) return std::nullopt;
  file.stamp = *stamp;
  file.attempt = *attempt;
  return key_of_stem(name.substr(0, dot));
}

// Keeps the newest PAGE_STORAGE_ASIDE_FILES of each kind, the newest notebook always, and `kept` (just
// written) whatever its time says.
void prune_kept_aside(const std::filesystem::path& folder, const std::filesystem::path& kept) {
  std::map<std::string, std::vector<AsideFile>> families;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    AsideFile file{it->path(), it->last_write_time(ignored)};
    const auto key = read_aside_name(file.path.filename().string(), file);
    file.notebook = key == NOTEBOOK_KEY;
    families[key ? aside_family(*key) : std::string("unnamed")].push_back(std::move(file));
  }
  for (auto& [family, files] : families) {
    if (files.size() <= PAGE_STORAGE_ASIDE_FILES) continue;
    std::sort(files.begin(), files.end(), [](const AsideFile& a, const AsideFile& b) {
      return std::tie(a.written, a.stamp, a.attempt, a.path) > std::tie(b.written, b.stamp, b.attempt, b.path);
    });
    bool notebook_kept = false;
    for (std::size_t at = 0; at < files.size(); ++at) {
      const bool newest_notebook = files[at].notebook && !notebook_kept;
      notebook_kept = notebook_kept || files[at].notebook;
      if (at < PAGE_STORAGE_ASIDE_FILES || newest_notebook || files[at].path == kept) continue;
      std::filesystem::remove(files[at].path, error);
    }
  }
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
std::filesystem::path page_storage_aside_dir() { return platform::velorin_data_dir() / "page-storage-replaced"; }

std::string page_storage_file_name(std::string_view key) { return file_stem(key) + std::string(ENTRY_SUFFIX); }

base::Status write_page_storage_entry(const std::filesystem::path& folder, const PageStorageEntry& entry) {
  std::string unwritten;
  return write_entry(folder, entry, unwritten);
}

PageStorageMirror read_page_storage_mirror(const std::filesystem::path& folder) {
  PageStorageMirror mirror;
  std::map<std::string, PageStorageEntry> ordered;
  std::vector<PageStorageEntry> first_form;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error == std::errc::no_such_file_or_directory) return mirror;  // nothing copied yet: a first start
  if (error) {
    mirror.unlisted = error.message();
    (void)logging::write_log("WARN", "The copies of the page settings could not be read: " + folder.string() + ": " +
                                         error.message() + ".");
    return mirror;
  }
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (name.ends_with(TEMPORARY_SUFFIX)) {
      // A write that a crash cut short (its key's file is intact), unless it is fresh: a second start reads
      // the folder too before it hands over, while the running program may be writing.
      const auto written = std::filesystem::last_write_time(path, ignored);
      if (!ignored && std::filesystem::file_time_type::clock::now() - written > TEMPORARY_FILE_AGE) {
        std::filesystem::remove(path, ignored);
      }
      continue;
    }
    const bool removal = name.ends_with(REMOVAL_SUFFIX);
    if (!removal && !name.ends_with(ENTRY_SUFFIX)) continue;
    const bool first = !removal && is_first_form_name(name);
    std::string key = first ? std::string() : key_of_name(name);
    auto bytes = platform::read_regular_file(path, FILE_LIMIT);
    if (!bytes) {
      skip_unreadable(mirror, first ? "(" + name + ")" : key, bytes.error());
      continue;
    }
    std::string read_key;
    auto entry = parse_entry_file(*bytes, read_key);
    const std::string named = first ? (read_key.empty() ? "(" + name + ")" : read_key) : key;
    std::string own_name;
    if (entry) {
      own_name = first ? first_form_file_name(entry->key)
                       : (removal ? removal_file_name(entry->key) : page_storage_file_name(entry->key));
    }
    if (!entry) {
      skip_unreadable(mirror, named, entry.error());
    } else if (own_name != name || first != (entry->order == 0)) {
      skip_unreadable(mirror, named, "holds the copy of another key");
    } else if (removal && entry->value) {
      skip_unreadable(mirror, named, "holds a value under the name of a removal");
    } else if (first) {
      first_form.push_back(std::move(*entry));
    } else if (auto [at, added] = ordered.try_emplace(entry->key, *entry); !added && at->second.order < entry->order) {
      // A value and a removal of one key: a crash came between writing one and removing the other.
      at->second = std::move(*entry);
    }
  }
  for (auto& copy : ordered) mirror.entries.push_back(std::move(copy.second));
  if (error) {
    mirror.unlisted = error.message();
    (void)logging::write_log("WARN", "The copies of the page settings could not all be read: " + folder.string() +
                                         ": " + error.message() + ".");
  }
  // A key with a copy of each form: the ordered one was written later.
  for (auto& entry : first_form) {
    if (!ordered.contains(entry.key)) mirror.entries.push_back(std::move(entry));
  }
  std::sort(mirror.entries.begin(), mirror.entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return mirror;
}

base::Result<std::filesystem::path> keep_page_storage_aside(const std::filesystem::path& folder, std::string_view key,
                                                            std::string_view value) {
  if (!is_page_storage_key(key)) return base::fail("Not a page storage key: " + base::truncate_chars(key, 80));
  if (value.size() > PAGE_STORAGE_VALUE_LIMIT) return base::fail("The value of " + std::string(key) + " is too large to keep");
  const bool json = Json::accept(value);
  std::lock_guard lock(write_mutex());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::fail("Cannot make the folder " + folder.string() + ": " + error.message());
  std::string stem = file_stem(key);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  stem += "." + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::string extension = json ? ".json" : ".txt";
  std::filesystem::path path;
  base::Result<std::unique_ptr<platform::NewFile>> file = base::fail("");
  for (int attempt = 0; attempt < 10; ++attempt) {
    path = folder / (stem + (attempt ? "-" + std::to_string(attempt) : std::string()) + extension);
    file = platform::create_new_file(path);
    if (file) break;
  }
  if (!file) return base::fail("Cannot keep the replaced value of " + std::string(key) + ": " + file.error());
  base::Status written = (*file)->write_all(value);
  if (written) written = (*file)->flush_to_disk();
  file->reset();
  if (!written) {
    std::filesystem::remove(path, error);
    return base::fail("Cannot keep the replaced value of " + std::string(key) + ": " + written.error());
  }
  prune_kept_aside(folder, path);
  return path;
}

std::string page_storage_unsaved_text(std::size_t count, const std::string& reason) {
  const std::string changes = count == 1 ? "1 change" : std::to_string(count) + " changes";
  if (reason == DISK_FULL) return changes + " could not be saved before Velorin quit: " + reason + ".";
  return changes + " may not have been saved before Velorin quit: their safety copy could not be written (" + reason + ").";
}

base::Result<bool> forget_page_storage_removal(const std::filesystem::path& folder, std::string_view key,
                                               std::uint64_t order) {
  if (!is_page_storage_key(key)) return base::fail("Not a page storage key: " + base::truncate_chars(key, 80));
  std::lock_guard lock(write_mutex());
  bool forgot = false;
  // Removals of the earlier forms sit under the name of a value.
  for (const auto& path : {folder / removal_file_name(key), folder / page_storage_file_name(key),
                           folder / first_form_file_name(key)}) {
    auto bytes = platform::read_regular_file(path, REMOVAL_FILE_LIMIT);
    if (!bytes) continue;
    std::string read_key;
    auto entry = parse_entry_file(*bytes, read_key);
    // A value, or a removal made after the one web storage is known to hold, stays.
    if (!entry || entry->value || entry->key != key || entry->order > order) continue;
    std::error_code error;
    if (std::filesystem::remove(path, error)) forgot = true;
  }
  return forgot;
}

std::string page_storage_start_script(const PageStorageMirror& mirror, std::string_view run_token) {
  Json list = Json::array();
  for (const auto& entry : mirror.entries) {
    list.push_back(Json::array({entry.key, entry.value ? Json(*entry.value) : Json(nullptr), entry.order}));
  }
  Json handed = {{"run", run_token}, {"entries", std::move(list)}, {"skipped", mirror.skipped}};
  handed["unlisted"] = mirror.unlisted ? Json(*mirror.unlisted) : Json(nullptr);
  const std::string origin = Json(desktop::APP_ORIGIN).dump();
  return "if (location.protocol + '//' + location.host === " + origin + ") {\n  window.__velorinStorageMirror = " +
         handed.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n}\n";
}

std::string page_storage_start_script() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string run_token = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return page_storage_start_script(read_page_storage_mirror(page_storage_mirror_dir()), run_token);
}

void settle_page_storage(const desktop::AppHandle& app, std::function<void()> done) {
  auto main = app ? app->window("main") : nullptr;
  if (!main) {
    report_unsaved();
    return done();
  }
  {
    std::lock_guard lock(settle_mutex());
    settle_waiting() = std::move(done);
  }
  if (!main->eval(std::string(SETTLE_SCRIPT))) settle_answered();
}

void register_page_storage_commands(Dispatcher& dispatcher) {
  dispatcher.attach("mirror_page_storage", [](const CommandArguments& call) -> base::Result<Json> {
    const std::int64_t order = call.int64("order");
    PageStorageEntry entry{call.text("key"), std::nullopt, order > 0 ? static_cast<std::uint64_t>(order) : 0};
    if (call.boolean("present")) entry.value = call.text("value");
    std::string unwritten;
    auto written = write_entry(page_storage_mirror_dir(), entry, unwritten);
    if (written || !unwritten.empty()) note_write(entry.key, unwritten);
    if (!written) return base::fail(written.error());
    return Json(nullptr);
  });
  dispatcher.attach("forget_page_storage_removal", [](const CommandArguments& call) -> base::Result<Json> {
    const std::int64_t order = call.int64("order");
    auto forgot = forget_page_storage_removal(page_storage_mirror_dir(), call.text("key"),
                                              order > 0 ? static_cast<std::uint64_t>(order) : 0);
    if (!forgot) return base::fail(forgot.error());
    return Json(*forgot);
  });
  dispatcher.attach("keep_page_storage_aside", [](const CommandArguments& call) -> base::Result<Json> {
    const std::string key = call.text("key");
    auto kept = keep_page_storage_aside(page_storage_aside_dir(), key, call.text("value"));
    if (!kept) return base::fail(kept.error());
    (void)logging::write_log("INFO", "The stored value of " + key + " was replaced by its newer copy; it is kept in " +
                                         kept->string() + ".");
    return Json(kept->string());
  });
  dispatcher.attach("page_storage_settled", [](const CommandArguments& call) -> base::Result<Json> {
    if (call.window_label() != "main") return base::fail("Only the main window mirrors page storage");
    settle_answered();
    return Json(nullptr);
  });
}

}  // namespace velorin
