// Replay playback in the main page, in the current Debian chromium: two 3-minute laps (20 samples a second,
// as an .ibt import keeps them) played at 1x in the top view and then in the 3D scene, one render per 33 ms.
// Run on demand:
//
//   node bench/pages/replay-playback.bench.mjs [seconds]     (default 10 s of playback per view)
//
// Reports the main-thread time of each animation frame that rendered (the frame's callback, from the
// position update to the drawn picture; goal: median under 8 ms). The 3D part runs only where the browser
// has WebGL (here through its software renderer).
import { startHarness } from '../../tests/pages/support/harness.mjs';
import { openMain } from '../../tests/pages/support/main-page.mjs';
import { gpsLap, sessionOf } from '../../tests/pages/support/replay-laps.mjs';

const seconds = Number(process.argv[2]) || 10;

// Times every animation-frame callback; a frame rendered when it changed the replay clock.
function timeFrames() {
  const original = window.requestAnimationFrame.bind(window);
  window.__frames = [];
  window.requestAnimationFrame = (callback) => original((now) => {
    const clock = document.getElementById('replayClock');
    const before = clock ? clock.textContent : '';
    const started = performance.now();
    callback(now);
    const spent = performance.now() - started;
    if (clock && clock.textContent !== before) window.__frames.push(spent);
  });
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `${sorted.length} frames   median ${at(0.5).toFixed(2)} ms   p95 ${at(0.95).toFixed(2)} ms   slowest ${sorted[sorted.length - 1].toFixed(2)} ms`;
};

const harness = await startHarness();
try {
  const session = await openMain(harness, { initScript: timeFrames });
  const { page } = session;
  const laps = [gpsLap({ seconds: 180, hz: 20, radius: 1500, wobble: 0.3, number: 1 }),
    gpsLap({ seconds: 183, hz: 20, radius: 1500, wobble: 0.3, number: 2 })];
  await page.evaluate((record) => VelorinSessionStore.save(record), sessionOf('bench', 1000, laps));
  await page.evaluate(() => Companion.go('replay'));
  await page.waitForFunction(() => !document.getElementById('replayPlay').disabled);
  await page.selectOption('#replayLapB', 'local:bench:1');
  await page.waitForFunction(() => !document.getElementById('replayPlay').disabled);
  console.log(`chromium ${harness.browser.version()}; two laps of ${laps[0].lap.samples.length} samples, ${seconds} s of playback per view`);

  const play = async (label) => {
    await page.evaluate(() => { window.__frames = []; });
    await page.click('#replayPlay');
    await page.waitForTimeout(seconds * 1000);
    await page.click('#replayPlay');
    console.log(`  ${label.padEnd(3)} ${stats(await page.evaluate(() => window.__frames))}`);
  };
  await play('2D');

  const webgl = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'));
  if (webgl) {
    await page.selectOption('#replayViewMode', '3d');
    await page.waitForFunction(() => document.querySelector('#replayCanvas canvas'));
    await page.click('#replayRestart');
    await play('3D');
  } else {
    console.log('  3D  skipped: no WebGL in this browser');
  }
  if (session.errors.length) console.log(session.errors.join('\n'));
} finally {
  await harness.stop();
}
