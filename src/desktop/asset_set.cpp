#include "desktop/asset_set.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace velorin::desktop {
namespace {

std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ULL;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebULL;
  value ^= value >> 31;
  return value;
}

struct KeyHashes {
  std::uint32_t bucket_hash;
  std::uint32_t f1;
  std::uint32_t f2;
};

KeyHashes hash_key(std::uint64_t seed, std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ mix(seed);
  for (unsigned char byte : key) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  hash = mix(hash);
  return {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(hash),
          static_cast<std::uint32_t>(mix(hash + 0x9e3779b97f4a7c15ULL))};
}

std::uint32_t slot_of(const KeyHashes& hashes, std::uint32_t d1, std::uint32_t d2, std::size_t slots) {
  std::uint64_t value = std::uint64_t{hashes.f2} + std::uint64_t{hashes.f1} * d1 + d2;
  return static_cast<std::uint32_t>(value % slots);
}

constexpr std::size_t KEYS_PER_BUCKET = 4;
constexpr std::size_t STREAM_STEP = 4096;
// Quality 9 packs the front end within a few percent of the maximum at a tenth of the build time.
constexpr int COMPRESSION_QUALITY = 9;

struct OwnedFiles {
  std::vector<std::string> keys;
  std::vector<std::string> stored;
};

}  // namespace

std::uint32_t perfect_hash_slot(const PerfectHash& hash, std::string_view key, std::size_t slots) {
  KeyHashes hashes = hash_key(hash.key, key);
  const auto& [d1, d2] = hash.displacements[hashes.bucket_hash % hash.displacements.size()];
  return slot_of(hashes, d1, d2, slots);
}

PerfectHashBuild build_perfect_hash(const std::vector<std::string_view>& keys) {
  const std::size_t count = keys.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, (count + KEYS_PER_BUCKET - 1) / KEYS_PER_BUCKET);
  {
    std::vector<std::string_view> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      throw std::invalid_argument("asset keys must be distinct");
    }
  }
  for (std::uint64_t seed = 1;; ++seed) {
    std::vector<KeyHashes> hashes;
    hashes.reserve(count);
    for (auto key : keys) hashes.push_back(hash_key(seed, key));
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < count; ++i) buckets[hashes[i].bucket_hash % bucket_count].push_back(i);
    std::vector<std::size_t> bucket_order(bucket_count);
    std::iota(bucket_order.begin(), bucket_order.end(), 0);
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHashBuild build;
    build.hash.key = seed;
    build.hash.displacements.assign(bucket_count, {0, 0});
    build.order.assign(count, 0);
    std::vector<bool> taken(count, false);
    bool placed_all = true;
    for (std::size_t bucket : bucket_order) {
      const auto& members = buckets[bucket];
      if (members.empty()) continue;
      bool placed = false;
      std::vector<std::uint32_t> slots(members.size());
      for (std::uint32_t d1 = 0; d1 < count && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < count && !placed; ++d2) {
          bool free = true;
          for (std::size_t m = 0; m < members.size() && free; ++m) {
            slots[m] = slot_of(hashes[members[m]], d1, d2, count);
            if (taken[slots[m]]) free = false;
            for (std::size_t earlier = 0; earlier < m && free; ++earlier) free = slots[earlier] != slots[m];
          }
          if (!free) continue;
          for (std::size_t m = 0; m < members.size(); ++m) {
            taken[slots[m]] = true;
            build.order[slots[m]] = members[m];
          }
          build.hash.displacements[bucket] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return build;
  }
}

std::string script_hash_source(std::string_view script_text) {
  std::string unix_text;
  unix_text.reserve(script_text.size());
  for (std::size_t i = 0; i < script_text.size(); ++i) {
    if (script_text[i] == '\r' && i + 1 < script_text.size() && script_text[i + 1] == '\n') continue;
    unix_text.push_back(script_text[i]);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(unix_text.data(), unix_text.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

std::string compress_asset(std::string_view bytes) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + 1024;
  std::string out(capacity, '\0');
  std::size_t written = capacity;
  if (!BrotliEncoderCompress(COMPRESSION_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(written);
  return out;
}

std::optional<std::string> decompress_asset(std::string_view stored) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  const auto* input = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t remaining = stored.size();
  std::uint8_t chunk[STREAM_STEP];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    std::size_t step_in = std::min(remaining, STREAM_STEP);
    std::size_t available_in = step_in;
    std::size_t available_out = STREAM_STEP;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &input, &available_out, &next_out, nullptr);
    remaining -= step_in - available_in;
    out.append(reinterpret_cast<const char*>(chunk), STREAM_STEP - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && remaining == 0) break;
  }
  BrotliDecoderDestroyInstance(decoder);
  // Bytes after the end of the stream make it as damaged as a stream that stops early.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || remaining != 0) return std::nullopt;
  return out;
}

AssetSet::AssetSet(std::vector<StoredAsset> assets, PerfectHash hash, std::vector<std::string> script_hashes,
                   std::shared_ptr<const void> keep_alive)
    : assets_(std::move(assets)),
      hash_(std::move(hash)),
      script_hashes_(std::move(script_hashes)),
      keep_alive_(std::move(keep_alive)) {}

AssetSet AssetSet::from_files(const std::vector<std::pair<std::string, std::string>>& files) {
  auto owned = std::make_shared<OwnedFiles>();
  std::vector<std::string> script_hashes;
  for (const auto& [key, bytes] : files) {
    owned->keys.push_back(key);
    owned->stored.push_back(compress_asset(bytes));
    if (key.size() >= 3 && key.compare(key.size() - 3, 3, ".js") == 0) script_hashes.push_back(script_hash_source(bytes));
  }
  std::vector<std::string_view> keys(owned->keys.begin(), owned->keys.end());
  PerfectHashBuild build = build_perfect_hash(keys);
  std::vector<StoredAsset> assets;
  for (std::size_t index : build.order) assets.push_back({owned->keys[index], owned->stored[index]});
  return AssetSet(std::move(assets), std::move(build.hash), std::move(script_hashes), owned);
}

const StoredAsset* AssetSet::find(std::string_view key) const {
  if (assets_.empty() || hash_.displacements.empty()) return nullptr;
  const StoredAsset& candidate = assets_[perfect_hash_slot(hash_, key, assets_.size())];
  return candidate.key == key ? &candidate : nullptr;
}

std::optional<std::string> AssetSet::get(std::string_view key) const {
  const StoredAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return decompress_asset(asset->stored);
}

bool AssetSet::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string> AssetSet::script_hashes(std::string_view /*page_key*/) const {
  // No page has hashes of its own inline scripts.
  return script_hashes_;
}

}  // namespace velorin::desktop
