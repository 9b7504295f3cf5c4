#pragma once
// Physical and logical pixels of the Qt windows: Qt places and sizes windows in logical pixels, the
// framework's interface speaks physical ones.

#include <QPoint>

#include <algorithm>
#include <cmath>

#include "desktop/app.h"

namespace velorin::desktop::qt {

inline int to_physical(int logical, double ratio) { return static_cast<int>(std::lround(logical * ratio)); }
inline int to_logical(int physical, double ratio) { return static_cast<int>(std::lround(physical / ratio)); }

// Window sizes reach the backend as physical pixels the core made from logical ones by rounding up
// (ceil(logical x ratio)). The logical size set is the smallest one that rounds up to the size sent. (Qt
// itself makes the native window round(logical x ratio) wide, so at 1.25 a window sent as 332 is 331 on
// the server: what the server holds is read from the server.)
inline int size_to_physical(int logical, double ratio) { return static_cast<int>(std::ceil(logical * ratio)); }
inline int size_to_logical(int physical, double ratio) {
  int logical = std::max(1, static_cast<int>(std::floor((physical - 1) / ratio)));
  while (logical > 1 && size_to_physical(logical - 1, ratio) >= physical) --logical;
  while (size_to_physical(logical, ratio) < physical) ++logical;
  return logical;
}

inline QPoint logical_point(QPoint physical, double ratio) {
  return {to_logical(physical.x(), ratio), to_logical(physical.y(), ratio)};
}

// Whether a window the server has at one place is where it was sent. At a fractional scale factor Qt
// places windows in logical pixels, so some physical places cannot be reached: the window is there when
// it is at the logical place the physical one rounds to.
inline bool same_place(QPoint seen, QPoint wanted, double ratio) {
  return seen == wanted || logical_point(seen, ratio) == logical_point(wanted, ratio);
}

inline QPoint to_point(PhysicalPosition position) { return {position.x, position.y}; }
inline PhysicalPosition to_position(QPoint point) { return {point.x(), point.y()}; }

}  // namespace velorin::desktop::qt
