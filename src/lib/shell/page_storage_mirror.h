#pragma once
// The write-through copy of the pages' own web-storage keys (settings, the corner notebook, the owned
// content). Web storage stays where the pages read them and hear of each other's changes, but the engine
// writes it to disk lazily, up to minutes after a change, so a crash would lose what the user just did.
// The main page therefore also hands every change of such a key to mirror_page_storage, which writes it
// here at once: one file per key under <data folder>/page-storage (a temporary file, flushed to disk, then
// renamed over the old one), and a removal is kept as a key without a value. Every write carries the
// page's order for it, which the page also keeps in web storage beside the value; at the next start the
// mirror goes into the main window as a start-up script (window.__velorinStorageMirror) and the page
// puts back only what is newer than what it holds. Which keys are mirrored is the pages' choice
// (desktop-ui/assets/storage-mirror.js); this side only checks their form.
//
// A key's file is named by the key itself (bytes other than a-z 0-9 . _ - escaped as %xx, so a name
// never depends on letter case; a long key is cut and ends in part of its digest), ending in ".entry"
// for a value and ".removed" for a removal, so a file that cannot be read is still named in the log by
// its key. It holds a header line, the key, the order, the value's length in bytes ("-" for a removal),
// the SHA-256 of everything before that line plus the value, and the value's bytes. Where a crash left
// both files of a key, the later order counts. Removals written before they had a name of their own
// (".entry") and files of the first form (named by the key's digest, no order, no length) are still
// read, the latter with order 0: the page puts those back only where it holds nothing.
//
// At most PAGE_STORAGE_MAX_KEYS keys have a value kept; removals and temporary files do not count (the
// removals are bounded apart, by PAGE_STORAGE_MAX_FILES). A removal's file goes only once web storage is known to hold the removal
// on disk: at a later start, when web storage as loaded lacks the key, the page asks
// forget_page_storage_removal. Until then its order is what keeps an older value, which web storage may
// still hold after a crash, from coming back.
//
// A stored value the page replaces with a newer copy is kept aside by keep_page_storage_aside, in
// <data folder>/page-storage-replaced: the newest PAGE_STORAGE_ASIDE_FILES of each kind of key (the
// notebook, per-car notes, targets, widgets, the owned content, the other settings), and always the
// newest notebook.
//
// A write the system refused (a full disk) stays counted until a later write of its key is kept; a quit
// says how many are left, and why, in a notification and the log.
//
// Thread contract: write_page_storage_entry, forget_page_storage_removal and keep_page_storage_aside may
// run on any thread; one mutex serialises them, held for one file's write and rename (and a new key's
// count of the others). The refused writes sit behind a mutex of their own. The reads run once at start,
// before any window exists. settle_page_storage runs on the UI thread; the waiting `done` sits behind a
// mutex of its own and is run (once) by the thread of the command that answers it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/commands/dispatcher.h"

namespace velorin {

// Web storage holds about 5 million UTF-16 units an origin: at most three UTF-8 bytes each.
inline constexpr std::size_t PAGE_STORAGE_VALUE_LIMIT = 16u * 1024u * 1024u;
inline constexpr std::size_t PAGE_STORAGE_KEY_CHARS = 512;
inline constexpr std::size_t PAGE_STORAGE_MAX_KEYS = 1024;
inline constexpr std::size_t PAGE_STORAGE_MAX_FILES = 4 * PAGE_STORAGE_MAX_KEYS;
inline constexpr std::size_t PAGE_STORAGE_ASIDE_FILES = 40;
// The page's orders are whole numbers it can hold exactly.
inline constexpr std::uint64_t PAGE_STORAGE_ORDER_LIMIT = (std::uint64_t{1} << 53) - 1;

struct PageStorageEntry {
  std::string key;
  std::optional<std::string> value;  // nothing: the key was removed
  std::uint64_t order = 0;           // 0 only for a copy of the first form, which carried none
};

struct PageStorageMirror {
  std::vector<PageStorageEntry> entries;  // in key order
  std::vector<std::string> skipped;       // the keys whose copies could not be read (each logged once)
  std::optional<std::string> unlisted;    // why the folder itself could not be read
};

// "velorin." and at least one more character, at most PAGE_STORAGE_KEY_CHARS bytes of valid UTF-8
// without control characters.
bool is_page_storage_key(std::string_view key);

std::filesystem::path page_storage_mirror_dir();
std::filesystem::path page_storage_aside_dir();

// The name of the file of a key's value.
std::string page_storage_file_name(std::string_view key);

// Writes one key's file. Fails with a clear text for a key, value or order out of form, for a new key's
// value beyond PAGE_STORAGE_MAX_KEYS ("Too many page storage keys to keep a copy of <key>"), and with the
// system's text when the file cannot be written (the old file then stays as it was).
base::Status write_page_storage_entry(const std::filesystem::path& folder, const PageStorageEntry& entry);

// Removes the key's removal of at most `order` (the one web storage is known to hold on disk); a value or
// a later removal stays. Answers whether a file went.
base::Result<bool> forget_page_storage_removal(const std::filesystem::path& folder, std::string_view key,
                                               std::uint64_t order);

// Every key file of the folder that reads whole. A file that does not (not a regular file, too large,
// unreadable, cut short, not matching its digest, named for another key) is left as it is and skipped
// with one WARN line naming its key; files a crash left half-written are removed. An absent folder is
// an empty mirror.
PageStorageMirror read_page_storage_mirror(const std::filesystem::path& folder);

// Keeps a value the page replaced in a file of its own in `folder` (".json" when it reads as JSON, so the
// notebook's can be imported as a backup) and removes the oldest of its kind beyond
// PAGE_STORAGE_ASIDE_FILES, never the newest notebook. Answers the file's path.
base::Result<std::filesystem::path> keep_page_storage_aside(const std::filesystem::path& folder, std::string_view key,
                                                            std::string_view value);

// The start-up script that hands the mirror to the page: the entries, what could not be read, and a
// token that differs in every run, so the page puts them back once a run (a later reload of the page
// finds the token seen already).
std::string page_storage_start_script(const PageStorageMirror& mirror, std::string_view run_token);
// The same for this run, from the mirror on disk.
std::string page_storage_start_script();

// What a quit says of `count` keys whose newest write the system refused: "the disk is full" as the reason
// says so; any other reason is the system's text.
std::string page_storage_unsaved_text(std::size_t count, const std::string& reason);

// The exit preparation of the mirror (a requested quit waits for it): asks the main page to hand the core
// every write it still holds and then to call page_storage_settled, which says what is left unsaved and
// runs `done`. Without a main window, or when the page cannot be asked, that happens at once.
void settle_page_storage(const desktop::AppHandle& app, std::function<void()> done);

// mirror_page_storage {key, value, present, order}: writes the entry (value ignored when present is false).
// forget_page_storage_removal {key, order}: see forget_page_storage_removal; answers whether a file went.
// keep_page_storage_aside {key, value}: keeps a replaced value, with an INFO line naming its file.
// page_storage_settled {} (main window only): the main page has every write confirmed or refused.
void register_page_storage_commands(Dispatcher& dispatcher);

}  // namespace velorin
