#pragma once
// The checks a track artwork layer passes before it is answered or cached, and the cleaning that makes it
// safe to draw in a page: a layer is one SVG document whose root element is "svg". Cleaning keeps the
// drawing elements of SVG and drops everything else with its content (scripts, foreignObject, animation,
// unknown and foreign elements, comments, processing instructions, the document type); it drops event
// attributes and every reference that leaves the document (links, images and style sources other than
// "#fragment" or an inline raster image), and of a style element the rules that do. Entities the document
// declares are expanded and their text cleaned with the rest; HTML character entities stand for their
// characters; entities from outside the document and parameter entities refuse the layer.
//
// Pure functions of their input; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin::track_assets {

inline constexpr std::size_t TRACK_LAYER_BYTE_LIMIT = 600'000;
inline constexpr int TRACK_LAYER_NESTING_LIMIT = 256;  // elements inside one another, the root included

inline constexpr std::string_view LAYER_TOO_LARGE = "Track layer exceeds size limit";
inline constexpr std::string_view LAYER_NOT_UTF8 = "Track layer is not valid UTF-8";
inline constexpr std::string_view LAYER_NOT_SVG = "Invalid SVG track layer";

// Checks a layer body (at most TRACK_LAYER_BYTE_LIMIT bytes, valid UTF-8, holding "<svg", a well-formed
// XML document whose root is "svg", elements nested at most TRACK_LAYER_NESTING_LIMIT deep, no outside or
// parameter entities) and answers its cleaned text, which passes the same checks and cleans to itself. A
// cleaned text over the limit is refused like a large body.
base::Result<std::string> clean_track_layer(std::string_view body);

}  // namespace velorin::track_assets
