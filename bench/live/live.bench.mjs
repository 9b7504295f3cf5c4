// The live benchmark: the real program fed by the iRacing stand-in (60 Hz, 20 cars, 8 s laps for the
// player) on the virtual desktop. Run by bench/live-bench inside tests/e2e/desktop-session.
//
// With --load [N], the live figures are measured twice in one run of the program: quiet, then with N busy
// processes at normal priority beside it (a stand-in for the game's own CPU use; N defaults to the number
// of cores). Each window gives the figures below plus, from the main page, the main feed's rate, the
// longest gap between its packets and the longest task, and from the session recorder the rows it
// sampled a second and the label of each lap that ran whole inside the window. --threads adds, per
// window, where the CPU time went by process kind and thread, with the time those threads waited for a
// CPU and how often they woke. --no-memory leaves out the memory figures (and the second start).
// --no-restore leaves out the restore figures (the last starts).
//
// - latency: the stand-in logs each frame's tick with its wall-clock time; a listener in the speed
//   widget's page stamps every fast packet with the page's clock (timeOrigin + now, set onto the wall
//   clock by the page's own Date.now()); the two are joined by tick.
// - CPU: utime + stime of the program and every descendant (the web engine's processes) over the same
//   window, five widgets shown, as % of one core.
// - memory: PSS summed over the same processes with the main window and the five widgets shown (widget
//   pages load when first shown, so the other fifteen have no page), then with all 20 widgets shown, live;
//   then, in a second run of the program with one renderer process per site, the main window alone and
//   the same two figures. Each figure is split by kind of process, with the part private to those
//   processes (USS) beside it.
// - restore: all twenty widgets saved on at a scale of 1.2, each at a place of its own; the program
//   started again and a stand-in of its own started once the main page is up, so the whole layout comes
//   back while the main page makes a bridge call every 25 ms; the time each call took, from the stand-in's
//   start until every widget is shown and three seconds more (quiet, and with --load beside it).
//
// Missed targets are only reported; the exit code is non-zero only when a figure could not be taken.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import {
  evaluate, invoke, launch, pageFor, processKind, processTree, ready, rendererCount, sleep, startStandin, started, stop,
  uniqueNamespace, until, xdotool,
} from '../../tests/e2e/support/program.mjs';
import { gridPlaces, saveTwentyWidgets, startCalls, stopCalls } from '../../tests/e2e/support/twenty-widgets.mjs';

const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
};
const flag = (name) => process.argv.includes(name);
// --load alone means one busy process per core; --load N, N of them.
function loadArgument() {
  const at = process.argv.indexOf('--load');
  if (at < 0) return 0;
  const next = Number(process.argv[at + 1]);
  return Number.isInteger(next) && next >= 0 ? next : os.cpus().length;
}
const WINDOW_SECONDS = argument('--seconds', 20);
const LOAD_PROCESSES = loadArgument();
const WITH_MEMORY = !flag('--no-memory');
const WITH_THREADS = flag('--threads');
const WITH_RESTORE = !flag('--no-restore');
const SETTLE_SECONDS = 5;
const LOAD_SETTLE_SECONDS = 3;
// The leader's lap; the player's car (index 5) takes 0.75 s longer, so 8 s.
const LAP_SECONDS = 7.25;
const FIVE_WIDGETS = ['speed', 'gear', 'inputs', 'relative', 'laptimes'];
const ALL_WIDGETS = ['overlay', 'relative', 'fuel', 'delta', 'radar', 'inputs', 'gear', 'laptimes', 'speed',
  'standings', 'trackmap', 'tyres', 'flags', 'pit', 'dash', 'weather', 'gforce', 'traffic', 'pace', 'garage'];
const FAST_EVENT = 'velorin://telemetry-fast';

const began = Date.now();
const step = (what) => console.error(`[${((Date.now() - began) / 1000).toFixed(1)} s] ${what}`);

// A page call that does not answer in time fails the run instead of hanging it.
function inTime(what, promise, seconds = 30) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${seconds} s`)), seconds * 1000);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
const call = (page, expression) => inTime(`${page.url}: ${expression.slice(0, 60)}`, evaluate(page, expression));
const show = (main, widget) => inTime(`showing ${widget}`, invoke(main, 'set_widget_visible', { widget, visible: true }));

// ---- processes ----
const clockTicksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// CPU seconds spent between two snapshots, in total and by kind; processes started meanwhile count
// from zero. A process that ended inside the window is lost, which only lowers the figure, so the
// count of those is reported.
function cpuBetween(before, after, root) {
  let total = 0;
  const kinds = new Map();
  for (const [key, stat] of after) {
    const seconds = (stat.ticks - (before.get(key)?.ticks ?? 0)) / clockTicksPerSecond;
    total += seconds;
    const kind = processKind(stat.pid, root);
    kinds.set(kind, (kinds.get(kind) || 0) + seconds);
  }
  const ended = [...before.keys()].filter((key) => !after.has(key)).length;
  return { seconds: total, kinds, ended };
}

// PSS in MB over the tree, in total and by kind of process, and how much of it is private to one
// process (USS): the rest is pages several processes map (the engine's library, the zygotes' copies),
// each counted once over the tree, which no single window can give back.
function pssMegabytes(tree, root) {
  let total = 0;
  let private_ = 0;
  const kinds = new Map();
  for (const { pid } of tree.values()) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text) || [])[1]) / 1024;
    const megabytes = field('Pss');
    if (!Number.isFinite(megabytes)) continue;
    const own = field('Private_Clean') + field('Private_Dirty');
    total += megabytes;
    private_ += own;
    const kind = processKind(pid, root);
    const entry = kinds.get(kind) || { megabytes: 0, private: 0, count: 0 };
    entry.megabytes += megabytes;
    entry.private += own;
    entry.count += 1;
    kinds.set(kind, entry);
  }
  if (!kinds.size) throw new Error('no memory figures could be read from the program\'s processes');
  return { total, private: private_, kinds };
}

// The program's windows mapped on the desktop (its titles all start with "Velorin "; the tray icon's
// window is named "Velorin" alone).
const mappedWindows = () =>
  xdotool('search', '--onlyvisible', '--name', '^Velorin ').split('\n').filter(Boolean).length;


// Per thread of the tree: CPU ticks, the time it waited for a CPU while runnable (schedstat) and how
// often it gave the CPU up to wait (its wake-ups), keyed so a thread started meanwhile counts from zero.
function threadSnapshot(root) {
  const threads = new Map();
  for (const { pid } of processTree(root).values()) {
    const kind = processKind(pid, root);
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;  // ended meanwhile
    }
    for (const tid of tids) {
      try {
        const base = `/proc/${pid}/task/${tid}`;
        const stat = readFileSync(`${base}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const waited = Number(readFileSync(`${base}/schedstat`, 'utf8').split(' ')[1]);
        const woke = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(readFileSync(`${base}/status`, 'utf8'))[1]);
        threads.set(`${pid}/${tid}/${fields[19]}`, {
          group: `${kind}: ${name}`, ticks: Number(fields[11]) + Number(fields[12]), waited, woke,
        });
      } catch {
        // ended meanwhile
      }
    }
  }
  return threads;
}

// By kind and thread name, per second of the window: CPU %, ms waited for a CPU, wake-ups.
function threadsBetween(before, after, seconds) {
  const groups = new Map();
  for (const [key, thread] of after) {
    const earlier = before.get(key) || { ticks: 0, waited: 0, woke: 0 };
    const entry = groups.get(thread.group) || { cpu: 0, waited: 0, woke: 0, count: 0 };
    entry.cpu += ((thread.ticks - earlier.ticks) / clockTicksPerSecond / seconds) * 100;
    entry.waited += (thread.waited - earlier.waited) / 1e6 / seconds;
    entry.woke += (thread.woke - earlier.woke) / seconds;
    entry.count += 1;
    groups.set(thread.group, entry);
  }
  return groups;
}

// A debugging session on one page, kept open across a window: the engine counts a page's main-thread
// time, script, style and layout time only while its performance domain is on.
async function pageMetrics(page) {
  const socket = new WebSocket(page.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  let id = 0;
  const pending = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(data);
    if (pending.has(message.id)) pending.get(message.id)(message);
  });
  const send = (method, params = {}) => new Promise((resolve) => {
    id += 1;
    pending.set(id, resolve);
    socket.send(JSON.stringify({ id, method, params }));
  });
  await send('Performance.enable', { timeDomain: 'threadTicks' });
  const read = async () => Object.fromEntries(((await send('Performance.getMetrics')).result?.metrics || [])
    .map(({ name, value }) => [name, value]));
  return { read, close: () => socket.close() };
}

const PAGE_METRICS = ['ThreadTime', 'ProcessTime', 'TaskDuration', 'ScriptDuration', 'RecalcStyleDuration',
  'LayoutDuration', 'RecalcStyleCount', 'LayoutCount'];

// Per page, per second of the window: each metric's growth (times in ms).
function metricsBetween(before, after, seconds) {
  return Object.fromEntries(PAGE_METRICS.map((name) => {
    const grown = (after[name] ?? NaN) - (before[name] ?? NaN);
    return [name, (/Count$/.test(name) ? grown : grown * 1000) / seconds];
  }));
}

// Busy processes at normal priority in the benchmark's own session (so they compete with the program
// thread by thread, as a game's threads would), until stopLoad.
const startLoad = (count) =>
  Array.from({ length: count }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
const stopLoad = (children) => children.forEach((child) => child.kill('SIGKILL'));

// Whether this process (and so the program it starts) may lower nice values: root usually may, a user
// usually may not, and the program is meant to do without.
function mayRaisePriority() {
  const caps = /^CapEff:\s+([0-9a-f]+)/m.exec(readFileSync('/proc/self/status', 'utf8'));
  return caps ? (BigInt(`0x${caps[1]}`) & (1n << 23n)) !== 0n : false;
}

// ---- figures ----

function quantile(sorted, q) {
  if (!sorted.length) return NaN;
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  const high = Math.ceil(at);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

// Frame times in ms since the epoch, by tick.
function readFrameLog(file) {
  const frames = new Map();
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const [tick, nanoseconds] = line.split(' ');
    // Nanoseconds since the epoch exceed a double's exact range; the rounding is below a microsecond.
    if (tick && nanoseconds) frames.set(Number(tick), Number(nanoseconds) / 1e6);
  }
  return frames;
}

// Packets in the page as [tick, page ms since the epoch, Date.now()], joined with the times of the
// frames written inside the window. The page's clock (timeOrigin + now) can lie off the system's wall
// clock by a constant taken at the page's start (tens of milliseconds on a loaded machine), so each
// page time is first moved by the median gap to the page's own Date.now(), which reads the wall clock
// (in whole milliseconds, so half a millisecond is added back).
function latencies(samples, frames, inWindow) {
  const seen = new Set();
  const matched = [];
  const clockGaps = [];
  for (const [tick, pageMs, dateMs] of samples) {
    // The first arrival of each frame counts.
    if (seen.has(tick) || !frames.has(tick) || !inWindow(frames.get(tick))) continue;
    seen.add(tick);
    matched.push([pageMs, frames.get(tick)]);
    clockGaps.push(dateMs - pageMs);
  }
  clockGaps.sort((a, b) => a - b);
  const offset = clockGaps.length ? quantile(clockGaps, 0.5) + 0.5 : 0;
  const values = matched.map(([pageMs, frameMs]) => pageMs + offset - frameMs).sort((a, b) => a - b);
  return { values, offset };
}

// The main page's figures inside one window: the main feed's packets a second and the longest gap
// between two of them (the recorder marks a lap "Recording gap" after a step of more than a second),
// its longest task, the rows the recorder sampled a second, and the label of each lap that began and
// ended inside the window.
function mainPageFigures(page, window) {
  const inside = (ms) => ms >= window.startMs && ms <= window.endMs;
  let longestGap = 0;
  for (let i = 1; i < page.packets.length; i += 1) {
    if (inside(page.packets[i])) longestGap = Math.max(longestGap, page.packets[i] - page.packets[i - 1]);
  }
  const laps = [];
  for (let i = 1; i < page.laps.length; i += 1) {
    if (page.laps[i - 1].at >= window.startMs && inside(page.laps[i].at)) laps.push(page.laps[i]);
  }
  return {
    feedRate: page.packets.filter(inside).length / window.seconds,
    longestGap,
    longestTask: Math.max(0, ...page.tasks.filter(([at]) => inside(at)).map(([, duration]) => duration)),
    rowRate: page.rows.filter(inside).length / window.seconds,
    laps,
  };
}

const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : 'n/a');

function printTable(rows) {
  const columns = Math.max(...rows.map((row) => row.length));
  const widths = Array.from({ length: columns }, (_, column) => Math.max(...rows.map((row) => (row[column] || '').length)));
  for (const row of rows) {
    console.log(widths.map((width, column) => (row[column] || '').padEnd(width)).join('  ').trimEnd());
  }
}

const memoryRows = (title, memory, target) => [
  [title, `${fixed(memory.total)} MB`, target],
  ...[...memory.kinds].sort((a, b) => b[1].megabytes - a[1].megabytes)
    .map(([kind, { megabytes, private: own, count }]) =>
      [`  ${kind} (${count})`, `${fixed(megabytes)} MB (private ${fixed(own)} MB)`, '']),
  ['  shared between processes', `${fixed(memory.total - memory.private)} MB`, ''],
];

// Memory with every window shown and drawing the live race, all requested from the main page in one call.
async function memoryWithAllShown(main, root) {
  await inTime('showing all widgets', evaluate(main, `(async () => {
    for (const widget of ${JSON.stringify(ALL_WIDGETS)}) {
      await VelorinDesktop.core.invoke('set_widget_visible', { widget, visible: true });
    }
    return true;
  })()`), 60);
  await until('21 windows mapped', () => mappedWindows() === 21, 30000);
  await sleep(SETTLE_SECONDS * 1000);
  const memory = pssMegabytes(processTree(root), root);
  const stillMapped = mappedWindows();
  if (stillMapped !== 21) throw new Error(`${stillMapped} windows were mapped when memory was read, not 21`);
  return memory;
}

// ---- the run ----

// Listeners in the main page: each main-feed packet's arrival, each long task, and, from the session
// recorder, each row it samples and each lap it closes with its label.
const MAIN_PAGE_PROBES = `(async () => {
  const bench = window.benchMain = { packets: [], tasks: [], rows: [], laps: [] };
  const at = () => performance.timeOrigin + performance.now();
  await VelorinDesktop.event.listen('velorin://telemetry', () => bench.packets.push(at()));
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.tasks.push([performance.timeOrigin + entry.startTime, entry.duration]);
  }).observe({ type: 'longtask' });
  const recorder = Companion.recorder;
  const ingest = recorder.ingest;
  recorder.ingest = function (...args) {
    const before = this.lastSample;
    const result = ingest.apply(this, args);
    if (this.lastSample !== before) bench.rows.push(at());
    return result;
  };
  const closeLap = recorder.closeLap;
  recorder.closeLap = function (...args) {
    const result = closeLap.apply(this, args);
    const laps = this.active ? this.active.lapRecords : [];
    const lap = laps[laps.length - 1];
    if (lap) bench.laps.push({ at: at(), number: lap.number, quality: lap.quality, rows: lap.samples.length });
    return result;
  };
  return true;
})()`;

const SPEED_PAGE_PROBE = `(async () => {
  window.benchPackets = [];
  await VelorinDesktop.event.listen(${JSON.stringify(FAST_EVENT)}, (event) => {
    const tick = event && event.payload && event.payload.telemetry && event.payload.telemetry.tick_count;
    if (typeof tick === 'number') window.benchPackets.push([tick, performance.timeOrigin + performance.now(), Date.now()]);
  });
  return true;
})()`;

// One measuring window, the pages left alone meanwhile.
async function measureWindow(speed, root, label, pages) {
  step(`${label}: measuring for ${WINDOW_SECONDS} s`);
  await call(speed, 'window.benchPackets.length = 0');
  const loadBefore = os.loadavg()[0];
  const metricsStart = WITH_THREADS ? await Promise.all(pages.map(({ metrics }) => metrics.read())) : null;
  const cpuStart = processTree(root);
  const threadsStart = WITH_THREADS ? threadSnapshot(root) : null;
  const startNs = process.hrtime.bigint();
  const startMs = Date.now();
  await sleep(WINDOW_SECONDS * 1000);
  const cpuEnd = processTree(root);
  const threadsEnd = WITH_THREADS ? threadSnapshot(root) : null;
  const metricsEnd = WITH_THREADS ? await Promise.all(pages.map(({ metrics }) => metrics.read())) : null;
  const seconds = Number(process.hrtime.bigint() - startNs) / 1e9;
  const endMs = Date.now();
  const samples = await call(speed, 'window.benchPackets.splice(0)');
  step(`${label}: ${samples.length} packets recorded`);
  return {
    label, startMs, endMs, seconds, samples, loadBefore, loadAfter: os.loadavg()[0],
    cpu: cpuBetween(cpuStart, cpuEnd, root),
    threads: WITH_THREADS ? threadsBetween(threadsStart, threadsEnd, seconds) : null,
    pages: WITH_THREADS ? pages.map(({ name }, i) => [name, metricsBetween(metricsStart[i], metricsEnd[i], seconds)]) : null,
  };
}

// The run's rows: one column per window.
function liveRows(windows, frames) {
  const results = windows.map((window) => {
    const inWindow = (ms) => ms >= window.startMs && ms <= window.endMs;
    const latency = latencies(window.samples, frames, inWindow);
    if (latency.values.length < 10) throw new Error(`${window.label}: only ${latency.values.length} packets matched a logged frame`);
    const written = [...frames.values()].filter(inWindow).length;
    return { window, latency, written, page: mainPageFigures(window.page, window) };
  });
  const each = (format) => results.map(format);
  const labels = (laps) => (laps.length ? laps.map((lap) => lap.quality).join(', ') : 'no whole lap');
  const kinds = [...new Set(results.flatMap(({ window }) => [...window.cpu.kinds.keys()]))];
  const rows = [
    ['measure', ...each(({ window }) => window.label), 'goal'],
    ['load average (1 min), start / end', ...each(({ window }) => `${fixed(window.loadBefore)} / ${fixed(window.loadAfter)}`), ''],
    ['frame-to-page latency, median', ...each(({ latency }) => `${fixed(quantile(latency.values, 0.5), 2)} ms`), '< 2 ms'],
    ['frame-to-page latency, p99', ...each(({ latency }) => `${fixed(quantile(latency.values, 0.99), 2)} ms`),
      '< 3 ms quiet, < 8.3 ms loaded'],
    ['speed widget: frames reached / written', ...each(({ latency, written }) =>
      `${latency.values.length} / ${written} (${fixed((latency.values.length / written) * 100)} %)`), '>= 99 %'],
    ['main feed at the main page', ...each(({ page }) => `${fixed(page.feedRate, 2)} /s`), '>= 9.5 /s'],
    ['main page: longest gap between packets', ...each(({ page }) => `${fixed(page.longestGap, 0)} ms`), '< 1000 ms'],
    ['main page: longest task', ...each(({ page }) => `${fixed(page.longestTask, 0)} ms`), ''],
    ['recorder: rows sampled', ...each(({ page }) => `${fixed(page.rowRate, 2)} /s`), '>= 9 /s'],
    ['recorder: whole laps', ...each(({ page }) => labels(page.laps)), 'all Complete'],
    ['CPU, five widgets shown', ...each(({ window }) => `${fixed((window.cpu.seconds / window.seconds) * 100)} % of one core`),
      '< 100 % quiet'],
    ...kinds.map((kind) => [`  ${kind}`, ...each(({ window }) =>
      `${fixed(((window.cpu.kinds.get(kind) || 0) / window.seconds) * 100)} %`), '']),
  ];
  const notes = results.map(({ window, latency }) =>
    `${window.label}: latency min ${fixed(latency.values[0], 2)} ms, max ${fixed(latency.values.at(-1), 2)} ms; ` +
    `the page's clock was moved by ${fixed(latency.offset, 2)} ms to the wall clock` +
    (window.cpu.ended ? `; ${window.cpu.ended} processes ended inside the CPU window` : ''));
  return { rows, notes };
}

function printThreads(windows) {
  for (const window of windows) {
    console.log(`\npages, ${window.label} (per second of the window; times in ms):`);
    printTable([
      ['page', 'main thread CPU', 'renderer CPU', 'tasks', 'script', 'style', 'layout', 'style passes', 'layouts'],
      ...window.pages.map(([name, m]) => [name, ...PAGE_METRICS.map((metric) => fixed(m[metric], /Count$/.test(metric) ? 0 : 1))]),
    ]);
    console.log(`\nthreads, ${window.label} (per second of the window; busiest first):`);
    const groups = [...window.threads].sort((a, b) => b[1].cpu - a[1].cpu).slice(0, 20);
    printTable([
      ['process kind: thread (count)', 'CPU', 'waited for a CPU', 'wake-ups'],
      ...groups.map(([group, { cpu, waited, woke, count }]) =>
        [`${group} (${count})`, `${fixed(cpu)} %`, `${fixed(waited, 1)} ms`, `${fixed(woke, 0)}`]),
    ]);
  }
}

// ---- the restore of twenty widgets ----
// Every widget on at 1.2 and at a place of its own (some on the screen's edge), stored in dataDir.
async function saveLayout(dataDir) {
  const program = await launch({ dataDir, debug: true, namespace: uniqueNamespace() });
  try {
    await started(program);
    await saveTwentyWidgets(await ready(await pageFor(program.port, 'index.html')), gridPlaces([370, 260]));
  } finally {
    await stop(program);
  }
}

// One restore: the bridge calls' times (ms) from the stand-in's start until every widget is shown, plus
// three seconds for their sizes, places and first paints.
async function measureRestore(dataDir, label) {
  const namespace = uniqueNamespace();
  let program;
  let standin;
  try {
    program = await launch({ dataDir, debug: true, namespace });
    await started(program);
    const main = await ready(await pageFor(program.port, 'index.html'));
    await startCalls(main);
    const connecting = Date.now();
    standin = await startStandin(['--rate', '60'], { namespace });
    await until('the twenty widgets shown', () => mappedWindows() >= 21, 90000);  // and the main window
    const shownAfter = Date.now() - connecting;
    await sleep(3000);
    const calls = await stopCalls(main);
    const took = calls.filter(([at]) => at >= connecting).map(([, ms]) => ms).sort((a, b) => a - b);
    step(`restore measured (${label})`);
    return { label, took, shownAfter };
  } finally {
    if (program) await stop(program);
    if (standin) await stop(standin);
  }
}

async function main() {
  const work = mkdtempSync(path.join(os.tmpdir(), 'velorin-live-bench-'));
  const frameLog = path.join(work, 'frames.log');
  const namespace = uniqueNamespace();
  let program;
  let standin;
  let load = [];
  try {
    standin = await startStandin(['--rate', '60', '--cars', '20', '--lap-seconds', String(LAP_SECONDS),
      '--frame-log', frameLog], { namespace });
    program = await launch({ debug: true, namespace });
    await started(program);
    const root = program.child.pid;
    const main = await ready(await pageFor(program.port, 'index.html'));
    await until('the session recorder', () => call(main, 'typeof Companion === "object" && !!Companion.recorder'), 20000);
    await call(main, MAIN_PAGE_PROBES);
    step('main page loaded');

    for (const widget of FIVE_WIDGETS) await show(main, widget);
    const speed = await ready(await pageFor(program.port, 'overlay-speed.html'));
    await call(speed, SPEED_PAGE_PROBE);
    await until('fast packets in the speed widget', () => call(speed, 'window.benchPackets.length > 30'), 20000)
      .catch(() => { throw new Error('the speed widget gets no fast packets from the stand-in'); });
    if (await call(speed, 'window.__velorinWidgetVisible') !== true) throw new Error('the speed widget is not shown');
    await until('a recorded session', () => call(main, '!!Companion.recorder.active'), 20000);
    step('five widgets shown, packets arrive, the recorder records');

    const pages = [];
    if (WITH_THREADS) {
      for (const file of ['index.html', ...FIVE_WIDGETS.map((widget) => `overlay-${widget}.html`)]) {
        pages.push({ name: file, metrics: await pageMetrics(await pageFor(program.port, file)) });
      }
    }
    const windows = [await measureWindow(speed, root, 'quiet', pages)];
    const memoryFive = WITH_MEMORY ? pssMegabytes(processTree(root), root) : null;
    if (LOAD_PROCESSES > 0) {
      load = startLoad(LOAD_PROCESSES);
      await sleep(LOAD_SETTLE_SECONDS * 1000);
      windows.push(await measureWindow(speed, root, `${LOAD_PROCESSES} busy processes`, pages));
      stopLoad(load);
      load = [];
    }
    for (const { metrics } of pages) metrics.close();
    const page = await call(main, `(() => { const b = window.benchMain; return { packets: b.packets, tasks: b.tasks, rows: b.rows, laps: b.laps }; })()`);
    for (const window of windows) window.page = page;

    let memory = null;
    let mainAlone = null;
    let perSiteFive = null;
    let perSiteAll = null;
    if (WITH_MEMORY) {
      memory = await memoryWithAllShown(main, root);
      step('memory read');
    }
    const programEnd = await stop(program);
    program = null;

    if (WITH_MEMORY) {
      // The same memory figures, the race still running, with one renderer process for all the pages of
      // the app's one site.
      program = await launch({ debug: true, namespace, env: { QTWEBENGINE_CHROMIUM_FLAGS:
        [process.env.QTWEBENGINE_CHROMIUM_FLAGS, '--process-per-site'].filter(Boolean).join(' ') } });
      await started(program);
      const perSiteRoot = program.child.pid;
      const perSiteMain = await ready(await pageFor(program.port, 'index.html'));
      // The main window alone, once the Race Finder's start-up reads have given their windows' renderers
      // back: one renderer whichever the process model, so this is what any widget adds to.
      await until('the main page\'s renderer alone', () => rendererCount(perSiteRoot) === 1, 40000);
      mainAlone = pssMegabytes(processTree(perSiteRoot), perSiteRoot);
      for (const widget of FIVE_WIDGETS) await show(perSiteMain, widget);
      await until('six windows mapped', () => mappedWindows() === 6, 30000);
      await ready(await pageFor(program.port, 'overlay-speed.html'));
      await sleep(SETTLE_SECONDS * 1000);
      perSiteFive = pssMegabytes(processTree(perSiteRoot), perSiteRoot);
      perSiteAll = await memoryWithAllShown(perSiteMain, perSiteRoot);
      await stop(program);
      program = null;
      step('memory with one process per site read');
    }

    const restores = [];
    if (WITH_RESTORE) {
      const restoreData = path.join(work, 'restore');
      mkdirSync(restoreData);
      await saveLayout(restoreData);
      restores.push(await measureRestore(restoreData, 'quiet'));
      if (LOAD_PROCESSES > 0) {
        load = startLoad(LOAD_PROCESSES);
        await sleep(LOAD_SETTLE_SECONDS * 1000);
        restores.push(await measureRestore(restoreData, `${LOAD_PROCESSES} busy processes`));
        stopLoad(load);
        load = [];
      }
    }

    // The stand-in ends here and writes its frame log.
    const standinEnd = await stop(standin);
    standin = null;
    if (standinEnd.code !== 0) throw new Error(`the stand-in ended with ${JSON.stringify(standinEnd)}`);
    const frames = readFrameLog(frameLog);
    const live = liveRows(windows, frames);

    console.log(`\nVelorin live benchmark: ${os.cpus().length} cores, ${os.cpus()[0]?.model ?? 'unknown cpu'}; ` +
                `load average now ${os.loadavg().map((value) => value.toFixed(1)).join(' ')}`);
    console.log(`iRacing stand-in at 60 Hz, 20 cars, 8 s laps; windows of ${WINDOW_SECONDS} s; the program ` +
                `${mayRaisePriority() ? 'MAY' : 'may not'} raise thread priorities; program exit ${JSON.stringify(programEnd)}\n`);
    printTable(live.rows);
    if (WITH_MEMORY) {
      console.log('');
      printTable([
        ['memory', 'figure', 'target'],
        ...memoryRows('memory (PSS), main window alone', mainAlone, ''),
        ...memoryRows('memory (PSS), main + five widgets', memoryFive, '< 250 MB'),
        ...memoryRows('memory (PSS), 21 windows', memory, '< 450 MB'),
        ...memoryRows('one process per site: main + five widgets', perSiteFive, ''),
        ...memoryRows('one process per site: 21 windows', perSiteAll, ''),
      ]);
    }
    if (restores.length) {
      console.log('');
      printTable([
        ['restore of twenty widgets at 1.2', ...restores.map(({ label }) => label), 'goal'],
        ['main page bridge calls answered', ...restores.map(({ took }) => String(took.length)), ''],
        ['bridge call, median', ...restores.map(({ took }) => `${fixed(quantile(took, 0.5))} ms`), ''],
        ['bridge call, worst', ...restores.map(({ took }) => `${fixed(took.at(-1))} ms`), '< 100 ms'],
        ['every widget shown after', ...restores.map(({ shownAfter }) => `${fixed(shownAfter / 1000)} s`), ''],
      ]);
    }
    console.log('');
    for (const note of live.notes) console.log(note);
    if (WITH_THREADS) printThreads(windows);
  } finally {
    stopLoad(load);
    if (program) await stop(program, 'SIGKILL');
    if (standin) await stop(standin);
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`live-bench: ${error.stack || error}`);
  process.exit(1);
});
