// Helpers for widget page tests: open a widget page as a shown widget window, feed it telemetry packets the
// way the core sends them, and read what it draws.
//
//   const widget = await openWidget(harness, 'overlay-gear.html');
//   await widget.send(packet);                 // emit and wait for the page to draw (send, sendFast)
//   await widget.full({ telemetry: { gear: 3 } });   // emit a changed recorded packet (full, fast)
//   await widget.text('gear');
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

const fixtures = path.join(repoRoot, 'tests/pages/fixtures');

export function loadPacket(name) {
  return JSON.parse(readFileSync(path.join(fixtures, name), 'utf8'));
}

const recordedFull = loadPacket('packet-full.json');
const recordedFast = loadPacket('packet-fast.json');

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

// The recorded full packet with top-level keys, driver keys and telemetry keys replaced; driver null drops it.
export function recordedFullPacket({ telemetry = {}, driver = {}, ...top } = {}) {
  const packet = structuredClone(recordedFull);
  Object.assign(packet.telemetry, telemetry);
  if (driver === null) packet.driver = null;
  else Object.assign(packet.driver, driver);
  return Object.assign(packet, top);
}

// The recorded fast packet with its own, always newer, tick count so that the runtime never drops it as late.
let nextTick = 500000;
export function recordedFastPacket({ telemetry = {}, ...top } = {}) {
  const packet = structuredClone(recordedFast);
  nextTick += 1;
  Object.assign(packet.telemetry, { tick_count: nextTick }, telemetry);
  return Object.assign(packet, top);
}

const nextFrames = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
}));

// What the core answers a widget window besides the snapshot reads, which the fake bridge answers from
// the packets a test sent.
const widgetAnswers = { write_client_log: null, start_widget_drag: null };

// Opens a widget page as a shown widget (or, with visible false, as a hidden one). `interval` is the page's
// least time between two draws: each send waits it out afterwards, so the next packet is never dropped by
// the page's own throttle.
export async function openWidget(harness, pagePath, {
  interval = 0, storage = {}, label, visible = true, viewport = { width: 520, height: 420 }, responses = {},
} = {}) {
  const windowLabel = label || pagePath.replace(/\.html$/, '');
  const session = await harness.open(pagePath, { windowLabel, storage, viewport, responses: { ...widgetAnswers, ...responses } });
  const { page } = session;
  await page.waitForFunction(() => window.__velorinFake.listenerCount('velorin://telemetry') > 0
    && window.__velorinFake.listenerCount('velorin://telemetry-fast') > 0);
  if (visible) await page.evaluate(() => { window.__velorinWidgetVisible = true; });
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
    // Emit a changed recorded packet without waiting for a draw.
    full: (options) => session.emit('velorin://telemetry', recordedFullPacket(options)),
    fast: (options) => session.emit('velorin://telemetry-fast', recordedFastPacket(options)),
    // Packets of another game reach a frame-synced subscriber on the next display frame.
    frame: () => nextFrames(page),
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
    classes(id) {
      return page.evaluate((name) => [...document.getElementById(name).classList], id);
    },
    style(id, property) {
      return page.evaluate(([name, key]) => document.getElementById(name).style[key], [id, property]);
    },
    // The text of every cell of every row below a container, one array per row.
    rows(containerId, rowSelector = ':scope > *') {
      return page.evaluate(([id, selector]) => [...document.getElementById(id).querySelectorAll(selector)]
        .map((row) => [...row.children].map((cell) => cell.textContent)), [containerId, rowSelector]);
    },
  });
}
