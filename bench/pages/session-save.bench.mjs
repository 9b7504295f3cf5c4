// A recorder save of a full session (120,000 sample rows of twenty channels) on the main page, and the frame
// times of the main page and of five live widgets while it runs. Run on demand (not part of the test suite):
//
//   node bench/pages/session-save.bench.mjs [saves]          (default 5 saves, each after 1 s of quiet)
//
// The main page gets a recording of ten laps of 12,000 rows (the recorder's session limit) as its active
// recording, then the companion's save runs as a checkpoint does: the copy and the summary on the page
// thread, then the archive write on the write chain (Companion.flush waits for it). Five widget pages take a
// 60 Hz fast stream meanwhile. Figures per save:
// - save call: the synchronous part (copy, summary, list update, queueing), ms;
// - until written: from the call until the archive write has finished, ms;
// - main page: the longest gap between two display frames and the longest task (long-task entries) from the
//   call until 300 ms after the write, and the same over as long a span right after it without a save
//   (quiet: the page's own floor, which on a busy machine is far from nothing);
// - widgets: the longest frame gap of any widget in the same window, and the same in the quiet span.
// Then one read of the whole session back from the archive (as opening it in Sessions or the comparison
// does): its time, the main page's longest frame gap and longest task.
import { startHarness } from '../../tests/pages/support/harness.mjs';
import { openMain } from '../../tests/pages/support/main-page.mjs';

const saves = Number(process.argv[2]) || 5;
const WIDGETS = ['overlay-inputs', 'overlay-gear', 'overlay-speed', 'overlay-delta', 'overlay-dash'];
// What the core answers a widget page besides the snapshot reads (its log lines).
const WIDGET_ANSWERS = { write_client_log: null };

const harness = await startHarness();
try {
  const main = await openMain(harness);
  const { page } = main;
  await page.evaluate(() => {
    const rows = [];
    const laps = [];
    for (let lap = 0; lap < 10; lap += 1) {
      const samples = [];
      for (let i = 0; i < 12000; i += 1) {
        const d = i / 12000;
        samples.push([d, d * 1200, Math.random(), Math.random(), 0, Math.sin(i), 40 + 20 * Math.sin(d * 40), 4, 7000 + i % 900,
          0.1, 42.3 + d * 1e-3, -71.2 + d * 1e-3, 150 + Math.sin(d), 1.1, 0.01, 0.02, null, null, null, Math.cos(i)]);
      }
      rows.push(samples.length);
      laps.push({ number: lap + 1, time: 1200 + lap * 0.1, incidents: 0, validityKnown: false, invalid: false, complete: true,
        pit: false, samples, quality: 'Complete' });
    }
    const start = Date.now();
    // No simulator feeds this page: the companion's once-a-second empty feed would end the recording.
    Companion.recorder.ingest = () => {};
    Companion.recorder.active = {
      id: 'session-bench', sig: '[]', start, lastSeen: start, status: 'recording', car: 'Bench Car', track: 'Bench Ring',
      simulator: 'iracing', trackId: 1, trackName: 'bench', trackLength: '5.00 km', config: '', type: 'Practice', driver: '',
      bestLap: 1200, incidents: 0, position: 1, result: null, lapRecords: laps, bookmarks: [], sampleRateHz: 10,
      channels: VelorinRecorder.channels.slice(), carPath: 'bench',
    };
    // Frame and long-task watch of the main page.
    window.__bench = { frames: [], tasks: [] };
    const frame = (time) => { window.__bench.frames.push(time); requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__bench.tasks.push([entry.startTime, entry.duration]);
    }).observe({ type: 'longtask', buffered: false });
    return rows.reduce((a, b) => a + b, 0);
  }).then((rows) => console.log(`recording: ${rows} rows`));

  const widgets = [];
  for (const label of WIDGETS) {
    const widget = await harness.open(`${label}.html`, { windowLabel: label, responses: WIDGET_ANSWERS });
    await widget.page.waitForLoadState('load');
    await widget.page.evaluate(() => {
      window.__velorinWidgetVisible = true;
      window.__frames = [];
      const frame = (time) => { window.__frames.push(performance.timeOrigin + time); requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      const started = performance.now();
      let tick = 1;
      setInterval(() => {
        const t = (performance.now() - started) / 1000;
        tick += 1;
        const telemetry = { tick_count: tick, session_time: t, speed_mps: 40 + 20 * Math.sin(t), gear: 4, rpm: 7000 + 900 * Math.sin(t),
          throttle: Math.max(0, Math.sin(t * 2)), brake: Math.max(0, -Math.sin(t * 2)), clutch_raw: 1,
          steering_wheel_angle: Math.sin(t), delta_to_best: 0.2 * Math.sin(t), delta_to_best_ok: true, lap_dist_pct: (t / 90) % 1 };
        window.__velorinFake.emit('velorin://telemetry-fast', { connected: true, source: 'irsdk-frame-event', telemetry });
        window.__velorinFake.emit('velorin://telemetry', { connected: true, source: 'irsdk-shared-memory', telemetry });
      }, 1000 / 60);
    });
    widgets.push(widget);
  }

  const widgetGap = async (from, to) => {
    let worst = 0;
    for (const widget of widgets) {
      const frames = await widget.page.evaluate(([a, b]) => window.__frames.filter((time) => time >= a && time <= b), [from, to]);
      for (let i = 1; i < frames.length; i += 1) worst = Math.max(worst, frames[i] - frames[i - 1]);
    }
    return worst;
  };

  // The main page's longest frame gap and longest task since the watch was last cleared; clears it.
  await page.evaluate(() => {
    window.__worst = () => {
      const frames = window.__bench.frames;
      let gap = 0;
      for (let i = 1; i < frames.length; i += 1) gap = Math.max(gap, frames[i] - frames[i - 1]);
      const task = window.__bench.tasks.reduce((worst, [, duration]) => Math.max(worst, duration), 0);
      window.__bench.frames = [];
      window.__bench.tasks = [];
      return { gap, task };
    };
  });

  const results = [];
  await page.waitForTimeout(1500);
  for (let run = 0; run < saves; run += 1) {
    const figures = await page.evaluate(async () => {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      window.__worst();
      const begin = performance.now();
      Companion.recorder.active.lastSeen = Date.now();
      Companion.recorder.save();
      const call = performance.now() - begin;
      await Companion.flush();
      const written = performance.now() - begin;
      await new Promise((resolve) => setTimeout(resolve, 300));
      const { gap, task } = window.__worst();
      const end = performance.now();
      // The same span again without a save: the page's own floor.
      await new Promise((resolve) => setTimeout(resolve, end - begin));
      const quiet = window.__worst();
      return { call, written, gap, task, quietGap: quiet.gap, quietTask: quiet.task,
        wallStart: performance.timeOrigin + begin, wallEnd: performance.timeOrigin + end,
        quietEnd: performance.timeOrigin + performance.now() };
    });
    const busy = await widgetGap(figures.wallStart, figures.wallEnd);
    const quiet = await widgetGap(figures.wallEnd, figures.quietEnd);
    results.push({ ...figures, busy, quiet });
    console.log(`save ${run + 1}: call ${figures.call.toFixed(1)} ms, until written ${figures.written.toFixed(0)} ms, ` +
      `main page longest frame gap ${figures.gap.toFixed(0)} ms, longest task ${figures.task.toFixed(0)} ms ` +
      `(quiet ${figures.quietGap.toFixed(0)} ms, ${figures.quietTask.toFixed(0)} ms); ` +
      `widgets longest frame gap ${busy.toFixed(0)} ms (quiet ${quiet.toFixed(0)} ms)`);
  }
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const middle = (key) => median(results.map((r) => r[key])).toFixed(0);
  console.log(`median: call ${median(results.map((r) => r.call)).toFixed(1)} ms, until written ${middle('written')} ms, ` +
    `main frame gap ${middle('gap')} ms (quiet ${middle('quietGap')} ms), longest task ${middle('task')} ms ` +
    `(quiet ${middle('quietTask')} ms), widget gap ${middle('busy')} ms (quiet ${middle('quiet')} ms)`);

  const read = await page.evaluate(async () => {
    window.__worst();
    const begin = performance.now();
    const record = await VelorinSessionStore.get('session-bench');
    const took = performance.now() - begin;
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { took, ...window.__worst(), rows: record.lapRecords.reduce((sum, lap) => sum + lap.samples.length, 0) };
  });
  console.log(`read back: ${read.rows} rows in ${read.took.toFixed(0)} ms, main page longest frame gap ${read.gap.toFixed(0)} ms, ` +
    `longest task ${read.task.toFixed(0)} ms`);
} finally {
  await harness.stop();
}
