// Page benchmark of the .ibt import: a generated one-hour 60 Hz recording with 60 variables (40 laps of 90 s)
// read by the import worker in the current Debian chromium. Reports the import time (file handed to the
// worker until its answer) and the peak memory (PSS) of the page's renderer process, which also runs
// the worker. Goal here: under 3 s and 300 MB. Run on demand:  node bench/pages/ibt-import.bench.mjs
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startHarness } from '../../tests/pages/support/harness.mjs';
import { writeIbt, lapVariables, drivingLaps } from '../../tools/ibt_writer/ibt-writer.mjs';


// Memory of the renderer processes this benchmark's browser started (descendants of this
// process), in bytes, by process id.
function rendererMemory() {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      // The process ended while it was read.
    }
  }
  const ours = (pid) => {
    for (let at = pid, hops = 0; at && at !== '0' && hops < 10; at = parents.get(at), hops += 1) {
      if (at === String(process.pid)) return true;
    }
    return false;
  };
  const sizes = new Map();
  for (const pid of parents.keys()) {
    try {
      if (!ours(pid) || !readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      // Proportional set size: shared pages count by their share, as the system's memory figures do.
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (pss) sizes.set(pid, Number(pss[1]) * 1024);
    } catch {
      // The process ended while it was read.
    }
  }
  return sizes;
}

const harness = await startHarness();
let folder = null;
try {
  const session = await harness.open('__test/blank.html');
  // Written to disk and picked through a file input, as a user would: the page holds a file reference, not
  // the bytes.
  const ticks = 60;
  const bytes = writeIbt({ ticks, records: ticks * 3600, variables: lapVariables(37), value: drivingLaps({ ticks, lapSeconds: 90 }) });
  folder = mkdtempSync(path.join(tmpdir(), 'velorin-ibt-bench-'));
  const file = path.join(folder, 'hour.ibt');
  writeFileSync(file, bytes);
  await session.page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'ibt';
    document.body.append(input);
  });
  await session.page.setInputFiles('#ibt', file);
  let peak = 0;
  const sample = () => {
    let total = 0;
    for (const size of rendererMemory().values()) total += size;
    peak = Math.max(peak, total);
  };
  sample();
  const baseline = peak;
  const timer = setInterval(sample, 20);
  const outcome = await session.page.evaluate(() => new Promise((resolve) => {
    const worker = new Worker('/assets/ibt-worker.js');
    const started = performance.now();
    worker.onmessage = (event) => {
      if ('progress' in event.data) return;
      const ms = performance.now() - started;
      worker.terminate();
      resolve({ ms, laps: event.data.laps ? event.data.laps.length : 0, error: event.data.error || null,
        bytes: document.getElementById('ibt').files[0].size });
    };
    worker.postMessage(document.getElementById('ibt').files[0]);
  }));
  clearInterval(timer);
  sample();
  if (outcome.error) throw new Error(outcome.error);
  console.log(`chromium ${harness.browser.version()}; one hour at 60 Hz, 60 variables, ${(outcome.bytes / 1048576).toFixed(1)} MiB, ${outcome.laps} laps`);
  console.log(`  import        ${(outcome.ms / 1000).toFixed(2)} s   (goal under 3 s)`);
  console.log(`  page memory   peak ${(peak / 1048576).toFixed(0)} MB, ${(baseline / 1048576).toFixed(0)} MB before the import   (goal under 300 MB)`);
} finally {
  await harness.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
}
