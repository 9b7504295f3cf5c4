// The live benchmark: the real program fed by the iRacing stand-in (60 Hz, 20 cars) on the virtual
// desktop. Run by bench/live-bench inside tests/e2e/desktop-session.
//
// - latency: the stand-in logs each frame's tick with its wall-clock time; a listener in the speed
//   widget's page stamps every fast packet with the page's wall clock (timeOrigin + now); the two are
//   joined by tick.
// - CPU: utime + stime of the program and every descendant (the web engine's processes) over the same
//   window, five widgets shown, as % of one core.
// - memory: PSS summed over the same processes with the main window and the five widgets shown (widget
//   pages load when first shown, so the other fifteen have no page), then with all 20 widgets shown, live;
//   then, in a second run of the program with one renderer process per site, the main window alone and
//   the same two figures. Each figure is split by kind of process, with the part private to those
//   processes (USS) beside it.
//
// Missed targets are only reported; the exit code is non-zero only when a figure could not be taken.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  evaluate, invoke, launch, pageFor, processKind, processTree, ready, rendererCount, sleep, startStandin, started, stop,
  uniqueNamespace, until, xdotool,
} from '../../tests/e2e/support/program.mjs';

const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? Number(process.argv[at + 1]) : fallback;
};
const WINDOW_SECONDS = argument('--seconds', 20);
const SETTLE_SECONDS = 5;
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

// ---- figures ----

function quantile(sorted, q) {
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
// frames written inside the window.
function latencies(samples, frames, inWindow) {
  const seen = new Set();
  const values = [];
  const clockGaps = [];
  for (const [tick, pageMs, dateMs] of samples) {
    // The first arrival of each frame counts.
    if (seen.has(tick) || !frames.has(tick) || !inWindow(frames.get(tick))) continue;
    seen.add(tick);
    values.push(pageMs - frames.get(tick));
    clockGaps.push(dateMs - pageMs);
  }
  values.sort((a, b) => a - b);
  clockGaps.sort((a, b) => a - b);
  return { values, clockGap: clockGaps.length ? quantile(clockGaps, 0.5) : NaN };
}

const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : 'n/a');

function printTable(rows) {
  const widths = [0, 1, 2].map((column) => Math.max(...rows.map((row) => row[column].length)));
  for (const row of rows) console.log(row.map((cell, column) => cell.padEnd(widths[column])).join('  ').trimEnd());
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

async function main() {
  const work = mkdtempSync(path.join(os.tmpdir(), 'velorin-live-bench-'));
  const frameLog = path.join(work, 'frames.log');
  const namespace = uniqueNamespace();
  let program;
  let standin;
  try {
    standin = await startStandin(['--rate', '60', '--cars', '20', '--frame-log', frameLog], { namespace });
    program = await launch({ debug: true, namespace });
    await started(program);
    const root = program.child.pid;
    const main = await ready(await pageFor(program.port, 'index.html'));
    step('main page loaded');

    for (const widget of FIVE_WIDGETS) await show(main, widget);
    const speed = await ready(await pageFor(program.port, 'overlay-speed.html'));
    await call(speed, `(async () => {
      window.benchPackets = [];
      await VelorinDesktop.event.listen(${JSON.stringify(FAST_EVENT)}, (event) => {
        const tick = event && event.payload && event.payload.telemetry && event.payload.telemetry.tick_count;
        if (typeof tick === 'number') window.benchPackets.push([tick, performance.timeOrigin + performance.now(), Date.now()]);
      });
      return true;
    })()`);
    await until('fast packets in the speed widget', () => call(speed, 'window.benchPackets.length > 30'), 20000)
      .catch(() => { throw new Error('the speed widget gets no fast packets from the stand-in'); });
    if (await call(speed, 'window.__velorinWidgetVisible') !== true) throw new Error('the speed widget is not shown');
    step(`five widgets shown, packets arrive; measuring for ${WINDOW_SECONDS} s`);

    // Latency and CPU over one window, the pages left alone meanwhile.
    await call(speed, 'window.benchPackets.length = 0');
    const cpuStart = processTree(root);
    const windowStart = process.hrtime.bigint();
    const windowStartMs = Date.now();
    await sleep(WINDOW_SECONDS * 1000);
    const cpuEnd = processTree(root);
    const windowSeconds = Number(process.hrtime.bigint() - windowStart) / 1e9;
    const windowEndMs = Date.now();
    const samples = await call(speed, 'window.benchPackets.splice(0)');
    const cpu = cpuBetween(cpuStart, cpuEnd, root);
    step(`${samples.length} packets recorded`);
    const memoryFive = pssMegabytes(processTree(root), root);

    const memory = await memoryWithAllShown(main, root);
    step('memory read');

    const programEnd = await stop(program);
    program = null;

    // The same memory figures, the race still running, with one renderer process for all the pages of the
    // app's one site.
    program = await launch({ debug: true, namespace, env: { QTWEBENGINE_CHROMIUM_FLAGS:
      [process.env.QTWEBENGINE_CHROMIUM_FLAGS, '--process-per-site'].filter(Boolean).join(' ') } });
    await started(program);
    const perSiteRoot = program.child.pid;
    const perSiteMain = await ready(await pageFor(program.port, 'index.html'));
    // The main window alone, once the Race Finder's start-up reads have given their windows' renderers
    // back: one renderer whichever the process model, so this is what any widget adds to.
    await until('the main page\'s renderer alone', () => rendererCount(perSiteRoot) === 1, 40000);
    const mainAlone = pssMegabytes(processTree(perSiteRoot), perSiteRoot);
    for (const widget of FIVE_WIDGETS) await show(perSiteMain, widget);
    await until('six windows mapped', () => mappedWindows() === 6, 30000);
    await ready(await pageFor(program.port, 'overlay-speed.html'));
    await sleep(SETTLE_SECONDS * 1000);
    const perSiteFive = pssMegabytes(processTree(perSiteRoot), perSiteRoot);
    const perSiteAll = await memoryWithAllShown(perSiteMain, perSiteRoot);
    await stop(program);
    program = null;
    step('memory with one process per site read');

    // The stand-in ends here and writes its frame log.
    const standinEnd = await stop(standin);
    standin = null;
    if (standinEnd.code !== 0) throw new Error(`the stand-in ended with ${JSON.stringify(standinEnd)}`);
    const frames = readFrameLog(frameLog);
    const inWindow = (ms) => ms >= windowStartMs && ms <= windowEndMs;
    const framesInWindow = [...frames.values()].filter(inWindow).length;
    const latency = latencies(samples, frames, inWindow);
    if (latency.values.length < 10) throw new Error(`only ${latency.values.length} packets matched a logged frame`);

    console.log(`\nVelorin live benchmark: ${os.cpus().length} cores, ${os.cpus()[0]?.model ?? 'unknown cpu'}; ` +
                `load average ${os.loadavg().map((load) => load.toFixed(1)).join(' ')}`);
    console.log(`iRacing stand-in at 60 Hz, 20 cars; window ${fixed(windowSeconds)} s; ` +
                `program exit ${JSON.stringify(programEnd)}\n`);
    printTable([
      ['measure', 'figure', 'target'],
      ['frame-to-page latency, median', `${fixed(quantile(latency.values, 0.5), 2)} ms`, '< 10 ms'],
      ['frame-to-page latency, p99', `${fixed(quantile(latency.values, 0.99), 2)} ms`, '< 25 ms'],
      ['  packets matched / frames written', `${latency.values.length} / ${framesInWindow}`, ''],
      ['CPU, five widgets shown', `${fixed((cpu.seconds / windowSeconds) * 100)} % of one core`, ''],
      ...[...cpu.kinds].sort((a, b) => b[1] - a[1])
        .map(([kind, seconds]) => [`  ${kind}`, `${fixed((seconds / windowSeconds) * 100)} %`, '']),
      ...memoryRows('memory (PSS), main window alone', mainAlone, ''),
      ...memoryRows('memory (PSS), main + five widgets', memoryFive, '< 250 MB'),
      ...memoryRows('memory (PSS), 21 windows', memory, '< 450 MB'),
      ...memoryRows('one process per site: main + five widgets', perSiteFive, ''),
      ...memoryRows('one process per site: 21 windows', perSiteAll, ''),
    ]);
    console.log(`\nlatency min ${fixed(latency.values[0], 2)} ms, max ${fixed(latency.values.at(-1), 2)} ms; ` +
                `clock check, page time - Date.now() - 0.5 ms (Date.now() drops the fraction): ` +
                `${fixed(-latency.clockGap - 0.5, 2)} ms` +
                (cpu.ended ? `; ${cpu.ended} processes ended inside the CPU window` : ''));
  } finally {
    if (program) await stop(program, 'SIGKILL');
    if (standin) await stop(standin);
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`live-bench: ${error.stack || error}`);
  process.exit(1);
});
