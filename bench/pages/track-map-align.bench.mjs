// Map alignment in its worker, in the current Debian chromium: a 24,000-point lap against two 2,048-point
// road edges, one fresh worker per run as the replay uses it. Run on demand:
//
//   node bench/pages/track-map-align.bench.mjs [runs]        (default 9 runs after one warm-up)
//
// Reports the median and slowest wall time from posting the message to the answer (goal: median under 1 s).
// The circuit is irregular, so every start angle iterates and the fit does its full work.
import { startHarness } from '../../tests/pages/support/harness.mjs';

const runs = Number(process.argv[2]) || 9;

const harness = await startHarness();
try {
  const session = await harness.open('__test/track-artwork.html');
  const times = await session.page.evaluate(async (count) => {
    const radius = (a) => 1200 + 300 * Math.cos(a) + 200 * Math.sin(2 * a) + 90 * Math.cos(5 * a);
    const point = (a, grow) => ({ x: (radius(a) + grow) * Math.cos(a), z: (radius(a) + grow) * Math.sin(a) });
    // Artwork units: rotated by 1.1 rad, scaled by 3 and shifted, as real artwork is.
    const artwork = (p) => {
      const c = Math.cos(1.1);
      const s = Math.sin(1.1);
      return { x: 3 * (c * p.x - s * p.z) + 400, z: 3 * (s * p.x + c * p.z) - 250 };
    };
    const edge = (grow) => Array.from({ length: 2048 }, (_, i) => artwork(point((i / 2048) * 2 * Math.PI, grow)));
    const contours = [edge(7), edge(-7)];
    const points = Array.from({ length: 24000 }, (_, i) => ({
      ...point((i / 24000) * 2 * Math.PI, Math.sin(i / 300) * 1.5), d: i / 23999, joined: true,
    }));
    const once = () => new Promise((resolve, reject) => {
      const worker = new Worker('/assets/track-map-worker.js');
      const started = performance.now();
      worker.onmessage = (event) => {
        worker.terminate();
        if (event.data.error) reject(new Error(event.data.error));
        else resolve(performance.now() - started);
      };
      worker.onerror = (event) => { worker.terminate(); reject(new Error(String(event.message))); };
      worker.postMessage({ contours, points });
    });
    await once();
    const out = [];
    for (let i = 0; i < count; i += 1) out.push(await once());
    return out;
  }, runs);
  times.sort((a, b) => a - b);
  console.log(`chromium ${harness.browser.version()}; ${runs} alignments of a 24,000-point lap on two 2,048-point edges`);
  console.log(`  median ${times[Math.floor(times.length / 2)].toFixed(0)} ms   slowest ${times[times.length - 1].toFixed(0)} ms`);
} finally {
  await harness.stop();
}
