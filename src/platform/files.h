#pragma once
// A file written piece by piece that must not exist before (a download in its own folder): created new,
// written, flushed to the disk and closed. Failures answer the file system's own text.
//
// Thread contract: one owner; nothing shared.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace velorin::platform {

class NewFile {
 public:
  NewFile() = default;
  explicit NewFile(std::FILE* file) : file_(file) {}
  NewFile(NewFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { close(); }

  bool is_open() const { return file_ != nullptr; }
  base::Status write(std::string_view bytes);
  // The library's buffers and then the system's, so the bytes are on the disk.
  base::Status flush_to_disk();
  void close();

 private:
  std::FILE* file_ = nullptr;
};

// Fails when the file exists. On Windows others may still read, write or delete it while it is open.
base::Result<NewFile> create_new_file(const std::filesystem::path& path);

}  // namespace velorin::platform
