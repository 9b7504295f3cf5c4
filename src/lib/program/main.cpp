// Process entry: everything lives in run() so tests and the entry share one road.
#include <cstdio>
#include <cstdlib>

#include "lib/program/entry.h"

int main(int argc, char** argv) {
  const int code = velorin::run(argc, argv);
  // run() has already closed the windows and flushed web storage. The worker threads still run for the life
  // of the process, so it ends here without the static destructors they would race with.
  std::fflush(nullptr);
  std::_Exit(code);
}
