#pragma once
// The default-icon rule's steps, with the module and the size passed in so that tests can load from any
// module and convert any icon. Only the Windows platform files and their tests include this.

#include <windows.h>

#include <optional>

#include "platform/program_icon.h"

namespace velorin::platform::win32 {

inline constexpr WORD PROGRAM_ICON_GROUP = 32512;

// The icon's pixels as RGBA rows top-down, at the size of its colour bitmap. A colour bitmap without alpha
// (every alpha byte zero) takes it from the mask: opaque where the mask bit is clear. Nothing for a
// monochrome icon (no colour bitmap) or when a bitmap cannot be read. The icon stays the caller's.
std::optional<IconPixels> icon_pixels(HICON icon);

// Group 32512 of `module` loaded as an icon of `width` by `height` and converted; nothing when the module
// has no such group or the icon cannot be loaded or converted.
std::optional<IconPixels> icon_group_pixels(HMODULE module, int width, int height);

}  // namespace velorin::platform::win32
