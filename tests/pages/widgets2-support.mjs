// Shared steps of the fast-stream widget page tests: open a widget as the shell shows it, and build packets
// from the recorded fixtures with a few values changed.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
const recordedFull = JSON.parse(readFileSync(path.join(fixtures, 'packet-full.json'), 'utf8'));
const recordedFast = JSON.parse(readFileSync(path.join(fixtures, 'packet-fast.json'), 'utf8'));

// A full packet: the recorded one with top-level keys, driver keys and telemetry keys replaced.
export function fullPacket({ telemetry = {}, driver = {}, ...top } = {}) {
  const packet = structuredClone(recordedFull);
  Object.assign(packet.telemetry, telemetry);
  if (driver === null) packet.driver = null;
  else Object.assign(packet.driver, driver);
  return Object.assign(packet, top);
}

// A fast packet with its own, always newer, tick count so that the runtime never drops it as late.
let nextTick = 500000;
export function fastPacket({ telemetry = {}, ...top } = {}) {
  const packet = structuredClone(recordedFast);
  nextTick += 1;
  Object.assign(packet.telemetry, { tick_count: nextTick }, telemetry);
  return Object.assign(packet, top);
}

// Opens a widget page as its shown widget window: listeners registered, the shell's visible flag set.
export async function openWidget(harness, page, { storage = {}, visible = true } = {}) {
  const label = page.replace(/\.html$/, '');
  const session = await harness.open(page, { storage, windowLabel: label });
  await session.page.waitForFunction(() => window.__velorinFake.listenerCount('velorin://telemetry-fast') > 0
    && window.__velorinFake.listenerCount('velorin://telemetry') > 0);
  if (visible) await session.page.evaluate(() => { window.__velorinWidgetVisible = true; });
  session.full = (options) => session.emit('velorin://telemetry', fullPacket(options));
  session.fast = (options) => session.emit('velorin://telemetry-fast', fastPacket(options));
  // Packets of another game reach a frame-synced subscriber on the next display frame.
  session.frame = () => session.page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  }));
  session.text = (id) => session.page.evaluate((i) => document.getElementById(i).textContent, id);
  session.texts = (ids) => session.page.evaluate((list) => Object.fromEntries(
    list.map((i) => [i, document.getElementById(i).textContent])), ids);
  session.classes = (id) => session.page.evaluate((i) => [...document.getElementById(i).classList], id);
  session.style = (id, property) => session.page.evaluate(([i, p]) => document.getElementById(i).style[p], [id, property]);
  return session;
}
