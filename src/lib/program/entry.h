#pragma once

namespace velorin {

// Prepares the process, builds the application and runs its event loop; answers the exit code.
int run(int argc, char** argv);

}  // namespace velorin
