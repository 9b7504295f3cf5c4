// The "Corner Notes" view in the main window: choosing a layout and car, the turn buttons and pins, the
// editor saved on every keystroke, added turns and custom markers, the unsaved draft and its leave check,
// backup export and import, and the search boxes' keys and accessibility states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { holdAnswers, openMain } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const NOTES_KEY = 'velorin.corner-notes.v1';
const ARTWORK = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 500"><rect width="1000" height="500" fill="#345"/></svg>';
const TURNS = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 500"><text x="100" y="100">1</text><text x="500" y="300">5</text></svg>';
const owned = (fields = {}) => JSON.stringify({ cars: ['Mazda MX-5 Cup', 'BMW M4 GT3'], tracks: ['Summit Point'], syncedAt: Date.now() - 86400000, ...fields });
const note = (fields) => ({
  trackId: 8, car: 'Mazda MX-5 Cup', track: 'Summit Jefferson', corner: '1', braking: '', gear: '', line: '', exit: '',
  notes: '', status: 'none', updatedAt: 1700000000000, ...fields,
});
const notebookText = (notes) => JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes });

async function openNotes(options = {}) {
  const { storage = {}, responses = {}, ...rest } = options;
  const session = await openMain(harness, {
    ...rest,
    storage: { 'velorin.ownedContent': owned(), ...storage },
    responses: { get_track_layout: { trackId: 8, layers: [{ name: 'active', svg: ARTWORK }, { name: 'turns', svg: TURNS }] }, ...responses },
  });
  await session.page.click('.nav .tab[data-view="corners"]');
  return session;
}

// Picks from a search box as a user does: type, then Enter on the first match.
async function pick(page, id, query) {
  await page.fill(`#${id}-search`, query);
  await page.press(`#${id}-search`, 'Enter');
}

async function chooseSummitAndMazda(page) {
  await pick(page, 'cn-track', 'summit jefferson');
  await pick(page, 'cn-car', 'mazda');
  await page.waitForFunction(() => document.querySelectorAll('#cn-map .cn-pin').length > 0);
}

const turnButtons = (page) => page.evaluate(() => [...document.querySelectorAll('#cn-turns button')].map((b) =>
  [b.textContent, b.getAttribute('aria-label'), b.dataset.status, b.getAttribute('aria-pressed'), b.disabled]));
const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) || 'null'), NOTES_KEY);
const text = (page, id) => page.evaluate((elementId) => document.getElementById(elementId).textContent, id);

test('choosing a layout and car shows the official pins; typing saves the turn at once', async () => {
  const session = await openNotes({ storage: { [NOTES_KEY]: notebookText([note({ corner: '14', car: 'BMW M4 GT3', status: 'practice' })]) } });
  const { page } = session;
  assert.equal(await text(page, 'cn-map-status'), 'Select a layout to load its game-provided map.');
  await chooseSummitAndMazda(page);
  assert.equal(await text(page, 'cn-map-title'), 'Summit Jefferson');
  assert.equal(await text(page, 'cn-map-status'), 'Select a turn on the map or from the buttons below.');
  assert.deepEqual(await turnButtons(page), [['T1', 'Turn 1', 'none', 'false', false], ['T5', 'Turn 5', 'none', 'false', false]]);
  assert.equal(await page.evaluate(() => document.getElementById('cn-map').style.aspectRatio), '1000 / 500');
  assert.equal(await page.evaluate(() => document.querySelector('#cn-map img').alt), 'Game-provided track layout');

  await page.click('#cn-map .cn-pin[data-corner="5"]');
  assert.equal(await text(page, 'cn-title'), 'Turn 5');
  assert.equal(await text(page, 'cn-context'), 'Mazda MX-5 Cup');
  assert.equal(await text(page, 'cn-saved'), 'Your notes save as you type.');
  await page.type('#cn-braking', '<b>150</b>');
  await page.selectOption('#cn-status', 'practice');
  const [saved] = (await stored(page)).notes.filter((n) => n.corner === '5');
  assert.deepEqual([saved.trackId, saved.car, saved.track, saved.braking, saved.status], [8, 'Mazda MX-5 Cup', 'Summit Jefferson', '<b>150</b>', 'practice']);
  assert.equal(await text(page, 'cn-saved'), 'Saved on this PC');
  assert.deepEqual((await turnButtons(page))[1], ['T5', 'Turn 5 · saved note · needs practice', 'practice', 'true', false]);

  // The other car has its own turns: its note for 14 shows a button without a pin, and 5 has no note.
  await pick(page, 'cn-car', 'bmw');
  assert.deepEqual((await turnButtons(page)).map((b) => b[0]), ['T1', 'T5', 'T14']);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#cn-map .cn-pin')].map((p) => p.textContent)), ['1', '5']);
  assert.equal(await page.evaluate(() => document.getElementById('cn-edit').hidden), true);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('added turns and custom markers belong to the car; clearing removes them', async () => {
  const session = await openNotes();
  const { page } = session;
  await page.click('.cn-manual summary');
  await page.fill('#cn-number', '5');
  await page.click('#cn-add');
  assert.equal(await text(page, 'cn-message'), 'Choose a track layout and a car first.');
  await chooseSummitAndMazda(page);
  for (const bad of ['1000', 'A5']) {
    await page.fill('#cn-number', bad);
    await page.click('#cn-add');
    assert.equal(await text(page, 'cn-message'), 'Enter a turn number such as 5 or 5A.');
  }
  await page.fill('#cn-number', ' 5a ');
  await page.click('#cn-add');
  assert.equal(await page.inputValue('#cn-number'), '');
  assert.deepEqual((await stored(page)).notes.map((n) => [n.corner, n.braking, n.status]), [['5A', '', 'none']]);
  assert.deepEqual((await turnButtons(page)).map((b) => b[0]), ['T1', 'T5', 'T5A']);

  // Place a marker for 5: a click on a pin places nothing, a click on the map does; Escape cancels.
  await page.click('#cn-turns button[data-corner="5"]');
  await page.click('#cn-place');
  assert.equal(await text(page, 'cn-map-status'), 'Click the map where this turn number belongs. Press Escape to cancel.');
  // A pin takes the click (it selects its turn, which ends placement); nothing is placed.
  await page.click('#cn-map .cn-pin[data-corner="1"]');
  assert.equal((await stored(page)).notes.length, 1);
  assert.equal(await text(page, 'cn-title'), 'Turn 1');
  await page.click('#cn-turns button[data-corner="5"]');
  await page.click('#cn-place');
  const box = await page.locator('#cn-map').boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height * 0.5);
  assert.equal(await text(page, 'cn-map-status'), 'Custom marker saved for this car and layout.');
  const pin = (await stored(page)).notes.find((n) => n.corner === '5').pin;
  assert.ok(Math.abs(pin[0] - 0.75) < 0.01 && Math.abs(pin[1] - 0.5) < 0.01, String(pin));
  await page.click('#cn-place');
  await page.keyboard.press('Escape');
  assert.equal(await text(page, 'cn-map-status'), 'Marker placement cancelled.');

  // Another car sees the official pin of 5, not this car's marker.
  const left = () => page.evaluate(() => document.querySelector('#cn-map .cn-pin[data-corner="5"]').style.left);
  assert.ok(Math.abs(parseFloat(await left()) - 75) < 1);
  await pick(page, 'cn-car', 'bmw');
  assert.ok(Math.abs(parseFloat(await left()) - 50.84) < 0.01);

  await pick(page, 'cn-car', 'mazda');
  await page.click('#cn-turns button[data-corner="5"]');
  page.once('dialog', (dialog) => {
    assert.equal(dialog.message(), 'Clear notes and any custom marker for turn 5 in this car and layout?');
    dialog.accept();
  });
  await page.click('#cn-delete');
  assert.deepEqual((await stored(page)).notes.map((n) => n.corner), ['5A']);
  assert.ok(Math.abs(parseFloat(await left()) - 50.84) < 0.01);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('a failed save keeps the draft: the leave check holds the selection, and export carries the draft', async () => {
  const full = Array.from({ length: 1500 }, (_, i) => note({ trackId: 100 + Math.floor(i / 100), track: 'Filler', corner: String(i % 100) }));
  const session = await openNotes({ storage: { [NOTES_KEY]: notebookText(full) } });
  const { page } = session;
  await chooseSummitAndMazda(page);
  await page.click('#cn-turns button[data-corner="1"]');
  await page.type('#cn-gear', '3rd');
  const fullMessage = 'Notebook is full. Export a backup before removing old notes.';
  assert.equal(await text(page, 'cn-saved'), 'Not saved — ' + fullMessage);
  assert.equal(await text(page, 'cn-message'), 'Your edits are still shown here. Export a draft before closing or try saving again. ' + fullMessage);
  assert.equal(await page.evaluate(() => document.getElementById('cn-message').classList.contains('error')), true);

  // Selecting another turn or layout is refused and the pickers return to the current choice.
  await page.click('#cn-turns button[data-corner="5"]');
  assert.equal(await text(page, 'cn-title'), 'Turn 1');
  await pick(page, 'cn-track', 'summit raceway');
  assert.equal(await page.inputValue('#cn-track-search'), 'Summit Jefferson · #8');
  assert.equal(await page.inputValue('#cn-track'), '8');
  assert.equal(await page.inputValue('#cn-gear'), '3rd');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#cn-export')]);
  assert.match(download.suggestedFilename(), /^Velorin-Corner-Notes-\d{4}-\d{2}-\d{2}\.json$/);
  assert.equal(download.suggestedFilename().slice(21, 31), new Date().toISOString().slice(0, 10));
  const backup = JSON.parse(await new Promise((resolve, reject) => {
    download.createReadStream().then((stream) => {
      const parts = [];
      stream.on('data', (chunk) => parts.push(chunk));
      stream.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
      stream.on('error', reject);
    }, reject);
  }));
  assert.equal(backup.notes.length, 1501);
  assert.deepEqual([backup.notes[1500].trackId, backup.notes[1500].corner, backup.notes[1500].gear, backup.notes[1500].track], [8, '1', '3rd', 'Summit Jefferson']);
  assert.equal(await text(page, 'cn-message'), 'Backup includes the unsaved draft. Local saving still needs attention.');

  // Room again: the next keystroke saves, and the selection can move on.
  await page.evaluate(([key, text]) => localStorage.setItem(key, text), [NOTES_KEY, notebookText(full.slice(1))]);
  await page.type('#cn-gear', '!');
  assert.equal(await text(page, 'cn-saved'), 'Saved on this PC');
  await page.click('#cn-turns button[data-corner="5"]');
  assert.equal(await text(page, 'cn-title'), 'Turn 5');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('import merges a backup chosen in the file chooser; a broken file changes nothing', async () => {
  const mine = [note({ corner: '1', gear: 'mine' })];
  const session = await openNotes({ storage: { [NOTES_KEY]: notebookText(mine) } });
  const { page } = session;
  const importFile = async (name, body) => {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#cn-import')]);
    await chooser.setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(body) });
    await page.waitForFunction(() => /^(Imported|Import failed)/.test(document.getElementById('cn-message').textContent));
    const message = await text(page, 'cn-message');
    await page.evaluate(() => { document.getElementById('cn-message').textContent = ''; });
    return message;
  };
  const reader = await page.evaluate(() => {
    try { JSON.parse('{"format": "velorin-corner-notes", '); } catch (error) { return error.message; }
    return '';
  });
  assert.equal(await importFile('broken.json', '{"format": "velorin-corner-notes", '), 'Import failed; existing notes were kept. ' + reader);
  assert.equal(await importFile('other.json', '{"format":"other","version":1,"notes":[]}'), 'Import failed; existing notes were kept. Unsupported corner notebook file.');
  assert.deepEqual((await stored(page)).notes, mine);

  const theirs = JSON.stringify({ format: 'velorin-corner-notes', version: 1, notes: [note({ corner: '1', gear: 'theirs' }),
    note({ trackId: 999001, track: 'Nürburgring Nordschleife', corner: '3' })] }, null, 2);
  assert.equal(await importFile('backup.json', theirs), 'Imported 1 notes. Kept 1 existing notes unchanged.');
  assert.deepEqual((await stored(page)).notes.map((n) => [n.trackId, n.corner, n.gear]), [[8, '1', 'mine'], [999001, '3', '']]);
  // The imported configuration is offered under the note's name.
  await page.waitForFunction(() => [...document.getElementById('cn-track').options].some((o) => o.value === '999001'));
  await page.fill('#cn-track-search', 'nurburgring 999001');
  assert.equal(await text(page, 'cn-track-list'), 'Nürburgring Nordschleife · #999001');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('search boxes: loose matching, keys, and the combo box states', async () => {
  const session = await openNotes({ storage: { [NOTES_KEY]: notebookText([note({ trackId: 999002, track: 'Circuit de Spa-Francorchamps 2024' })]) } });
  const { page } = session;
  const state = () => page.evaluate(() => {
    const input = document.getElementById('cn-track-search');
    const list = document.getElementById('cn-track-list');
    return {
      expanded: input.getAttribute('aria-expanded'), active: input.getAttribute('aria-activedescendant'),
      shown: !list.hidden, value: input.value, status: document.getElementById('cn-track-matches').textContent,
      highlighted: [...list.querySelectorAll('.highlighted')].map((e) => e.id),
      entries: list.children.length, carOpen: !document.getElementById('cn-car-list').hidden,
    };
  });
  assert.equal(await page.getAttribute('#cn-track-search', 'role'), 'combobox');
  assert.equal(await page.getAttribute('#cn-track-list', 'role'), 'listbox');
  const listed = () => page.evaluate(() => [...document.querySelectorAll('#cn-track-list li')].map((e) => e.textContent));
  await page.fill('#cn-track-search', 'spa 24');
  const spa = await listed();
  assert.ok(spa.includes('Circuit de Spa-Francorchamps 2024 · #999002') && spa.every((t) => /spa/i.test(t) && /24/.test(t)), String(spa));
  await page.fill('#cn-track-search', ' 24   SPA ');
  assert.deepEqual(await listed(), spa);
  for (const query of ['francorchamps-2024', 'FRANCORCHAMPS #999002']) {
    await page.fill('#cn-track-search', query);
    assert.deepEqual(await listed(), ['Circuit de Spa-Francorchamps 2024 · #999002'], query);
  }
  await page.fill('#cn-track-search', 'zzqx');
  assert.deepEqual([await text(page, 'cn-track-list'), (await state()).status, (await state()).active],
    ['No matches', 'No matches. Try another search.', null]);
  await page.fill('#cn-track-search', '');
  const all = (await state()).entries;
  assert.ok(all > 400);
  await page.press('#cn-track-search', 'Escape');
  assert.deepEqual(await state(), { expanded: 'false', active: null, shown: false, value: '', status: '', highlighted: ['cn-track-option-0'], entries: all, carOpen: false });

  // Arrow down on a closed box opens it at the first entry; further presses move and stop at the last match.
  await page.fill('#cn-track-search', 'summit');
  await page.press('#cn-track-search', 'Escape');
  await page.press('#cn-track-search', 'Enter');
  assert.equal(await page.inputValue('#cn-track'), '');
  await page.press('#cn-track-search', 'ArrowDown');
  let now = await state();
  assert.deepEqual([now.expanded, now.active, now.highlighted], ['true', 'cn-track-option-0', ['cn-track-option-0']]);
  await page.fill('#cn-track-search', 'summit');
  const matches = (await state()).entries;
  for (let i = 0; i < matches + 2; i += 1) await page.press('#cn-track-search', 'ArrowDown');
  now = await state();
  assert.equal(now.active, `cn-track-option-${matches - 1}`);
  await page.press('#cn-track-search', 'ArrowUp');
  assert.equal((await state()).active, `cn-track-option-${matches - 2}`);
  await page.press('#cn-track-search', 'Enter');
  now = await state();
  assert.equal(now.expanded, 'false');
  assert.match(now.value, /^Summit .* · #\d+$/);
  const chosen = now.value;

  // Escape keeps the choice; opening the car box closes the track box; a mouse choice lands.
  await page.fill('#cn-track-search', 'spa');
  await page.press('#cn-track-search', 'Escape');
  assert.equal((await state()).value, chosen);
  await page.click('#cn-track-toggle');
  assert.equal((await state()).shown, true);
  await page.click('#cn-car-search');
  assert.deepEqual([(await state()).shown, (await state()).carOpen], [false, true]);
  assert.equal(await page.getAttribute('#cn-car-option-0', 'aria-selected'), 'false');
  await page.click('#cn-car-option-1');
  assert.equal(await page.inputValue('#cn-car-search'), 'Mazda MX-5 Cup');
  await page.click('#cn-car-toggle');
  assert.equal(await page.getAttribute('#cn-car-option-1', 'aria-selected'), 'true');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('typing reaches storage when it pauses; a write that storage refuses keeps the draft', async () => {
  const session = await openNotes();
  const { page } = session;
  await chooseSummitAndMazda(page);
  await page.click('#cn-turns button[data-corner="1"]');
  await page.type('#cn-notes', 'Brake late');
  assert.equal(await text(page, 'cn-saved'), 'Saved on this PC');
  await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key) || '{"notes":[{}]}').notes[0].notes === 'Brake late', NOTES_KEY);

  await page.evaluate(() => {
    window.realSetItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
  });
  await page.type('#cn-notes', '!');
  await page.waitForFunction(() => document.getElementById('cn-saved').textContent.startsWith('Not saved'));
  assert.equal(await text(page, 'cn-saved'), 'Not saved — The quota has been exceeded.');
  assert.equal(await page.inputValue('#cn-notes'), 'Brake late!');
  await page.click('#cn-turns button[data-corner="5"]');
  assert.equal(await text(page, 'cn-title'), 'Turn 1');

  // Storage takes it again: the leave check writes the draft before the turn changes.
  await page.evaluate(() => { Storage.prototype.setItem = window.realSetItem; });
  await page.click('#cn-turns button[data-corner="5"]');
  assert.equal(await text(page, 'cn-title'), 'Turn 5');
  assert.equal((await stored(page)).notes[0].notes, 'Brake late!');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('map failures say why and offer Retry map; zoom and Fit map size the map to its viewport', async () => {
  const layout = (layers) => ({ trackId: 8, layers });
  const session = await openNotes({ responses: { get_track_layout: { __sequence: [
    { __reject: 'Track layout download failed' },
    layout([{ name: 'active', svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 0 500"/>' }]),
    layout([{ name: 'active', svg: ARTWORK }, { name: 'background', svg: 'not an image' }]),
    layout([{ name: 'active', svg: '<svg xmlns="http://www.w3.org/2000/svg"><rect width="5" height="5"/></svg>' }]),
  ] } } });
  const { page } = session;
  const mapShows = (status) => page.waitForFunction((wanted) =>
    document.getElementById('cn-map-status').textContent === wanted, status);
  const retryShown = () => page.evaluate(() => !document.getElementById('cn-retry').hidden);
  await pick(page, 'cn-track', 'summit jefferson');
  await pick(page, 'cn-car', 'mazda');
  await mapShows('Map unavailable: Track layout download failed. Saved notes remain available below.');
  assert.deepEqual([await retryShown(), await page.evaluate(() => document.getElementById('cn-map').hidden)], [true, true]);
  const cases = [
    ['a view box without width', 'Map unavailable: Invalid map dimensions.. Saved notes remain available below.', true],
    ['a layer that cannot be displayed', 'Some track artwork could not be displayed. Your notes remain available.', true],
    ['no view box and no turns layer',
      'This map has no readable turn numbers. Add a turn below to write notes and place a marker.', false],
  ];
  for (const [what, status, retry] of cases) {
    await page.click('#cn-retry');
    await mapShows(status);
    assert.equal(await retryShown(), retry, what);
  }
  assert.equal(await page.evaluate(() => document.getElementById('cn-map').style.aspectRatio), '1920 / 1080');
  assert.equal((await session.invokesOf('get_track_layout')).length, 4);

  // The map's width is the viewport's fit (its width, or its height times the map's ratio) times the zoom.
  const zoom = () => page.evaluate(() => {
    const viewport = document.getElementById('cn-map-viewport');
    const fit = Math.min(viewport.clientWidth, viewport.clientHeight * 1920 / 1080);
    return [parseFloat(document.getElementById('cn-map').style.width) / fit, document.getElementById('cn-zoom-value').textContent,
      document.getElementById('cn-zoom').getAttribute('aria-valuetext'), viewport.scrollLeft, viewport.scrollTop];
  });
  const near = ([ratio, ...rest], expected) => [Math.round(ratio * 100) / 100, ...rest].join() === expected.join();
  await page.evaluate(() => {
    const slider = document.getElementById('cn-zoom');
    slider.value = '250';
    slider.dispatchEvent(new Event('input'));
    document.getElementById('cn-map-viewport').scrollTo(300, 200);
  });
  const zoomed = await zoom();
  assert.ok(near([zoomed[0], zoomed[1], zoomed[2]], [2.5, '250%', '250%']) && zoomed[3] > 0 && zoomed[4] > 0, String(zoomed));
  // A smaller window keeps the zoom of the new fit.
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction(() => {
    const viewport = document.getElementById('cn-map-viewport');
    const fit = Math.min(viewport.clientWidth, viewport.clientHeight * 1920 / 1080);
    return Math.abs(parseFloat(document.getElementById('cn-map').style.width) - 2.5 * fit) < 1;
  });
  await page.click('#cn-fit');
  const fitted = await zoom();
  assert.ok(near(fitted, [1, '100%', '100%', 0, 0]), String(fitted));
  assert.equal(await page.inputValue('#cn-zoom'), '100');
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('a notebook changed by another page is read again; one left unreadable keeps the last notes and says why', async () => {
  const session = await openNotes({ storage: { [NOTES_KEY]: notebookText([note({ corner: '5', braking: 'mine' })]) } });
  const { page } = session;
  await chooseSummitAndMazda(page);
  await page.click('#cn-turns button[data-corner="5"]');
  assert.equal(await page.inputValue('#cn-braking'), 'mine');
  // Another page's write reaches this one as a storage event.
  const writtenElsewhere = (value) => page.evaluate(([key, body]) => {
    localStorage.setItem(key, body);
    window.dispatchEvent(new StorageEvent('storage', { key, newValue: body, storageArea: localStorage }));
  }, [NOTES_KEY, value]);
  await writtenElsewhere(notebookText([note({ corner: '5', braking: 'theirs' }), note({ corner: '9', status: 'confident' })]));
  assert.equal(await page.inputValue('#cn-braking'), 'theirs');
  const buttons = [['T1', 'none'], ['T5', 'none'], ['T9', 'confident']];
  assert.deepEqual((await turnButtons(page)).map((button) => [button[0], button[2]]), buttons);

  const unreadable = '{"format":"other","version":1,"notes":[]}';
  const why = 'Unsupported corner notebook file.';
  await writtenElsewhere(unreadable);
  assert.equal(await text(page, 'cn-message'), `Notebook could not be read. Existing data has been kept. ${why}`);
  assert.deepEqual((await turnButtons(page)).map((button) => [button[0], button[2]]), buttons);
  await page.click('#cn-export');
  assert.equal(await text(page, 'cn-message'), `Could not export: ${why}`);
  page.once('dialog', (dialog) => dialog.accept());
  await page.click('#cn-delete');
  assert.equal(await text(page, 'cn-message'), `Could not clear the note: ${why}`);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), NOTES_KEY), unreadable);

  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#cn-import')]);
  await chooser.setFiles({ name: 'big.json', mimeType: 'application/json', buffer: Buffer.alloc(2000001, 32) });
  await page.waitForFunction(() => document.getElementById('cn-message').textContent.startsWith('Import failed'));
  assert.equal(await text(page, 'cn-message'), 'Import failed; existing notes were kept. Notebook file exceeds 2 MB.');
  assert.equal(await page.evaluate(() => document.getElementById('cn-message').classList.contains('error')), true);
  assert.deepEqual(session.errors, []);
  await session.close();
});

test('"Saved on this PC" waits for the safety copy too, and says when the copy could not be written until it is', async () => {
  const session = await openNotes({
    responses: { mirror_page_storage: null },
    initScript: { content: 'window.__velorinStorageMirror = {"run":"run-1","entries":[]};' + holdAnswers('mirror_page_storage') },
  });
  const { page } = session;
  const release = () => page.evaluate(() => {
    window.__held.splice(0).forEach((pass) => pass());
    return VelorinStorageMirror.unconfirmed();
  });
  await page.waitForFunction(() => {
    window.__held.splice(0).forEach((pass) => pass());
    return VelorinStorageMirror.unconfirmed() === 0;
  });
  await chooseSummitAndMazda(page);
  await page.click('#cn-map .cn-pin[data-corner="5"]');
  await page.type('#cn-braking', '1');
  assert.notEqual(await text(page, 'cn-saved'), 'Saved on this PC', 'only web storage holds it yet');
  await page.waitForFunction(() => document.getElementById('cn-saved').textContent === 'Saving\u2026');
  while (await release() > 0) await page.waitForTimeout(10);
  await page.waitForFunction(() => document.getElementById('cn-saved').textContent === 'Saved on this PC');

  await session.reject('mirror_page_storage', 'No space left on device');
  await page.type('#cn-braking', '2');
  await release();
  await page.waitForFunction(() => document.getElementById('cn-saved').textContent ===
    'Kept in this window, but its copy on this PC could not be written \u2014 No space left on device');
  assert.match(await text(page, 'storageMirrorNotice'), /No space left on device/);
  // The retry a second later gets it there.
  await session.respond('mirror_page_storage', null);
  while (await release() > 0) await page.waitForTimeout(10);
  await page.waitForFunction(() => document.getElementById('cn-saved').textContent === 'Saved on this PC');
});
