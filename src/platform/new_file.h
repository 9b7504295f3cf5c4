#pragma once
// Files the program writes. Every open is made without waiting and keeps only an ordinary file: a pipe
// in a file's place would hold the open until some reader came (on Linux), and a device might never take
// the bytes, so anything but a regular file is refused with "is not a regular file".
//
// create_new_file: a file made new for writing only: an existing file of the name is never opened or
// overwritten (the creation fails with the system's text), and other processes may read, write and
// delete it while it is open. Used where a record must never replace an earlier one (the LMU diagnostic
// capture, a downloaded installer in its own folder) and for side files renamed into place afterwards.
//
// open_regular_file_for_writing: a file that may exist already (the log, appended to; a cache's side
// file of a fixed name, replaced); a missing one is made.
//
// Thread contract: one owner; nothing shared.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace velorin::platform {

class NewFile {
 public:
  virtual ~NewFile() = default;  // closes the file
  // Writes every byte, or fails with the system's text ("No space left on device (os error 28)").
  virtual base::Status write_all(std::string_view bytes) = 0;
  // Hands what was written to the disk itself, so it survives a power loss.
  virtual base::Status flush_to_disk() = 0;
};

base::Result<std::unique_ptr<NewFile>> create_new_file(const std::filesystem::path& path);

// Whether a failure text of create_new_file, write_all or flush_to_disk says the disk (or the user's share
// of it) is full.
bool names_full_disk(std::string_view failure);

enum class ExistingFile {
  append,   // every write goes to the end
  replace,  // emptied once it is known to be a regular file
};

base::Result<std::unique_ptr<NewFile>> open_regular_file_for_writing(const std::filesystem::path& path,
                                                                     ExistingFile existing);

}  // namespace velorin::platform
