#include "platform/new_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

TEST(NewFile, WritesANewFileAndNeverOpensAnExistingOne) {
  testing::ScopedAppData folder;
  const fs::path path = folder.root() / "record.jsonl";
  {
    auto file = create_new_file(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE((*file)->write_all("first line\n"));
    ASSERT_TRUE((*file)->write_all(std::string(100000, 'x')));
    ASSERT_TRUE((*file)->flush_to_disk());
  }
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
  EXPECT_FALSE(names_full_disk("Value too large (os error 280)"));
#endif
}

}  // namespace
}  // namespace velorin::platform
