// The corner notebook store: note validation and identity, the document limits, merge on import, and that
// every notebook it accepts survives an export and import.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadAssets } from '../support/script-context.mjs';

const { VelorinCornerStore: store } = loadAssets(['corner-notes-store.js']);
const KEY = 'velorin.corner-notes.v1';
const LMU = 'lmu:' + '0123456789abcdef0123456789abcdef01234567';

// A storage of keys; `writes` counts the notebook's own writes.
function memory(initial, others = {}) {
  const values = new Map(Object.entries(others));
  if (initial !== undefined) values.set(KEY, initial);
  return {
    writes: 0,
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem(key, value) {
      if (key === KEY) this.writes += 1;
      values.set(key, String(value));
    },
    removeItem: (key) => values.delete(key),
  };
}

const note = (fields = {}) => ({
  trackId: 5, car: 'Mazda MX-5', track: 'Lime Rock', corner: '1', braking: '', gear: '', line: '', exit: '',
  notes: '', status: 'none', updatedAt: 1000, ...fields,
});
const documentText = (notes, extra = {}) => JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes, ...extra });

// `count` notes whose compact document is exactly `total` characters, the filler drawn from `alphabet`.
function fullNotebook(count, total, alphabet) {
  const notes = Array.from({ length: count }, (_, i) => note({ trackId: 1 + (i % 400), corner: String(i % 999) + 'ABC'[Math.floor(i / 999)] }));
  let room = total - documentText(notes).length;
  for (const entry of notes) {
    const take = Math.min(6000, room);
    entry.notes = Array.from({ length: take }, (_, k) => alphabet[k % alphabet.length]).join('');
    room -= take;
  }
  assert.equal(room, 0);
  const text = documentText(notes);
  assert.equal(text.length, total);
  return text;
}

test('saving normalises the car and turn, keeps key order, and replaces the same note in its place', () => {
  const storage = memory();
  const notebook = store.create(storage);
  const saved = notebook.save({ ...note({ car: '  Mazda   MX-5\tCup ', corner: '5a', extra: 'dropped', pin: null }) });
  assert.deepEqual(Object.keys(saved), ['trackId', 'car', 'track', 'corner', 'braking', 'gear', 'line', 'exit', 'notes', 'status', 'updatedAt']);
  assert.deepEqual([saved.car, saved.corner], ['Mazda MX-5 Cup', '5A']);
  notebook.save(note({ corner: '7' }));
  notebook.save(note({ car: 'mazda mx-5 CUP', corner: '5A', gear: '3rd', pin: [0.25, 1] }));
  assert.deepEqual(notebook.list().map((n) => [n.car, n.corner, n.gear, n.pin]),
    [['mazda mx-5 CUP', '5A', '3rd', [0.25, 1]], ['Mazda MX-5', '7', '', undefined]]);
  assert.equal(notebook.get(note({ car: 'MAZDA MX-5  cup', corner: '5a' })).gear, '3rd');
  assert.equal(notebook.get(note({ trackId: LMU, corner: '5A' })), undefined);
  assert.equal(store.key(note({ car: ' A  b ', corner: '5a' })), '[5,"a b","5A"]');
  assert.notEqual(store.key(note({ trackId: 5 })), store.key(note({ trackId: '5' })));
  assert.equal(storage.getItem(KEY), notebook.export());
  assert.equal(store.KEY, KEY);
  assert.deepEqual({ ...store.limits }, { car: 100, track: 160, corner: 12, braking: 240, gear: 40, line: 600, exit: 600, notes: 6000 });
});

test('a note is refused with the first failing check', () => {
  const turn = 'Choose a car and a valid turn number.';
  const track = 'Invalid track configuration in notebook.';
  const marker = 'Invalid corner marker.';
  const cases = [
    ...['1234', '12AB', 'T5', '', ' 5'].map((corner) => [{ corner }, turn]),
    [{ car: '   ' }, turn],
    [{ corner: '1234567890123' }, 'Invalid or oversized corner field.'],
    [{ gear: 3 }, 'Invalid or oversized gear field.'],
    [{ car: 'x'.repeat(101) }, 'Invalid or oversized car field.'],
    [{ notes: 'x'.repeat(6001), corner: 'bad' }, 'Invalid or oversized notes field.'],
    ...[0, -3, 1.5, '12', LMU.toUpperCase().replace('LMU', 'lmu'), 2 ** 53, null].map((trackId) => [{ trackId }, track]),
    [{ status: 'done' }, 'Invalid practice status.'],
    [{ updatedAt: -1 }, 'Invalid note timestamp.'],
    [{ updatedAt: '5' }, 'Invalid note timestamp.'],
    ...[[1.01, 0.5], [0.5], [0.5, null], '0.5,0.5'].map((pin) => [{ pin }, marker]),
  ];
  const notebook = store.create(memory());
  for (const [fields, message] of cases) {
    assert.throws(() => notebook.save(note(fields)), (error) => error.message === message, JSON.stringify(fields));
  }
  for (const corner of ['0', '007', '999Z', '5a']) assert.ok(notebook.save(note({ corner })), corner);
  assert.ok(notebook.save(note({ trackId: LMU, track: 'x'.repeat(160), braking: null })));
  assert.throws(() => notebook.save(null), /Invalid track configuration/);
});

test('a notebook text is held to its size, format and uniqueness', () => {
  const limit = fullNotebook(1500, 2000000, 'abc');
  assert.equal(store.parse(limit).length, 1500);
  assert.throws(() => store.parse(limit.replace('"notes":"a', '"notes":"aa')), /^Error: Notebook file exceeds 2 MB\.$/);
  const cases = [
    [documentText(Array.from({ length: 1501 }, (_, i) => note({ corner: String(i % 999), trackId: 1 + Math.floor(i / 999) }))), 'Unsupported corner notebook file.'],
    [documentText([], { version: 2 }), 'Unsupported corner notebook file.'],
    [documentText([], { version: '1' }), 'Unsupported corner notebook file.'],
    [documentText([], { format: 'other-notes' }), 'Unsupported corner notebook file.'],
    [JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes: {} }), 'Unsupported corner notebook file.'],
    ['null', 'Unsupported corner notebook file.'],
    [documentText([note({ car: 'Mazda MX-5' }), note({ car: 'mazda  mx-5 ' })]), 'Duplicate corner notes in file.'],
    [documentText([note(), note({ corner: '1000' })]), 'Choose a car and a valid turn number.'],
  ];
  for (const [text, message] of cases) assert.throws(() => store.parse(text), (error) => error.message === message, message);
  let reader = '';
  try { JSON.parse('{"format":'); } catch (error) { reader = error.message; }
  assert.throws(() => store.parse('{"format":'), (error) => error.message === reader);
});

test('import merges behind the stored notes, stored notes win, and a full notebook changes nothing', () => {
  const stored = [note({ corner: '1', gear: 'mine' }), note({ corner: '2' })];
  const storage = memory(documentText(stored));
  const notebook = store.create(storage);
  assert.deepEqual(notebook.import(notebook.export()), { added: 0, kept: 2 });
  const incoming = documentText([note({ corner: '3' }), note({ corner: '1', gear: 'theirs', updatedAt: 9e12 }), note({ corner: '4' })]);
  assert.deepEqual(notebook.import(incoming), { added: 2, kept: 1 });
  assert.deepEqual(notebook.list().map((n) => n.corner + (n.gear ? ':' + n.gear : '')), ['1:mine', '2', '3', '4']);

  const many = Array.from({ length: 1495 }, (_, i) => note({ trackId: 1 + Math.floor(i / 999), corner: String(i % 999) }));
  const fullStorage = memory(documentText(many));
  const before = fullStorage.getItem(KEY);
  const ten = documentText(Array.from({ length: 10 }, (_, i) => note({ trackId: 50, corner: String(i) })));
  assert.throws(() => store.create(fullStorage).import(ten), /^Error: Notebook is full\. Export a backup before removing old notes\.$/);
  assert.throws(() => store.create(fullStorage).import('{"format":"x"}'), /^Error: Unsupported corner notebook file\.$/);
  assert.equal(fullStorage.getItem(KEY), before);
  assert.equal(fullStorage.writes, 0);
});

test('removal, an unreadable stored notebook and a failing storage lose nothing', () => {
  const empty = memory();
  store.create(empty).remove(note());
  assert.equal(empty.getItem(KEY), documentText([]));

  const storage = memory(documentText([note()]));
  const notebook = store.create(storage);
  notebook.remove(note({ corner: '9' }));
  assert.equal(storage.getItem(KEY), documentText([note()]));
  notebook.remove(note({ car: 'MAZDA mx-5' }));
  assert.deepEqual(notebook.list(), []);

  const broken = memory('{"format":"velorin-corner-notes","version":1,"notes":[{"trackId":0}]}');
  const brokenBook = store.create(broken);
  for (const action of [() => brokenBook.list(), () => brokenBook.save(note()), () => brokenBook.remove(note()),
    () => brokenBook.export(), () => brokenBook.import(documentText([]))]) {
    assert.throws(action, /^Error: Invalid track configuration in notebook\.$/);
  }
  assert.equal(broken.writes, 0);

  const refusing = { getItem: () => null, setItem: () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); } };
  assert.throws(() => store.create(refusing).save(note()), /^Error: The quota has been exceeded\.$/);
});

test('the largest accepted notebook, compact or in CJK text, exports indented and imports again whole', () => {
  for (const alphabet of ['abcdefgh', '東京都の角で減速する']) {
    const storage = memory(fullNotebook(1500, 2000000, alphabet));
    const backup = JSON.stringify(JSON.parse(store.create(storage).export()), null, 2);
    assert.ok(backup.length > 2000000, 'the indented backup is longer than the stored text');
    const fresh = store.create(memory());
    assert.deepEqual(fresh.import(backup), { added: 1500, kept: 0 });
    assert.equal(fresh.export(), storage.getItem(KEY));
  }
});

test('typing saved with deferWrite is seen at once and written whole by the next flush or write', () => {
  const storage = memory(documentText([note({ corner: '1' }), note({ corner: '2' })]));
  const notebook = store.create(storage);
  for (const gear of ['3', '3r', '3rd']) notebook.save(note({ corner: '2', gear }), { deferWrite: true });
  notebook.save(note({ corner: '9' }), { deferWrite: true });
  assert.equal(storage.writes, 0);
  assert.equal(notebook.unwritten(), true);
  assert.deepEqual(notebook.list().map((n) => n.corner + n.gear), ['1', '23rd', '9']);
  assert.equal(notebook.get(note({ corner: '2' })).gear, '3rd');
  assert.throws(() => { notebook.list()[0].gear = 'changed'; }, TypeError);
  notebook.flush();
  assert.equal(storage.writes, 1);
  assert.equal(notebook.unwritten(), false);
  assert.equal(storage.getItem(KEY), documentText(notebook.list()));
  assert.equal(notebook.export(), storage.getItem(KEY));

  // A write of any other kind carries the typing with it.
  notebook.save(note({ corner: '1', line: 'late apex' }), { deferWrite: true });
  notebook.remove(note({ corner: '9' }));
  assert.deepEqual(JSON.parse(storage.getItem(KEY)).notes.map((n) => n.corner + n.line), ['1late apex', '2']);
  assert.equal(notebook.unwritten(), false);

  // At exactly the limit, a keystroke that keeps the length is saved again and again; one more character
  // or one more note is refused at the keystroke itself.
  const full = store.create(memory(fullNotebook(1500, 2000000, 'abc')));
  const first = full.list()[0];
  for (const letter of 'xyz') full.save({ ...first, notes: letter + first.notes.slice(1) }, { deferWrite: true });
  for (const fields of [{ gear: first.gear + 'x' }, { corner: '999C' }]) {
    assert.throws(() => full.save({ ...first, ...fields }, { deferWrite: true }), /^Error: Notebook is full\./);
  }
  full.flush();
  assert.equal(full.export().length, 2000000);
});

test('unwritten typing goes on top of another page\'s write; a refused flush shows the stored notebook again', () => {
  const storage = memory(documentText([note({ corner: '1' })]));
  const notebook = store.create(storage);
  notebook.save(note({ corner: '1', gear: 'typed' }), { deferWrite: true });
  storage.setItem(KEY, documentText([note({ corner: '4', gear: 'theirs' }), note({ corner: '1', gear: 'old' })]));
  assert.deepEqual(notebook.list().map((n) => n.corner + n.gear), ['4theirs', '1typed']);
  notebook.flush();
  assert.deepEqual(JSON.parse(storage.getItem(KEY)).notes.map((n) => n.corner + n.gear), ['4theirs', '1typed']);

  // Another page's notebook that leaves no room for the typed note: the rest is written, the flush reports it.
  const many = Array.from({ length: 1500 }, (_, i) => note({ trackId: 1 + Math.floor(i / 999), corner: String(i % 999) }));
  notebook.save(note({ trackId: 77, corner: '1' }), { deferWrite: true });
  storage.setItem(KEY, documentText(many));
  assert.equal(notebook.list().length, 1500);
  assert.throws(() => notebook.flush(), /^Error: Notebook is full\./);
  assert.equal(notebook.unwritten(), false);

  let refuse = true;
  const quota = {
    value: documentText([note({ gear: 'stored' })]),
    getItem(key) { return key === KEY ? this.value : null; },
    setItem(key, value) {
      if (refuse) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      if (key === KEY) this.value = value;
    },
  };
  const refused = store.create(quota);
  refused.save(note({ gear: 'typed' }), { deferWrite: true });
  assert.throws(() => refused.flush(), /^Error: The quota has been exceeded\.$/);
  assert.equal(refused.list()[0].gear, 'stored');
  assert.equal(refused.unwritten(), false);
  refuse = false;
  refused.save(note({ gear: 'again' }), { deferWrite: true });
  refused.flush();
  assert.equal(JSON.parse(quota.value).notes[0].gear, 'again');
});

test('each keystroke\'s typing waits under its own key, and a notebook made after a crash takes it in', () => {
  const TYPING = store.TYPING_KEY;
  const storage = memory(documentText([note({ corner: '1' }), note({ corner: '2' })]));
  const notebook = store.create(storage);
  notebook.save(note({ corner: '2', gear: '3', updatedAt: 2000 }), { deferWrite: true });
  notebook.save(note({ corner: '7', notes: 'new turn', updatedAt: 2001 }), { deferWrite: true });
  assert.equal(storage.writes, 0);
  assert.deepEqual(store.parse(storage.getItem(TYPING)).map((n) => n.corner + n.gear + n.notes), ['23', '7new turn']);
  notebook.flush();
  assert.equal(storage.getItem(TYPING), null);

  // The program ended before the notebook was written: the typed notes newer than the stored ones go in,
  // in their place or after the others, and the typing key goes.
  const typing = documentText([note({ corner: '2', gear: 'typed', updatedAt: 3000 }), note({ corner: '1', gear: 'older',
    updatedAt: 500 }), note({ corner: '8', updatedAt: 3000 })]);
  const crashed = memory(documentText([note({ corner: '1' }), note({ corner: '2' })]), { [TYPING]: typing });
  assert.deepEqual(store.create(crashed).list().map((n) => n.corner + n.gear), ['1', '2typed', '8']);
  assert.equal(crashed.writes, 1);
  assert.equal(crashed.getItem(TYPING), null);

  // Nothing newer: nothing written, the copy goes. An unreadable copy, or an unreadable notebook, stays.
  const stale = memory(documentText([note({ gear: 'kept', updatedAt: 5000 })]), { [TYPING]: documentText([note()]) });
  assert.equal(store.create(stale).list()[0].gear, 'kept');
  assert.deepEqual([stale.writes, stale.getItem(TYPING)], [0, null]);
  for (const [notebookText, typingText] of [[documentText([note()]), '{"format":'], ['not json', documentText([note()])]]) {
    const left = memory(notebookText, { [TYPING]: typingText });
    store.create(left);
    assert.deepEqual([left.writes, left.getItem(KEY), left.getItem(TYPING)], [0, notebookText, typingText]);
  }
});

// Clearing a turn writes the notebook without it and then removes the typing copy. A crash may keep
// either write without the other (web storage and the core's copy each keep some writes): the typing
// copy brings back no cleared note in any of them, and only a crash before both writes keeps the turn.
test('a cleared turn never comes back from the typing copy, whichever of the two writes a crash kept', () => {
  const TYPING = store.TYPING_KEY;
  const storage = memory(documentText([note({ corner: '5', braking: 'brake at 120' })]));
  const notebook = store.create(storage);
  notebook.save(note({ corner: '5', braking: 'brake at 100', updatedAt: 2000 }), { deferWrite: true });
  notebook.save(note({ corner: '7', braking: 'new turn', updatedAt: 2001 }), { deferWrite: true });
  const before = { notebook: storage.getItem(KEY), typing: storage.getItem(TYPING) };
  notebook.remove(note({ corner: '5' }));
  const after = { notebook: storage.getItem(KEY), typing: storage.getItem(TYPING) };
  assert.equal(after.typing, null);

  const turns = (state) => store.create(memory(state.notebook, state.typing === null ? {} : { [TYPING]: state.typing }))
    .list().map((n) => n.corner + ' ' + n.braking);
  const cases = [
    ['a crash before both writes keeps the turn as typed', before.notebook, before.typing, ['5 brake at 100', '7 new turn']],
    ['only the notebook written', after.notebook, before.typing, ['7 new turn']],
    ['only the typing copy removed: the notebook as last written', before.notebook, null, ['5 brake at 120']],
    ['both written', after.notebook, null, ['7 new turn']],
  ];
  for (const [name, notebookText, typingText, expected] of cases) {
    assert.deepEqual(turns({ notebook: notebookText, typing: typingText }), expected, name);
  }
});
