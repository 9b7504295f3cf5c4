# Dependencies of the platform-only core where the target system's libraries are not installed (the
# cross-compiled Windows build): the header-only JSON library is taken from the build machine, and
# GoogleTest is built from its source package with the target's compiler.

# The host's header folder cannot be on the include path of another system's compiler (its C library
# headers would win), so only the header-only libraries' own headers (JSON, Asio) are linked into a
# folder of their own.
find_path(VELORIN_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VELORIN_HOST_ASIO_INCLUDE asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK ${VELORIN_HOST_JSON_INCLUDE}/nlohmann ${host_headers}/nlohmann SYMBOLIC)
file(CREATE_LINK ${VELORIN_HOST_ASIO_INCLUDE}/asio ${host_headers}/asio SYMBOLIC)
file(CREATE_LINK ${VELORIN_HOST_ASIO_INCLUDE}/asio.hpp ${host_headers}/asio.hpp SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${host_headers}
                                                               INTERFACE_INCLUDE_DIRECTORIES ${host_headers})

set(VELORIN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target system")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELORIN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)  # not our code: its warnings are not ours to fix
endforeach()
