// The resources of the Windows program files (src/lib/program/windows/velorin.rc), read back the way the
// system reads them: from this test's own file, which carries them as every program of the build does,
// and from each other program the build made.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

constexpr WORD ICON_GROUP = 32512;
// The resource types by number (the windows.h names are the narrow forms).
constexpr WORD ICON = 3;
constexpr WORD VERSION = 16;
constexpr WORD GROUP_ICON = 14;
constexpr WORD MANIFEST = 24;

std::string resource_bytes(HMODULE module, WORD type, WORD id) {
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
}

template <typename Number>
Number read_at(const std::string& bytes, std::size_t offset) {
  Number value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

std::uint32_t big_endian_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

TEST(WindowsResources, TheIconGroupHoldsOneSixteenPixelPng) {
  const std::string group = resource_bytes(nullptr, GROUP_ICON, ICON_GROUP);
  ASSERT_EQ(group.size(), 6u + 14u);  // the header and one entry
  EXPECT_EQ(read_at<std::uint16_t>(group, 0), 0);
  EXPECT_EQ(read_at<std::uint16_t>(group, 2), 1);  // icons, not cursors
  ASSERT_EQ(read_at<std::uint16_t>(group, 4), 1);
  EXPECT_EQ(read_at<std::uint8_t>(group, 6), 16);
  EXPECT_EQ(read_at<std::uint8_t>(group, 7), 16);
  EXPECT_EQ(read_at<std::uint8_t>(group, 8), 0);
  EXPECT_EQ(read_at<std::uint16_t>(group, 10), 1);
  EXPECT_EQ(read_at<std::uint16_t>(group, 12), 32);

  const std::string image = resource_bytes(nullptr, ICON, read_at<std::uint16_t>(group, 18));
  EXPECT_EQ(read_at<std::uint32_t>(group, 14), image.size());
  // Stored as the PNG itself: 16 x 16, eight bits a channel, colour with alpha; the committed file's bytes.
  ASSERT_GE(image.size(), 33u);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(image.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian_at(image, 16), 16u);
  EXPECT_EQ(big_endian_at(image, 20), 16u);
  EXPECT_EQ(image[24], 8);
  EXPECT_EQ(image[25], 6);
  EXPECT_TRUE(image == testing::read_file(testing::source_dir() / "icons" / "16x16.png"));
}

TEST(WindowsResources, VersionInformationIsLanguageNeutralFromTheProjectVersion) {
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path, 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0000);  // language neutral
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);    // UTF-16

  const std::wstring version(VELORIN_VERSION, VELORIN_VERSION + std::strlen(VELORIN_VERSION));
  EXPECT_EQ(version, L"2.4.16");
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"CompanyName", L"Quendarix"}, {L"FileDescription", L"Velorin"}, {L"ProductName", L"Velorin"},
      {L"FileVersion", version},      {L"ProductVersion", version},
  };
  for (const auto& [name, expected] : texts) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
    ASSERT_TRUE(::VerQueryValueW(block.data(), key.c_str(), &value, &length)) << std::string(name, name + wcslen(name));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), expected);
  }

  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, VELORIN_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

TEST(WindowsResources, TheManifestAsksForCommonControlsSix) {
  const std::string manifest = resource_bytes(nullptr, MANIFEST, 1);
  ASSERT_FALSE(manifest.empty());
  for (const char* attribute : {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
                                R"(processorArchitecture="*")", R"(language="*")"}) {
    EXPECT_NE(manifest.find(attribute), std::string::npos) << attribute;
  }
  // The loader took it: the common controls come from the side-by-side store's version 6 assembly, not
  // the system folder (their own version answer says 5.81 either way under Wine).
  HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
  ASSERT_TRUE(controls);
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(controls, path, MAX_PATH), 0u);
  std::wstring loaded(path);
  for (auto& c : loaded) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_NE(loaded.find(L"\\winsxs\\"), std::wstring::npos) << fs::path(loaded).string();
  EXPECT_NE(loaded.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
      << fs::path(loaded).string();
  ::FreeLibrary(controls);
}

// Every program of the build, not only this one: the platform tests' second process, the stand-ins and
// each other test program.
TEST(WindowsResources, EveryProgramOfTheBuildCarriesThem) {
  std::vector<std::string> lacking;
  std::size_t programs = 0;
  const fs::path build = testing::binary_dir();
  for (auto entry = fs::recursive_directory_iterator(build); entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().filename().string();
    if (entry->is_directory() && (name == "CMakeFiles" || name == "wine-prefix")) {
      entry.disable_recursion_pending();  // the compiler checks' programs and the Wine prefix are not ours
      continue;
    }
    if (!entry->is_regular_file() || entry->path().extension() != ".exe") continue;
    ++programs;
    HMODULE program =
        ::LoadLibraryExW(entry->path().wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    const std::string relative = fs::relative(entry->path(), build).generic_string();
    if (program == nullptr) {
      lacking.push_back(relative + ": cannot be opened");
      continue;
    }
    if (resource_bytes(program, GROUP_ICON, ICON_GROUP).size() != 20) lacking.push_back(relative + ": icon group");
    if (resource_bytes(program, VERSION, 1).empty()) lacking.push_back(relative + ": version information");
    if (resource_bytes(program, MANIFEST, 1).empty()) lacking.push_back(relative + ": manifest");
    ::FreeLibrary(program);
  }
  EXPECT_GE(programs, 2u);  // at least this test and the second process
  EXPECT_TRUE(lacking.empty()) << ::testing::PrintToString(lacking);
}

}  // namespace
}  // namespace velorin
