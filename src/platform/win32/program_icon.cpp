/*
 * Turns a Windows icon into top-down RGBA pixels, with the running program's own icon as the usual
 * source. The icon is loaded from the executable's resources at the system's icon size, split by
 * GetIconInfo into a colour and a mask bitmap, and both are read through one temporary device
 * context. A step that fails yields no value, so a caller gets a complete picture or nothing.
 */
#include "platform/program_icon.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/icon_pixels.h"

namespace velorin::platform {
namespace win32 {
namespace {

// The handles GetIconInfo gives the caller, deleted however the conversion leaves.
class OwnedBitmap {
 public:
  explicit OwnedBitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
  ~OwnedBitmap() {
    if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
  }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  HBITMAP get() const { return bitmap_; }

 private:
  HBITMAP bitmap_;
};

// The bitmap as 32-bit BGRA rows, top-down; a monochrome bitmap reads black for clear bits, white for set ones.
bool read_rows(HDC dc, HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  // A negative height asks for the top row first; a positive one would give the rows bottom-up.
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  // GetDIBits returns the number of rows it copied, so a partial read counts as a failure too.
  return ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &format, DIB_RGB_COLORS) == height;
}

int system_metric_or_32(int metric) {
  const int value = ::GetSystemMetrics(metric);
  return value > 0 ? value : 32;
}

}  // namespace

std::optional<IconPixels> icon_pixels(HICON icon) {
  ICONINFO parts{};
  if (icon == nullptr || !::GetIconInfo(icon, &parts)) return std::nullopt;
  const OwnedBitmap colour(parts.hbmColor);
  const OwnedBitmap mask(parts.hbmMask);
  // A black-and-white icon has no colour bitmap, since its mask holds both halves, and it yields
  // nothing here.
  if (colour.get() == nullptr || mask.get() == nullptr) return std::nullopt;
  BITMAP shape{};
  if (::GetObjectW(colour.get(), sizeof(shape), &shape) != sizeof(shape) || shape.bmWidth <= 0 || shape.bmHeight <= 0) {
    return std::nullopt;
  }
  const int width = shape.bmWidth;
  const int height = shape.bmHeight;

  HDC dc = ::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask_rows;
  bool read = read_rows(dc, colour.get(), width, height, bgra);
  bool has_alpha = false;
  // Looks for one non-zero alpha byte, at offsets 3, 7, 11 and so on. If there is none, the icon
  // carries no alpha of its own and its mask has to be read for the transparency.
  for (std::size_t i = 3; read && i < bgra.size() && !has_alpha; i += 4) has_alpha = bgra[i] != 0;
  if (read && !has_alpha) read = read_rows(dc, mask.get(), width, height, mask_rows);
  ::DeleteDC(dc);
  if (!read) return std::nullopt;

  IconPixels pixels;
  pixels.width = static_cast<std::uint32_t>(width);
  pixels.height = static_cast<std::uint32_t>(height);
  pixels.rgba.resize(bgra.size());
  // Swaps blue and red: the bytes 10, 20, 30, 255 become 30, 20, 10, 255. mask_rows stays empty
  // when has_alpha is true, so it may be indexed only in the other case.
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    pixels.rgba[i] = bgra[i + 2];
    pixels.rgba[i + 1] = bgra[i + 1];
    pixels.rgba[i + 2] = bgra[i];
    // A set mask bit (white) leaves the screen showing through.
    pixels.rgba[i + 3] = has_alpha ? bgra[i + 3] : (mask_rows[i] == 0 ? 0xFF : 0x00);
  }
  return pixels;
}

std::optional<IconPixels> icon_group_pixels(HMODULE module, int width, int height) {
  // Without a module LoadImage would hand out one of the system's own icons.
  if (module == nullptr) return std::nullopt;
  // Loaded without LR_SHARED, the icon belongs to this function and must be destroyed once its
  // pixels are copied.
  HANDLE loaded = ::LoadImageW(module, MAKEINTRESOURCEW(PROGRAM_ICON_GROUP), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (loaded == nullptr) return std::nullopt;
  auto pixels = icon_pixels(static_cast<HICON>(loaded));
  ::DestroyIcon(static_cast<HICON>(loaded));
  return pixels;
}

}  // namespace win32

bool program_files_carry_icons() { return true; }

std::optional<IconPixels> program_file_icon() {
  return win32::icon_group_pixels(::GetModuleHandleW(nullptr), win32::system_metric_or_32(SM_CXICON),
                                  win32::system_metric_or_32(SM_CYICON));
}

}  // namespace velorin::platform
