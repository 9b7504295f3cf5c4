// Screenshots of the replay view with two recorded laps, in the top view and in the 3D scene (with the
// approximate road from an LMU centre line), for looking at the design by eye. Run on demand:
//   node tests/pages/support/replay-screenshots.mjs [output folder]
// Writes replay-2d.png, replay-3d.png and replay-lmu-3d.png.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startHarness } from './harness.mjs';
import { openMain, useGame } from './main-page.mjs';
import { gpsLap, lmuLap, sessionOf, trackPoint, LMU_KEY, WORLD } from './replay-laps.mjs';

const output = path.resolve(process.argv[2] || 'build/screenshots');
await mkdir(output, { recursive: true });

async function shoot(session, file) {
  await session.page.waitForTimeout(600);
  const target = path.join(output, file);
  await session.page.locator('#view-replay').screenshot({ path: target });
  console.log(target);
}

const harness = await startHarness();
try {
  const laps = [gpsLap({ wobble: 0.3, number: 1 }), gpsLap({ wobble: 0.3, number: 2, seconds: 62 })];
  const session = await openMain(harness);
  const { page } = session;
  await page.evaluate((record) => VelorinSessionStore.save(record), sessionOf('shots', 1000, laps));
  await page.evaluate(() => Companion.go('replay'));
  await page.waitForFunction(() => !replayPlay.disabled);
  await page.selectOption('#replayLapB', 'local:shots:1');
  await page.waitForFunction(() => !replayPlay.disabled);
  await page.evaluate(() => { replayScrub.value = '300'; replayScrub.dispatchEvent(new Event('input')); });
  await shoot(session, 'replay-2d.png');
  await page.selectOption('#replayViewMode', '3d');
  await page.waitForFunction(() => document.querySelector('#replayCanvas canvas'));
  await page.evaluate(() => { replayScrub.value = '310'; replayScrub.dispatchEvent(new Event('input')); });
  await shoot(session, 'replay-3d.png');
  await session.close();

  const centerline = Array.from({ length: 200 }, (_, i) => {
    const p = trackPoint((2 * Math.PI * i) / 200, 300);
    return [WORLD.x + p.x, WORLD.y + 3 * Math.sin(p.angle), WORLD.z + p.z];
  });
  const lmu = await openMain(harness, { responses: { get_lmu_track_map: { key: LMU_KEY, points: centerline } } });
  await useGame(lmu.page, 'lmu');
  await lmu.page.evaluate((record) => VelorinSessionStore.save(record), sessionOf('lmu', 1000, [lmuLap()]));
  await lmu.page.evaluate(() => Companion.go('replay'));
  await lmu.page.waitForFunction(() => !replayPlay.disabled);
  await lmu.page.selectOption('#replayViewMode', '3d');
  await lmu.page.waitForFunction(() => document.querySelector('#replayCanvas canvas'));
  await lmu.page.check('#replayRoad');
  await lmu.page.selectOption('#replayCamera', 'overview');
  await lmu.page.evaluate(() => { replayScrub.value = '200'; replayScrub.dispatchEvent(new Event('input')); });
  await shoot(lmu, 'replay-lmu-3d.png');
  await lmu.close();
} finally {
  await harness.stop();
}
