// Process entry: everything lives in run() so tests and the entry share one road.
#include "lib/program/entry.h"
#include "lib/shell/clean_exit.h"

int main(int argc, char** argv) {
  // run() answers once the windows are closed and web storage is flushed; the worker threads still run,
  // so the process ends through the clean-exit order, never through static destructors.
  velorin::end_process_cleanly(velorin::run(argc, argv));
}
