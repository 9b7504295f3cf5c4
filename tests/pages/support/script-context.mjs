// Runs classic page scripts of desktop-ui/assets in this test's own realm for pure tests (each test file is
// its own process) and answers the global object, on which the scripts set their globals.
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

export function loadAssets(names) {
  for (const name of names) {
    const file = path.join(repoRoot, 'desktop-ui/assets', name);
    vm.runInThisContext(readFileSync(file, 'utf8'), { filename: file });
  }
  return globalThis;
}
