#pragma once
// Names of system-wide objects (shared memory, events). Callers use the Windows form the simulators
// publish ("Local\Name" or "Name"); on Linux both become "/Name". An optional namespace keeps tests and
// stand-ins running side by side apart: "/<namespace>.Name" on Linux, "Local\<namespace>.Name" on Windows.

#include <string>
#include <string_view>

namespace velorin::platform {

// The POSIX object name for a Windows object name.
std::string posix_object_name(std::string_view windows_name);

// The Windows object name with the namespace put before the object's own name, after any session prefix:
// "Local\<namespace>.Name". Without a namespace the name stands as given.
std::string windows_object_name(std::string_view windows_name);

// The namespace starts as the environment variable VELORIN_OBJECT_NAMESPACE (empty when unset) and can be
// replaced in-process; child processes inherit only what is in the environment.
std::string object_namespace();
void set_object_namespace(std::string name_space);

}  // namespace velorin::platform
