/*
 * Computes SHA-256 digests through an OpenSSL context, for bytes fed in pieces or for a whole
 * file. The constructor starts the digest, update extends it and hex_digest finishes it, so no
 * update may follow hex_digest. sha256_of_file runs that sequence over one file.
 */
#include "app_updates/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace velorin::app_updates {

struct Sha256::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->digest == nullptr || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) {
    // The context_ member is already built, so it is destroyed and frees its OpenSSL context
    // despite the throw.
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest, digest.data(), &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0x0F];
  }
  return text;
}

base::Result<FileDigest> sha256_of_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return base::fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  Sha256 digest;
  FileDigest answer;
  std::array<char, 1 << 16> buffer{};
  while (file) {
    file.read(buffer.data(), buffer.size());
    // The last read is usually short: 70,000 bytes arrive as 65,536 and then 4,464.
    const auto count = static_cast<std::size_t>(file.gcount());
    digest.update(std::string_view(buffer.data(), count));
    answer.size += count;
  }
  // Tests bad() alone, since reaching the end also sets the fail bit.
  if (file.bad()) return base::fail(std::make_error_code(std::errc::io_error).message());
  answer.sha256 = digest.hex_digest();
  return answer;
}

}  // namespace velorin::app_updates
