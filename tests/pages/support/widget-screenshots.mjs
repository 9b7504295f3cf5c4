// Renders every widget page, fed the recorded full packet, over a dark and over a light background and
// writes one PNG per page and background. Run on demand (not part of the test suite):
//
//   node tests/pages/support/widget-screenshots.mjs [output folder]      (default build/widget-screenshots)
//
// Widget pages have transparent backgrounds; the two backgrounds show how a widget reads over a dark and a
// bright game scene.
import { mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startHarness, repoRoot } from './harness.mjs';
import { openWidget, loadPacket, fastPacket } from './widget-page.mjs';

const BACKGROUNDS = {
  dark: 'linear-gradient(135deg, #0d1117 0%, #1b2330 55%, #2a1f2e 100%)',
  light: 'linear-gradient(135deg, #f4f6f8 0%, #d9e2ea 55%, #c7d3c4 100%)',
};

const outputFolder = path.resolve(process.argv[2] || path.join(repoRoot, 'build/widget-screenshots'));
const packet = loadPacket('packet-full.json');

// The widget table of the main page: key and window label, whose page is <label>.html.
async function widgetTable(harness) {
  const main = await harness.open('index.html', { noBridge: true });
  const table = await main.page.evaluate(() => WIDGET_TABLE.map(({ key, label }) => ({ key, label })));
  await main.close();
  return table;
}

async function main() {
  await mkdir(outputFolder, { recursive: true });
  const harness = await startHarness();
  const written = [];
  try {
    for (const { key, label } of await widgetTable(harness)) {
      const pagePath = `${label}.html`;
      if (!existsSync(path.join(repoRoot, 'desktop-ui', pagePath))) continue;
      const widget = await openWidget(harness, pagePath, { label });
      await widget.send(packet);
      await widget.sendFast(fastPacket(packet.telemetry.tick_count + 1, {}));
      await widget.page.waitForTimeout(250);
      const box = await widget.page.evaluate(() => {
        const frame = [...document.body.children].find((node) => !['SCRIPT', 'STYLE'].includes(node.tagName));
        const rect = (frame || document.body).getBoundingClientRect();
        return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
      });
      const clip = {
        x: Math.max(0, box.x - 10), y: Math.max(0, box.y - 10),
        width: Math.ceil(box.width + 20), height: Math.ceil(box.height + 20),
      };
      for (const [name, background] of Object.entries(BACKGROUNDS)) {
        await widget.page.evaluate((value) => {
          document.documentElement.style.setProperty('background', value, 'important');
          document.body.style.setProperty('background', 'transparent', 'important');
        }, background);
        const file = path.join(outputFolder, `${key}-${name}.png`);
        await widget.page.screenshot({ path: file, clip });
        written.push(file);
      }
      if (widget.errors.length) console.error(`${pagePath}: ${widget.errors.join('\n')}`);
      await widget.close();
    }
  } finally {
    await harness.stop();
  }
  for (const file of written) console.log(file);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
