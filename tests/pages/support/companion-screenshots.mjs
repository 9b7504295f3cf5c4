// Screenshots of the companion views with data, for looking at the design by eye. Run on demand (not part of
// the test suite):
//   node tests/pages/support/companion-screenshots.mjs [output folder]
// Writes companion-<width>-<view>.png at the widths 1440 and 1000: the Overview and the Live Companion during
// a live session, and the Lap Comparison of two recorded laps of the archive.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startHarness } from './harness.mjs';
import { answers } from './main-page.mjs';
import { record } from './lap-stream.mjs';

const output = path.resolve(process.argv[2] || 'build/screenshots');
const widths = [1440, 1000];

// A lap of rows every 0.005 with seven corners; `slower` loses time in the fourth corner.
function lap(number, time, slower = 0) {
  const samples = [];
  for (let k = 0; k <= 200; k += 1) {
    const d = k / 200;
    const corner = Math.max(0, Math.sin(d * Math.PI * 7)) ** 6;
    const extra = d > 0.5 ? slower * Math.min(1, (d - 0.5) / 0.08) : 0;
    const speed = 70 - 40 * corner - (d > 0.5 && d < 0.58 ? slower * 6 : 0);
    samples.push([d, (time - slower) * d + extra, 1 - corner, corner > 0.5 ? corner : 0, 0, corner * 0.4, speed,
      Math.round(3 + 2 * (1 - corner)), 6000 + 2500 * (1 - corner), null]);
  }
  return { number, time, incidents: 0, complete: true, pit: false, invalid: false, samples, quality: 'Complete' };
}

function session(id, hoursAgo, laps) {
  const start = Date.now() - hoursAgo * 3600e3;
  return {
    id, sig: '[]', start, lastSeen: start + 900e3, end: start + 900e3, status: 'ended', simulator: 'iracing',
    car: 'Porsche 911 GT3 R (992)', track: 'Watkins Glen International', config: 'Boot', type: 'Practice', trackId: null,
    trackLength: '5.43 km', bestLap: Math.min(...laps.map((l) => l.time)), incidents: 0, position: 4, lapRecords: laps, bookmarks: [],
  };
}

const archive = [
  session('s-today', 2, [lap(1, 101.8, 0.6), lap(2, 101.2), lap(3, 101.5, 0.3), lap(4, 101.9, 0.7)]),
  session('s-yesterday', 26, [lap(1, 102.4, 0.9), lap(2, 101.9, 0.5)]),
];

const livePacket = record({ session_time: 1532.4, lap_completed: 5, lap: 6, lap_dist_pct: 0.42, fuel_level: 31.47,
  lap_best_time: 100.662, lap_last_time: 101.104, lap_current_time: 42.7, position: 4, incidents: 2, speed_mps: 54.2,
  session_time_remain: 1167.6, session_laps_remain: 32767, delta_to_best: 0.214, delta_to_best_ok: true, track_temp: 31.2,
  air_temp: 22.8 });

await mkdir(output, { recursive: true });
const harness = await startHarness();
try {
  for (const width of widths) {
    const view = await harness.open('index.html', {
      viewport: { width, height: 900 },
      responses: { ...answers, get_track_layout: { __reject: 'Artwork is not available in this preview.' } },
    });
    const { page } = view;
    await page.waitForLoadState('load');
    await page.evaluate(async (list) => { for (const entry of list) await VelorinSessionStore.save(entry); }, archive);
    await page.reload();
    await page.waitForLoadState('load');
    await page.evaluate(() => document.fonts.ready);
    await view.respond('get_local_iracing_session', livePacket);
    for (const key of ['dashboard', 'live']) {
      await page.evaluate((packet) => window.__velorinFake.emit('velorin://telemetry', packet), livePacket);
      await page.evaluate((k) => go(k), key);
      await page.waitForTimeout(600);
      await page.evaluate((packet) => window.__velorinFake.emit('velorin://telemetry', packet), livePacket);
      await page.waitForTimeout(300);
      const file = path.join(output, `companion-${width}-${key}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(file);
    }
    await page.evaluate(() => go('comparison'));
    await page.waitForFunction(() => document.getElementById('compareLapA').value !== '');
    await page.selectOption('#compareSessionA', 's-today');
    await page.waitForTimeout(800);
    const file = path.join(output, `companion-${width}-comparison.png`);
    await page.screenshot({ path: file, fullPage: true });
    console.log(file);
    await view.close();
  }
} finally {
  await harness.stop();
}
