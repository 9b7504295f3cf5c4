# Turns the track folder index (a JSON object from track id to artwork folder address) into a C++
# source that defines velorin::track_assets::bundled_track_index_text() (src/track_assets/bundled_track_index.h), and refuses a file that is not a JSON object, so a broken index
# stops the build rather than the program.
#   cmake -DINPUT=<index.json> -DOUTPUT=<file.cpp> -P embed_track_index.cmake
# With no OUTPUT it only checks the file.
if(NOT DEFINED INPUT)
  message(FATAL_ERROR "embed_track_index: INPUT is required")
endif()
file(READ "${INPUT}" content)
string(JSON kind ERROR_VARIABLE problem TYPE "${content}")
if(problem OR NOT kind STREQUAL "OBJECT")
  message(FATAL_ERROR "Bundled track URL index must be valid JSON (${INPUT}: ${problem})")
endif()

if(NOT DEFINED OUTPUT)
  return()
endif()
set(delimiter "track_index")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "embed_track_index: ${INPUT} holds the raw string delimiter")
endif()
# Raw string pieces of a few kilobytes each: some compilers limit one literal's length.
string(LENGTH "${content}" length)
set(pieces "")
set(offset 0)
while(offset LESS length)
  string(SUBSTRING "${content}" ${offset} 4096 piece)
  string(APPEND pieces "R\"${delimiter}(${piece})${delimiter}\"\n")
  math(EXPR offset "${offset} + 4096")
endwhile()
file(WRITE "${OUTPUT}.new" "// Made at build time from the track folder index; do not edit.
#include <string_view>

namespace velorin::track_assets {

std::string_view bundled_track_index_text() {
  static constexpr std::string_view text =
${pieces};
  return text;
}

}  // namespace velorin::track_assets
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
