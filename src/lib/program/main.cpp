// Process entry: everything lives in run() so tests and the entry share one road.
#include "lib/program/entry.h"
#include "logging/process_end.h"

int main(int argc, char** argv) {
  // run() answers once the windows are closed and web storage is flushed; the worker threads still run,
  // so the process ends through the one orderly end, never through static destructors.
  velorin::logging::end_process(velorin::run(argc, argv));
}
