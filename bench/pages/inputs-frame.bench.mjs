// Inputs widget under a 60 Hz fast stream: main-thread time per display frame in the test Chromium.
// Run on demand (not part of the test suite):
//
//   node bench/pages/inputs-frame.bench.mjs [seconds]        (default 10 s of measurement after 2 s warm-up)
//
// Every 1000/60 ms the page receives one fast packet through the fake bridge (throttle, brake, steering, gear,
// speed and engine speed moving, a new tick each time), as the instant thread sends them. Two figures per run,
// each divided by the display frames counted in the page:
// - main-thread CPU time: the thread time of every top-level task on the page's renderer main thread, from a
//   trace; it holds up on a busy machine, where wall time does not;
// - main-thread wall time of all tasks (script, style, layout, paint recording) from the DevTools counters.
// An idle run (no packets) gives the page's own floor (its timers and the runtime's polls). BENCH_LAYOUTS, a JSON
// list of component layouts, adds one streaming run per layout, to see what each component costs:
//
//   BENCH_LAYOUTS='[{"trace":false},{"pedals":false,"gear":false,"wheel":false}]' node bench/pages/inputs-frame.bench.mjs
import { startHarness } from '../../tests/pages/support/harness.mjs';

const seconds = Number(process.argv[2]) || 10;
const WARMUP_MS = 2000;

// Thread CPU time of the top-level tasks of the renderer main thread (the page's; the trace is of its tab).
function mainThreadCpuMs(trace) {
  const events = trace.traceEvents || trace;
  const mainThreads = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  let micros = 0;
  for (const e of events) {
    if (e.ph === 'X' && e.cat === 'toplevel' && typeof e.tdur === 'number' && mainThreads.has(`${e.pid}:${e.tid}`)) micros += e.tdur;
  }
  return micros / 1000;
}

async function measure(harness, streaming, storage = {}) {
  const session = await harness.open('overlay-inputs.html', {
    windowLabel: 'overlay-inputs', storage, responses: { write_client_log: null },
  });
  const { page } = session;
  await page.waitForFunction(() => window.__velorinFake.listenerCount('velorin://telemetry-fast') > 0);
  await page.evaluate(() => { window.__velorinWidgetVisible = true; });
  const cdp = await session.context.newCDPSession(page);
  await cdp.send('Performance.enable');

  await page.evaluate((stream) => {
    let tick = 1000;
    let frames = 0;
    window.__bench = { frames: () => frames, packets: 0, deliverMs: 0 };
    const countFrame = () => { frames += 1; requestAnimationFrame(countFrame); };
    requestAnimationFrame(countFrame);
    if (!stream) return;
    const started = performance.now();
    setInterval(() => {
      const t = (performance.now() - started) / 1000;
      tick += 1;
      const packet = {
        connected: true,
        source: 'irsdk-frame-event',
        telemetry: {
          tick_count: tick, session_time: t, lap: 3, lap_dist_pct: (t / 90) % 1, lap_current_time: t % 90,
          fuel_level: 40 - t / 100, speed_mps: 40 + 25 * Math.sin(t / 3), gear: 3 + Math.round(2 * Math.sin(t / 3)),
          rpm: 6500 + 1500 * Math.sin(t * 2), throttle: Math.max(0, Math.sin(t * 1.7)),
          brake: Math.max(0, -Math.sin(t * 1.7)), brake_abs_active: Math.sin(t * 1.7) < -0.9, clutch: 0, clutch_raw: 1,
          steering_wheel_angle: 1.2 * Math.sin(t), steering_wheel_angle_max: 7.85,
          lat_accel: 9 * Math.sin(t), long_accel: 6 * Math.cos(t), vert_accel: 9.8, delta_to_best: 0.2, delta_to_best_ok: true,
        },
      };
      const before = performance.now();
      window.__velorinFake.emit('velorin://telemetry-fast', packet);
      window.__bench.deliverMs += performance.now() - before;
      window.__bench.packets += 1;
    }, 1000 / 60);
  }, streaming);

  await page.waitForTimeout(WARMUP_MS);
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const snapshot = async () => ({ metrics: await metrics(), ...(await page.evaluate(() => ({
    frames: window.__bench.frames(), packets: window.__bench.packets, deliverMs: window.__bench.deliverMs,
  }))) });
  await harness.browser.startTracing(page, { categories: ['toplevel', 'disabled-by-default-devtools.timeline'] });
  const start = await snapshot();
  await page.waitForTimeout(seconds * 1000);
  const end = await snapshot();
  const trace = JSON.parse((await harness.browser.stopTracing()).toString('utf8'));
  await session.close();

  const frames = end.frames - start.frames;
  const delta = (name) => (end.metrics[name] - start.metrics[name]) * 1000;
  return {
    frames,
    packets: end.packets - start.packets,
    cpuMsPerFrame: mainThreadCpuMs(trace) / frames,
    taskMsPerFrame: delta('TaskDuration') / frames,
    scriptMsPerFrame: delta('ScriptDuration') / frames,
    styleLayoutMsPerFrame: (delta('RecalcStyleDuration') + delta('LayoutDuration')) / frames,
    deliverMsPerPacket: (end.deliverMs - start.deliverMs) / Math.max(1, end.packets - start.packets),
  };
}

const harness = await startHarness();
try {
  const version = harness.browser.version();
  const idle = await measure(harness, false);
  const streaming = await measure(harness, true);
  const layouts = process.env.BENCH_LAYOUTS ? JSON.parse(process.env.BENCH_LAYOUTS) : [];
  for (const layout of layouts) {
    const run = await measure(harness, true, { 'velorin.inputLayout.v1': JSON.stringify(layout) });
    console.log(`layout ${JSON.stringify(layout)}: CPU ${run.cpuMsPerFrame.toFixed(3)} ms/frame, wall ${run.taskMsPerFrame.toFixed(3)}`);
  }
  const fmt = (value) => value.toFixed(3);
  console.log(`Chromium ${version}, ${seconds} s per run`);
  for (const [name, run] of [['idle', idle], ['60 Hz fast stream', streaming]]) {
    console.log(`${name}: ${run.frames} frames, ${run.packets} packets; main-thread CPU ${fmt(run.cpuMsPerFrame)} ms/frame; `
      + `wall ${fmt(run.taskMsPerFrame)} ms/frame (script ${fmt(run.scriptMsPerFrame)}, `
      + `style+layout ${fmt(run.styleLayoutMsPerFrame)}); delivery ${fmt(run.deliverMsPerPacket)} ms/packet (wall)`);
  }
  console.log(`main-thread CPU per frame with the stream: ${fmt(streaming.cpuMsPerFrame)} ms `
    + `(${fmt(streaming.cpuMsPerFrame - idle.cpuMsPerFrame)} ms above idle); target < 2 ms`);
} finally {
  await harness.stop();
}
