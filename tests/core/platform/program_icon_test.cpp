// The default window icon from the program file. On Windows every test program carries the program's
// resources, so the rule reads this test's own icon group; Linux program files carry no icon.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/program_icon.h"
#include "support/test_env.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/icon_pixels.h"
#endif

namespace velorin::platform {
namespace {

#ifndef _WIN32
TEST(ProgramIcon, LinuxProgramFilesCarryNone) {
  EXPECT_FALSE(program_files_carry_icons());
  EXPECT_FALSE(program_file_icon());
}
#else

struct Rgba {
  int r, g, b, a;
};

Rgba pixel_at(const IconPixels& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

int system_side(int metric) {
  const int value = ::GetSystemMetrics(metric);
  return value > 0 ? value : 32;
}

TEST(ProgramIcon, TheArtAtTheSystemIconSize) {
  ASSERT_TRUE(program_files_carry_icons());
  auto icon = program_file_icon();
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, static_cast<std::uint32_t>(system_side(SM_CXICON)));
  ASSERT_EQ(icon->height, static_cast<std::uint32_t>(system_side(SM_CYICON)));
  ASSERT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);

  // The art itself: the group's one image decoded at its own size, against colours of icons/16x16.png.
  auto art = win32::icon_group_pixels(::GetModuleHandleW(nullptr), 16, 16);
  ASSERT_TRUE(art);
  ASSERT_EQ(art->width, 16u);
  ASSERT_EQ(art->height, 16u);
  struct Known {
    std::uint32_t x, y;
    Rgba colour;
  };
  const Known known[] = {
      {0, 0, {0, 0, 0, 0}},              // outside the rounded tile
      {4, 4, {0x9C, 0xC9, 0xFC, 0xFF}},  // the top of the V's left stroke
      {2, 8, {0x21, 0x34, 0x31, 0xFF}},  // a speed line
      {10, 13, {0x14, 0x17, 0x19, 0xFF}},  // the tile's dark bottom
  };
  for (const auto& [x, y, colour] : known) {
    SCOPED_TRACE(::testing::Message() << "16 x 16 pixel " << x << "," << y);
    const Rgba got = pixel_at(*art, x, y);
    EXPECT_EQ(got.a, colour.a);
    if (colour.a != 0) {
      EXPECT_NEAR(got.r, colour.r, 2);
      EXPECT_NEAR(got.g, colour.g, 2);
      EXPECT_NEAR(got.b, colour.b, 2);
    }
  }

  // The system-size image is that art scaled: each pixel lies within the pixels of the art around the point
  // it maps to (whatever filter the system scales with), and most of it is opaque.
  std::size_t visible = 0;
  for (std::uint32_t y = 0; y < icon->height; ++y) {
    for (std::uint32_t x = 0; x < icon->width; ++x) {
      const Rgba got = pixel_at(*icon, x, y);
      if (got.a != 0) ++visible;
      const double sx = (x + 0.5) * 16.0 / icon->width - 0.5;
      const double sy = (y + 0.5) * 16.0 / icon->height - 0.5;
      Rgba low{255, 255, 255, 255};
      Rgba high{0, 0, 0, 0};
      bool opaque = true;
      for (int ny = static_cast<int>(sy) - 1; ny <= static_cast<int>(sy) + 1; ++ny) {
        for (int nx = static_cast<int>(sx) - 1; nx <= static_cast<int>(sx) + 1; ++nx) {
          const Rgba around = pixel_at(*art, static_cast<std::uint32_t>(std::clamp(nx, 0, 15)),
                                     static_cast<std::uint32_t>(std::clamp(ny, 0, 15)));
          low = {std::min(low.r, around.r), std::min(low.g, around.g), std::min(low.b, around.b), std::min(low.a, around.a)};
          high = {std::max(high.r, around.r), std::max(high.g, around.g), std::max(high.b, around.b), std::max(high.a, around.a)};
          opaque = opaque && around.a == 0xFF;
        }
      }
      SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
      const int slack = 4;
      EXPECT_TRUE(got.a >= low.a - slack && got.a <= high.a + slack) << got.a;
      if (opaque) {  // colours of see-through pixels depend on how the system stores their alpha
        EXPECT_TRUE(got.r >= low.r - slack && got.r <= high.r + slack) << got.r;
        EXPECT_TRUE(got.g >= low.g - slack && got.g <= high.g + slack) << got.g;
        EXPECT_TRUE(got.b >= low.b - slack && got.b <= high.b + slack) << got.b;
      }
    }
  }
  EXPECT_GT(visible, icon->rgba.size() / 4 / 2);
}

TEST(ProgramIcon, AnIconWithoutAlphaTakesItFromItsMask) {
  // 4 x 2, every colour pixel orange with alpha 0; the mask's set bits (the left half) are see-through.
  const std::vector<std::uint32_t> bgra(8, 0x00FF8000);
  const std::uint16_t mask_rows[2] = {0x00C0, 0x00C0};  // one word a row, the leftmost pixel the high bit
  HBITMAP colour = ::CreateBitmap(4, 2, 1, 32, bgra.data());
  HBITMAP mask = ::CreateBitmap(4, 2, 1, 1, mask_rows);
  ASSERT_TRUE(colour && mask);
  ICONINFO parts{TRUE, 0, 0, mask, colour};
  HICON icon = ::CreateIconIndirect(&parts);
  ::DeleteObject(colour);
  ::DeleteObject(mask);
  ASSERT_TRUE(icon);
  auto pixels = win32::icon_pixels(icon);
  ::DestroyIcon(icon);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->width, 4u);
  ASSERT_EQ(pixels->height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const Rgba got = pixel_at(*pixels, x, y);
      EXPECT_EQ(got.a, x < 2 ? 0 : 0xFF) << x << "," << y;
      if (x >= 2) {
        EXPECT_TRUE(got.r == 0xFF && got.g == 0x80 && got.b == 0x00) << x << "," << y;
      }
    }
  }
}

TEST(ProgramIcon, AModuleWithoutTheGroupGivesNothingAndLogsNothing) {
  testing::ScopedAppData app_data;
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  ASSERT_TRUE(kernel);
  ASSERT_EQ(::FindResourceW(kernel, MAKEINTRESOURCEW(win32::PROGRAM_ICON_GROUP), MAKEINTRESOURCEW(14) /* icon groups */),
            nullptr);
  EXPECT_FALSE(win32::icon_group_pixels(kernel, 32, 32));
  // Never the system's own application icon in place of the program's.
  EXPECT_FALSE(win32::icon_group_pixels(nullptr, 32, 32));
  EXPECT_FALSE(win32::icon_pixels(nullptr));
  EXPECT_FALSE(std::filesystem::exists(app_data.logs()));
}

#endif

}  // namespace
}  // namespace velorin::platform
