#pragma once
// Names of system-wide objects (shared memory, events). Callers use the Windows form the simulators
// publish ("Local\Name" or "Name"); on Linux both become "/Name", with an optional namespace so tests and
// stand-ins running side by side never meet: "/<namespace>.Name".

#include <string>
#include <string_view>

namespace velorin::platform {

// The POSIX object name for a Windows object name.
std::string posix_object_name(std::string_view windows_name);

// The namespace starts as the environment variable VELORIN_OBJECT_NAMESPACE (empty when unset) and can be
// replaced in-process; child processes inherit only what is in the environment.
std::string object_namespace();
void set_object_namespace(std::string name_space);

}  // namespace velorin::platform
