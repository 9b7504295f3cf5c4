#pragma once
// SHA-256 through OpenSSL's digest interface, fed piece by piece.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::app_updates {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the state is spent afterwards.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of a whole file, read in pieces, with its size; the file system's text when it cannot be read.
struct FileDigest {
  std::string sha256;
  std::uint64_t size = 0;
};
base::Result<FileDigest> sha256_of_file(const std::filesystem::path& path);

}  // namespace velorin::app_updates
