#pragma once
// The embedded asset set: every file of the front end, stored as one brotli stream each, found by exact
// key through a perfect-hash table that the build computes, plus one content-security hash per script.
// The set is immutable: any number of threads may read it at once without a lock. Nothing is cached;
// every get decompresses afresh into its own buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorin::desktop {

struct StoredAsset {
  std::string_view key;     // "/index.html", "/assets/fonts/OFL.txt"
  std::string_view stored;  // one brotli stream
};

// Hash-and-displace perfect hash over the keys: the bucket of a key picks a displacement pair that
// places it in its own slot. Built once at build time by build_perfect_hash.
struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
};

// The slot of a key in a table of `slots` entries (slots > 0).
std::uint32_t perfect_hash_slot(const PerfectHash& hash, std::string_view key, std::size_t slots);

// A perfect hash for these distinct keys: slot i holds keys[order[i]].
struct PerfectHashBuild {
  PerfectHash hash;
  std::vector<std::size_t> order;
};
PerfectHashBuild build_perfect_hash(const std::vector<std::string_view>& keys);

// "'sha256-" + Base64 of the SHA-256 of the text with every CRLF turned into LF + "'" (53 characters).
std::string script_hash_source(std::string_view script_text);

// One brotli stream (22-bit window) of the bytes; the packer's encoder, also used by tests.
std::string compress_asset(std::string_view bytes);
// Decompresses one stream in steps of 4096 bytes; nothing when the stream is damaged or incomplete.
std::optional<std::string> decompress_asset(std::string_view stored);

class AssetSet {
 public:
  AssetSet() = default;
  // `assets` in slot order of `hash`; `keep_alive` owns the bytes the views point into (none for
  // compiled-in data).
  AssetSet(std::vector<StoredAsset> assets, PerfectHash hash, std::vector<std::string> script_hashes,
           std::shared_ptr<const void> keep_alive = {});

  // Builds a set from files (key, bytes), the way the packer does: compressed, hashed, placed.
  static AssetSet from_files(const std::vector<std::pair<std::string, std::string>>& files);

  // Set-up at application start: nothing to do.
  void setup() const {}
  // The asset's bytes; nothing for an unknown key or a stream that does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Every asset as key and stored bytes, in table order.
  const std::vector<StoredAsset>& list() const { return assets_; }
  // The global script hashes, then the page's own (there are none).
  std::vector<std::string> script_hashes(std::string_view page_key) const;
  const std::vector<std::string>& global_script_hashes() const { return script_hashes_; }
  const PerfectHash& perfect_hash() const { return hash_; }
  std::size_t size() const { return assets_.size(); }

 private:
  const StoredAsset* find(std::string_view key) const;

  std::vector<StoredAsset> assets_;
  PerfectHash hash_;
  std::vector<std::string> script_hashes_;
  std::shared_ptr<const void> keep_alive_;
};

// The set compiled into the program (defined by the generated asset library).
AssetSet embedded_asset_set();

}  // namespace velorin::desktop
