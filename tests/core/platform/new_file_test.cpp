/*
 * Opens files for writing under a ScopedAppData root and checks what ends up on disk.
 * create_new_file must fail when the name is taken, while open_regular_file_for_writing accepts an
 * existing file, but only a regular one. Both give back a file object or an error text. Outside
 * Windows some of those texts are compared word for word, and names_full_disk is tried on texts of
 * the same form, ending in the system's error number.
 */
#include "platform/new_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

TEST(NewFile, WritesANewFileAndNeverOpensAnExistingOne) {
  testing::ScopedAppData folder;
  const fs::path path = folder.root() / "record.jsonl";
  {
    // The file object is gone before the name is tried again, so the refusal below comes from the
    // file existing, not from it being held open.
    auto file = create_new_file(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE((*file)->write_all("first line\n"));
    ASSERT_TRUE((*file)->write_all(std::string(100000, 'x')));
    ASSERT_TRUE((*file)->flush_to_disk());
  }
  // "first line" and its newline make 11 bytes, so both writes together must leave 100011.
  EXPECT_EQ(fs::file_size(path), 11u + 100000u);

  auto again = create_new_file(path);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().empty());
  EXPECT_EQ(fs::file_size(path), 11u + 100000u);  // neither truncated nor opened

  auto nowhere = create_new_file(folder.root() / "missing" / "record.jsonl");
  ASSERT_FALSE(nowhere);
#ifndef _WIN32
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
#endif
}

// A full disk as this layer words the system's failure, and failures that are not one.
TEST(NewFile, AFullDiskIsToldFromItsFailureText) {
#ifdef _WIN32
  EXPECT_TRUE(names_full_disk("There is not enough space on the disk. (os error 112)"));
  EXPECT_FALSE(names_full_disk("Access is denied. (os error 5)"));
  EXPECT_FALSE(names_full_disk("(os error 1120)"));
#else
  EXPECT_TRUE(names_full_disk("No space left on device (os error 28)"));
  EXPECT_TRUE(names_full_disk("Disk quota exceeded (os error 122)"));
  EXPECT_FALSE(names_full_disk("Permission denied (os error 13)"));
  // 280 begins with 28, the number of a full disk: the number has to match as a whole, not as a
  // prefix.
  EXPECT_FALSE(names_full_disk("Value too large (os error 280)"));
#endif
}

// Every writer's file that may exist already: appended to, or replaced, and only while it is a regular file.
TEST(NewFile, AFileThatMayExistIsAppendedToOrReplaced) {
  testing::ScopedAppData folder;
  const fs::path path = folder.root() / "velorin.log";
  // The first pass finds no file and has to create it; the second opens it anew and must keep
  // "one".
  for (const char* line : {"one\n", "two\n"}) {
    auto file = open_regular_file_for_writing(path, ExistingFile::append);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE((*file)->write_all(line));
  }
  EXPECT_EQ(testing::read_file(path), "one\ntwo\n");
  {
    auto file = open_regular_file_for_writing(path, ExistingFile::replace);
    ASSERT_TRUE(file) << file.error();
    // Shorter than the 8 bytes already there: without truncation the file would read "threewo\n".
    ASSERT_TRUE((*file)->write_all("three"));
  }
  EXPECT_EQ(testing::read_file(path), "three");

  fs::create_directory(folder.root() / "a folder");
  for (const ExistingFile existing : {ExistingFile::append, ExistingFile::replace}) {
    auto folder_file = open_regular_file_for_writing(folder.root() / "a folder", existing);
    ASSERT_FALSE(folder_file);
  }
}

#ifndef _WIN32
// A pipe under the name is never opened to wait for a reader: refused at once, a new file's name included.
TEST(NewFile, APipeUnderTheNameIsRefusedAtOnce) {
  testing::ScopedAppData folder;
  const fs::path pipe = folder.root() / "velorin.log";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader (the open itself refuses)");
    // O_NONBLOCK lets this open return without a writer. While the reader is there, opening the
    // pipe for writing can succeed, so the refusal has to come from a look at the file's type;
    // both cases must give the same text.
    const int reading = reader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    for (const ExistingFile existing : {ExistingFile::append, ExistingFile::replace}) {
      auto file = open_regular_file_for_writing(pipe, existing);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), "is not a regular file");
    }
    if (reading >= 0) ::close(reading);
  }
  auto created = create_new_file(pipe);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_fifo(pipe));
}
#endif

}  // namespace
}  // namespace velorin::platform
