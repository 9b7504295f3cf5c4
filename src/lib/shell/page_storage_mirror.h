#pragma once
// The write-through copy of the pages' own web-storage keys (settings, the corner notebook, the owned
// content). Web storage stays where the pages read them and hear of each other's changes, but the engine
// writes it to disk lazily, up to minutes after a change, so a crash would lose what the user just did.
// The main page therefore also hands every change of such a key to mirror_page_storage, which writes it
// here at once: one file per key under <data folder>/page-storage (a temporary file, flushed to disk, then
// renamed over the old one), and a removal is kept as a key without a value. At the next start the
// mirror goes into the main window as a start-up script (window.__velorinStorageMirror), and the page
// puts back every key whose stored value is missing or differs: the mirror is the newer. Which keys are
// mirrored is the pages' choice (desktop-ui/assets/storage-mirror.js); this side only checks their form.
//
// Thread contract: write_page_storage_entry may run on any thread; one mutex serialises the writes, held
// for one file's write and rename. The reads run once at start, before any window exists.

#include <cstddef>
#include <filesystem>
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

struct PageStorageEntry {
  std::string key;
  std::optional<std::string> value;  // nothing: the key was removed
};

// "velorin." and at least one more character, at most PAGE_STORAGE_KEY_CHARS bytes of valid UTF-8
// without control characters.
bool is_page_storage_key(std::string_view key);

std::filesystem::path page_storage_mirror_dir();

// Writes one key's file. Fails with a clear text for a key or value out of form, and with the system's
// text when the file cannot be written (the old file then stays as it was).
base::Status write_page_storage_entry(const std::filesystem::path& folder, const PageStorageEntry& entry);

// Every readable key file of the folder, in key order; unreadable files are skipped (and logged), files
// a crash left half-written are removed. An absent folder is an empty mirror.
std::vector<PageStorageEntry> read_page_storage_mirror(const std::filesystem::path& folder);

// The start-up script that hands the mirror to the page: the entries and a token that differs in every
// run, so the page puts them back once a run (a later reload of the page finds the token seen already).
std::string page_storage_start_script(const std::vector<PageStorageEntry>& entries, std::string_view run_token);
// The same for this run, from the mirror on disk.
std::string page_storage_start_script();

// mirror_page_storage {key, value, present}: writes the entry (value ignored when present is false).
void register_page_storage_commands(Dispatcher& dispatcher);

}  // namespace velorin
