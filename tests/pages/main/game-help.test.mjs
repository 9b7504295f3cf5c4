// Game connection guides: one per view for the applied overlay game, rewritten only when the game changes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// Per view with a guide: its title, its first step and its place among the view's children.
const guides = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('details.gameHelp')]
  .map((guide) => [guide.parentElement.id, {
    title: guide.querySelector('summary').textContent,
    first: guide.querySelector('li').textContent,
    steps: guide.querySelectorAll('li').length,
    place: [...guide.parentElement.children].indexOf(guide),
  }])));

const select = (page, game) => page.evaluate((id) => VelorinGames.select(id), game);

test('the guides follow the applied game: iRacing at start, F1 changes only the Overlays guide', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await page.waitForFunction(() => document.querySelectorAll('details.gameHelp').length === 4);
  const iracing = {
    'view-dashboard': { title: 'Getting started with iRacing', first: 'Keep Velorin open and select iRacing above. ' +
      'Launch a session and enter your car; live telemetry connects automatically.', steps: 3, place: 1 },
    'view-overlays': { title: 'Connecting iRacing overlays', first: 'Keep Velorin open and select iRacing above. ' +
      'Launch a session and enter your car; live telemetry connects automatically.', steps: 3, place: 1 },
    'view-replay': { title: 'How to record and replay iRacing laps', first: 'In iRacing, press Alt+L before driving ' +
      'to enable disk telemetry (or your assigned telemetry hotkey).', steps: 4, place: 1 },
    'view-corners': { title: 'How to use Corner Notes', first: 'Sync your iRacing account to load your owned cars.', steps: 4, place: 1 },
  };
  assert.deepEqual(await guides(page), iracing);
  assert.equal(await page.evaluate(() => document.querySelector('#view-dashboard .gameHelp li b').textContent), 'iRacing');

  assert.equal(await select(page, 'f1'), true);
  assert.deepEqual(await guides(page), {
    'view-dashboard': iracing['view-dashboard'],
    'view-replay': iracing['view-replay'],
    'view-corners': iracing['view-corners'],
    'view-overlays': { title: 'Connecting F1 25/26 overlays', first: 'In F1, open Settings → Telemetry Settings. ' +
      'Enable UDP telemetry, disable broadcast and use IP 127.0.0.1 with the same port shown in Velorin.', steps: 3, place: 1 },
  });
  assert.equal((await guides(page))['view-overlays'].place, 1, 'a guide is never added twice');
  assert.deepEqual(session.errors, []);
});

test('a repeat of the same game leaves the guides alone; a later view gets its guide at the next change', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await page.waitForFunction(() => document.querySelectorAll('details.gameHelp').length === 4);
  // Marks the current lists and opens a guide: a rewrite replaces the lists, never the open state.
  const marked = () => page.evaluate(() => [...document.querySelectorAll('details.gameHelp ol')].map((list) => list.__mark === 1));
  assert.equal(await select(page, 'iracing'), true);
  await page.evaluate(() => {
    for (const list of document.querySelectorAll('details.gameHelp ol')) list.__mark = 1;
    document.querySelector('#view-overlays .gameHelp').open = true;
    // The replay view loses its guide, as a view built later would not have one yet.
    document.querySelector('#view-replay .gameHelp').remove();
    document.dispatchEvent(new Event('velorin:game'));
    document.dispatchEvent(new Event('velorin:game'));
  });
  assert.equal(await select(page, 'iracing'), true);
  assert.deepEqual(await marked(), [true, true, true]);
  assert.equal(await page.evaluate(() => document.querySelector('#view-replay .gameHelp')), null);

  assert.equal(await select(page, 'lmu'), true);
  assert.deepEqual(await marked(), [false, false, false, false]);
  const shown = await guides(page);
  assert.deepEqual(Object.fromEntries(Object.entries(shown).map(([view, guide]) => [view, guide.title])), {
    'view-dashboard': 'Getting started with Le Mans Ultimate',
    'view-overlays': 'Connecting Le Mans Ultimate overlays',
    'view-replay': 'How to record and replay LMU laps',
    'view-corners': 'How to use Corner Notes',
  });
  assert.equal(shown['view-replay'].place, 1);
  assert.equal(await page.evaluate(() => document.querySelector('#view-overlays .gameHelp').open), true);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#replayEmpty p')].map((p) => p.textContent)), [
    'Choose a recorded LMU lap or import a shared Velorin lap with position data to see driving lines and moving cars.',
    'Keep Velorin open while driving with LMU Enable Plugins on. Complete a lap, then refresh the lap list.',
  ]);
  assert.deepEqual(session.errors, []);
});
