// Screenshots of the main window page at each width band, for looking at the design by eye.
// Run on demand (not part of the test suite):
//   node tests/pages/support/screenshots.mjs [output folder] [view ...]
// Writes main-<width>-<view>.png for the widths 1720, 1440, 1000 and 800 (one per band) and a
// reduced-motion shot. Views default to dashboard, overlays and settings.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startHarness } from './harness.mjs';

const [outputArgument, ...viewArguments] = process.argv.slice(2);
const output = path.resolve(outputArgument || 'build/screenshots');
const views = viewArguments.length ? viewArguments : ['dashboard', 'overlays', 'settings'];
const widths = [1720, 1440, 1000, 800];

await mkdir(output, { recursive: true });
const harness = await startHarness();
try {
  for (const width of widths) {
    const session = await harness.open('index.html', {
      viewport: { width, height: 900 },
      responses: { get_autostart: false, get_app_diagnostics: { version: '2.4.16', telemetryMode: 'shared-pump', logPath: 'C:/Users/driver/AppData/Local/Quendarix/Velorin/logs/velorin.log' } },
    });
    await session.page.waitForLoadState('load');
    await session.page.evaluate(() => document.fonts.ready);
    for (const view of views) {
      await session.page.evaluate((key) => go(key), view);
      await session.page.waitForTimeout(400);
      const file = path.join(output, `main-${width}-${view}.png`);
      await session.page.screenshot({ path: file });
      console.log(file);
    }
    await session.close();
  }
} finally {
  // The fake core leaves many of the page's reads unanswered; that matters to a test, not to a picture.
  await harness.stop().catch((error) => {
    if (!/answers nothing to these commands/.test(error.message)) throw error;
  });
}
