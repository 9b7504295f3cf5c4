// Process entry: everything lives in run() so tests and the entry share one road.
#include "lib/program/entry.h"

int main(int argc, char** argv) { return velorin::run(argc, argv); }
