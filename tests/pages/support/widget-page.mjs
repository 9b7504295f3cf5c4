// Helpers for widget page tests: open a widget page as a shown widget window, feed it telemetry packets the
// way the core sends them, and read what it draws.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

const fixtures = path.join(repoRoot, 'tests/pages/fixtures');

export function loadPacket(name) {
  return JSON.parse(readFileSync(path.join(fixtures, name), 'utf8'));
}

// The copy the core sends to windows that show no field list: same values, no field lists.
export function lightCopy(packet) {
  const copy = structuredClone(packet);
  if (copy.telemetry) {
    copy.telemetry.field_data_included = false;
    copy.telemetry.cars = [];
    copy.telemetry.relative = [];
  }
  return copy;
}

// A full packet with some telemetry, driver or snapshot keys replaced.
export function withValues(packet, { telemetry = {}, driver = {}, ...top } = {}) {
  const copy = structuredClone(packet);
  Object.assign(copy, top);
  if (copy.telemetry) Object.assign(copy.telemetry, telemetry);
  if (copy.driver) Object.assign(copy.driver, driver);
  return copy;
}

// The fast packet of the instant stream: connected, source and a handful of per-frame values.
export function fastPacket(tick, telemetry = {}) {
  return { connected: true, source: 'irsdk-shared-memory', telemetry: { tick_count: tick, ...telemetry } };
}

const nextFrames = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
}));

// Opens a widget page as a shown widget. `interval` is the page's least time between two draws: each send
// waits it out afterwards, so the next packet is never dropped by the page's own throttle.
export async function openWidget(harness, pagePath, { interval = 0, storage = {}, label } = {}) {
  const windowLabel = label || pagePath.replace(/\.html$/, '');
  const session = await harness.open(pagePath, { windowLabel, storage, viewport: { width: 520, height: 420 } });
  const { page } = session;
  await page.waitForFunction(() => window.__velorinFake.listenerCount('velorin://telemetry') > 0
    && window.__velorinFake.listenerCount('velorin://telemetry-fast') > 0);
  await page.evaluate(() => { window.__velorinWidgetVisible = true; });
  const settle = async () => {
    await nextFrames(page);
    if (interval > 0) await page.waitForTimeout(interval + 15);
  };
  return Object.assign(session, {
    async send(packet) {
      await session.emit('velorin://telemetry', packet);
      await settle();
    },
    async sendFast(packet) {
      await session.emit('velorin://telemetry-fast', packet);
      await settle();
    },
    // textContent of each element id.
    texts(ids) {
      return page.evaluate((list) => Object.fromEntries(list.map((id) => {
        const node = document.getElementById(id);
        return [id, node ? node.textContent : null];
      })), ids);
    },
    text(id) {
      return page.evaluate((name) => document.getElementById(name).textContent, id);
    },
    className(id) {
      return page.evaluate((name) => document.getElementById(name).className, id);
    },
    // The text of every cell of every row below a container, one array per row.
    rows(containerId, rowSelector = ':scope > *') {
      return page.evaluate(([id, selector]) => [...document.getElementById(id).querySelectorAll(selector)]
        .map((row) => [...row.children].map((cell) => cell.textContent)), [containerId, rowSelector]);
    },
  });
}
