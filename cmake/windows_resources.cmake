# The resources every program file of a Windows build carries (src/lib/program/windows/velorin.rc): the
# application icon, the version information and the manifest, compiled once by windres and linked into
# each executable named with velorin_add_windows_resources. Nothing off Windows: other program files hold
# no resources.
if(WIN32)
  set(resource_dir ${PROJECT_SOURCE_DIR}/src/lib/program/windows)
  set(resource_icon ${PROJECT_SOURCE_DIR}/icons/16x16.png)
  set(resource_values ${PROJECT_BINARY_DIR}/generated/windows_resources)
  # The icon group states the image's size, read here: a new image configures the build again.
  file(SIZE ${resource_icon} resource_icon_bytes)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resource_icon})
  file(CONFIGURE OUTPUT ${resource_values}/velorin_resource_values.h @ONLY CONTENT
"// Written by the build from the project version; do not edit.
#define VELORIN_VERSION_TEXT \"@PROJECT_VERSION@\"
#define VELORIN_VERSION_NUMBERS @PROJECT_VERSION_MAJOR@,@PROJECT_VERSION_MINOR@,@PROJECT_VERSION_PATCH@,0
#define VELORIN_ICON_FILE \"@resource_icon@\"
#define VELORIN_ICON_BYTES @resource_icon_bytes@L
#define VELORIN_MANIFEST_FILE \"@resource_dir@/velorin.manifest\"
")
  add_library(velorin_windows_resources OBJECT ${resource_dir}/velorin.rc)
  target_include_directories(velorin_windows_resources PRIVATE ${resource_values})
  # windres reports no dependencies of its own.
  set_source_files_properties(${resource_dir}/velorin.rc PROPERTIES OBJECT_DEPENDS
    "${resource_icon};${resource_dir}/velorin.manifest;${resource_values}/velorin_resource_values.h")
endif()

function(velorin_add_windows_resources target)
  if(WIN32)
    target_link_libraries(${target} PRIVATE velorin_windows_resources)
  endif()
endfunction()
