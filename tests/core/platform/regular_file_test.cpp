/*
 * Checks read_regular_file on real files: it gives back the whole content, or an error text when
 * the path is no regular file, is missing or holds more than the limit passed in.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, ReadsAnOrdinaryFileWholeAndRefusesFoldersLargeFilesAndMissingOnes) {
  testing::ScopedAppData folder;
  const fs::path path = folder.root() / "copy.entry";
  // The explicit length 7 keeps the zero byte and 0xff; without it the string would end after
  // "line\n".
  const std::string bytes = std::string("line\n\0\xff", 7) + std::string(70000, 'x');
  std::ofstream(path, std::ios::binary) << bytes;

  auto read = read_regular_file(path, bytes.size());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);
  // The limit is inclusive: 70007 bytes pass at 70007 and are refused at 70006.
  EXPECT_EQ(read_regular_file(path, bytes.size() - 1).error(), "is too large");

  std::ofstream(folder.root() / "empty.entry", std::ios::binary).flush();
  auto empty = read_regular_file(folder.root() / "empty.entry", 10);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");

  fs::create_directory(folder.root() / "folder.entry");
  EXPECT_EQ(read_regular_file(folder.root() / "folder.entry", 100).error(), "is not a regular file");
  const auto missing = read_regular_file(folder.root() / "missing.entry", 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot be read: ")) << missing.error();
}

}  // namespace
}  // namespace velorin::platform
