// The page-side imports over random input (lap files, .ibt recordings, notebook backups): whatever the
// file holds, each is read or refused with one of its own texts (or, for text that is not JSON, the JSON
// reader's), never with an error from inside the reader. Seeded and bounded, so a failure repeats.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadAssets } from '../support/script-context.mjs';
import { writeIbt, drivingLaps, HEADER_OFFSETS } from '../../../tools/ibt_writer/ibt-writer.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const { VelorinLapFile: lapFile, VelorinIBT: ibt, VelorinCornerStore: store } =
  loadAssets(['lap-file.js', 'ibt-reader.js', 'corner-notes-store.js']);

// mulberry32: a small seeded generator.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = (next, list) => list[Math.floor(next() * list.length)];

// A value of any JSON type, the awkward ones more often than chance would give them.
function anyValue(next) {
  return pick(next, [
    () => null, () => true, () => 0, () => -1, () => 1e308, () => -1e-308, () => 0.5, () => 2 ** 53, () => '',
    () => 'x'.repeat(Math.floor(next() * 300)), () => '\ud800', () => 'lmu:' + 'a'.repeat(40), () => [], () => ({}),
    () => [anyValue(next)], () => ({ [pick(next, ['format', 'notes', 'samples', 'a'])]: anyValue(next) }),
  ])();
}

// Replaces, removes or adds one value somewhere in a copy of the document.
function mutateValue(next, document) {
  const copy = structuredClone(document);
  let node = copy;
  for (let depth = 0; depth < 6; depth += 1) {
    const keys = node && typeof node === 'object' ? Object.keys(node) : [];
    if (!keys.length) break;
    const key = pick(next, keys);
    const child = node[key];
    if (next() < 0.35 || !child || typeof child !== 'object') {
      const roll = next();
      if (roll < 0.15 && !Array.isArray(node)) delete node[key];
      else if (roll < 0.25 && Array.isArray(node)) node.splice(Number(key), 1);
      else node[key] = anyValue(next);
      return copy;
    }
    node = child;
  }
  return anyValue(next);
}

// Cuts, repeats or damages the text, or nests it deep.
function mutateText(next, text) {
  const at = Math.floor(next() * (text.length + 1));
  return pick(next, [
    () => text.slice(0, at),
    () => text.slice(0, at) + pick(next, ['{', '}', '[', ']', '"', ',', ':', '\\', '\u0000', '1e999']) + text.slice(at),
    () => text.slice(0, at) + text.slice(at + 1 + Math.floor(next() * 20)),
    () => '['.repeat(20000) + text + ']'.repeat(20000),
    () => text.slice(0, at) + '['.repeat(5000) + ']'.repeat(5000) + text.slice(at),
  ])();
}

function inputs(seed, document, count) {
  const next = random(seed);
  const texts = [];
  for (let i = 0; i < count; i += 1) {
    let value = document;
    for (let changes = 1 + Math.floor(next() * 3); changes > 0; changes -= 1) value = mutateValue(next, value);
    let text = JSON.stringify(value) ?? 'undefined';
    if (next() < 0.3) text = mutateText(next, text);
    texts.push(text);
  }
  return texts;
}

// The refusal is one of `texts` or matches one of `patterns`; text that is not JSON may be refused with
// the JSON reader's own message.
function assertOwnRefusal(error, text, texts, patterns, label) {
  let jsonMessage = null;
  try {
    JSON.parse(text);
  } catch (parseError) {
    jsonMessage = parseError.message;
  }
  const message = error && error.message;
  const own = error instanceof Error && (error.constructor === Error || error.constructor === SyntaxError) &&
    (texts.includes(message) || patterns.some((pattern) => pattern.test(message)) || message === jsonMessage);
  assert.ok(own, `${label}: ${error && error.stack ? error.stack : String(error)}\ninput: ${text.slice(0, 300)}`);
}

const LAP_REFUSALS = [
  'Lap file is too large (12 MB maximum).', 'This is not a supported Velorin lap file.', 'Invalid lap channels.',
  'The lap is missing its track identity.', 'The lap must contain 2\u201324,000 samples.',
  'Lap timing and distance channels are required.', 'Invalid sample dimensions.',
  'Samples must advance in lap time and distance.', 'Invalid lap duration.',
];
const MEASUREMENT = /^Invalid [a-z_]+ measurement\.$/;

test('a lap file is read or refused with a lap file text, whatever it holds', () => {
  const lap = JSON.parse(readFileSync(`${repoRoot}/tests/pages/fixtures/laps/iracing-lap.velorin-lap.json`, 'utf8'));
  let read = 0;
  for (const [i, text] of inputs(53, lap, 600).entries()) {
    try {
      lapFile.parse(text);
      read += 1;
    } catch (error) {
      assertOwnRefusal(error, text, LAP_REFUSALS, [MEASUREMENT], `lap input ${i}`);
    }
  }
  assert.ok(read > 0, 'some changed laps still read');
});

test('a notebook backup is merged or refused with a notebook text, whatever it holds', () => {
  const note = (corner, fields = {}) => ({
    trackId: 5, car: 'Mazda MX-5', track: 'Lime Rock', corner, braking: '100 board', gear: '3', line: '', exit: '',
    notes: 'late apex', status: 'practice', updatedAt: 1000, pin: [0.5, 0.25], ...fields,
  });
  const backup = { format: 'velorin-corner-notes', version: 1,
    notes: [note('1'), note('5A', { trackId: 'lmu:' + '0'.repeat(40) }), note('12', { pin: undefined })] };
  const texts = [
    'Notebook file exceeds 2 MB.', 'Unsupported corner notebook file.', 'Duplicate corner notes in file.',
    'Invalid track configuration in notebook.', 'Choose a car and a valid turn number.', 'Invalid practice status.',
    'Invalid note timestamp.', 'Invalid corner marker.', 'Notebook is full. Export a backup before removing old notes.',
  ];
  const values = new Map();
  const storage = { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => values.set(key, String(value)) };
  let merged = 0;
  for (const [i, text] of inputs(69, backup, 600).entries()) {
    values.clear();
    try {
      const counts = store.create(storage).import(text);
      assert.ok(Number.isInteger(counts.added) && Number.isInteger(counts.kept), `backup input ${i}`);
      merged += 1;
    } catch (error) {
      assertOwnRefusal(error, text, texts, [/^Invalid or oversized [a-z]+ field\.$/], `backup input ${i}`);
    }
  }
  assert.ok(merged > 0, 'some changed backups still merge');
});

test('an .ibt recording is read or refused with a reader text, whatever its bytes', async () => {
  const good = writeIbt({ ticks: 60, records: 60 * 11, value: drivingLaps({ ticks: 60, lapSeconds: 5 }) });
  const texts = [
    'Choose a completed .ibt file smaller than 1 GB.', 'The telemetry file is truncated or has invalid offsets.',
    'Unsupported iRacing telemetry format.', 'Invalid or unfinished .ibt header. Finish the session before importing.',
    'The .ibt recording is incomplete. Finish recording, then import it again.',
    'Track identity is missing from the recording.', 'Invalid telemetry channel header.', 'Duplicate telemetry channel.',
    'Recording exceeds the analysis limit. Use a shorter .ibt recording.', 'No usable recorded laps were found.',
    ...LAP_REFUSALS,
  ];
  const next = random(48);
  const fields = Object.values(HEADER_OFFSETS);
  const extremes = [0, 1, -1, 143, 144, 0x7fffffff, -0x80000000, good.length, good.length + 1];
  let read = 0;
  for (let i = 0; i < 150; i += 1) {
    let bytes = good.slice();
    const view = new DataView(bytes.buffer);
    for (let changes = 1 + Math.floor(next() * 4); changes > 0; changes -= 1) {
      const roll = next();
      if (roll < 0.35) view.setInt32(pick(next, fields), pick(next, extremes), true);
      else if (roll < 0.5) view.setInt32(pick(next, fields), Math.floor(next() * 2 ** 32) | 0, true);
      else if (roll < 0.85) bytes[Math.floor(next() * bytes.length)] = Math.floor(next() * 256);
      else bytes = bytes.slice(0, Math.floor(next() * bytes.length));
    }
    try {
      const laps = await ibt.read(new Blob([bytes]));
      assert.ok(Array.isArray(laps) && typeof laps.notice === 'string', `ibt input ${i}`);
      for (const lap of laps) lapFile.validate(lap);
      read += 1;
    } catch (error) {
      assertOwnRefusal(error, '', texts, [MEASUREMENT], `ibt input ${i}`);
    }
  }
  assert.ok(read > 0, 'some damaged recordings still read');
});
