// The overlay-game selector and the simulator picker of the main window: restore and apply at start, the
// widget cards each game can feed, manual and automatic switches, the LMU track lookup and the view gate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { holdAnswers, openMain, pause, sendPacket, waiting } from '../support/main-page.mjs';
import { record } from '../support/lap-stream.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const status = (fields = {}) => ({
  state: 'waiting', message: '', runningGames: [], capture: { active: false }, sample: null, ...fields,
});

// As the user picks from the select (which shows only in the Overlays view).
const chooseOverlayGame = (page, game) => page.evaluate((id) => {
  const select = document.getElementById('overlayGame');
  select.value = id;
  select.dispatchEvent(new Event('change'));
}, game);

const gameCalls = async (session) => (await session.invokesOf('set_overlay_game')).map((call) => call.args);

const picker = (page) => page.evaluate(() => ({
  overlayGame: document.getElementById('overlayGame').value,
  port: document.getElementById('overlayPort').value,
  portShown: !document.getElementById('overlayPortLabel').hidden,
  f1AutoHide: !document.getElementById('f1AutoHideRow').hidden,
  status: document.getElementById('overlayGameStatus').textContent,
  help: document.getElementById('overlayGameHelp').textContent,
  detection: document.getElementById('gameDetection').textContent,
  source: document.getElementById('selectedOverlaySource').textContent,
  appGame: document.body.dataset.appGame,
  view: document.querySelector('.shell > .view.active').id,
}));

test('the stored overlay game is restored and sent at start without changing the view; a broken one is ignored', async () => {
  const cases = [
    [JSON.stringify({ game: 'f1', port: 30000 }), { game: 'f1', port: 30000 }, true],
    [JSON.stringify({ game: 'nascar', port: 'x' }), { game: 'iracing', port: 20777 }, false],
    ['{broken', { game: 'iracing', port: 20777 }, false],
  ];
  for (const [stored, sent, f1] of cases) {
    const session = await openMain(harness, { storage: { 'velorin.overlayGame.v1': stored } });
    await session.page.waitForFunction(() => document.getElementById('overlayGameHelp').textContent !== '' &&
      window.__velorinFake.invokes().some((call) => call.name === 'set_overlay_game'));
    assert.deepEqual(await gameCalls(session), [sent], stored);
    const shown = await picker(session.page);
    assert.deepEqual([shown.overlayGame, shown.port, shown.portShown, shown.f1AutoHide, shown.view],
      [sent.game, String(sent.port), f1, f1, 'view-dashboard'], stored);
    assert.match(shown.help, f1 ? /^In F1: Settings → Telemetry Settings/ : /^iRacing connects through its local SDK/);
    assert.equal(await session.page.evaluate(() => localStorage.getItem('velorin.overlayGame.v1')), JSON.stringify(sent));
    assert.deepEqual(session.errors, []);
    await session.close();
  }
});

test('a port outside 1024 to 65535 is refused without a command; a rejected game goes back to the applied one', async () => {
  const session = await openMain(harness);
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'Waiting for iRacing');
  await session.clearInvokes();
  for (const port of ['80', '65536', '2000.5']) {
    await page.evaluate((value) => {
      document.getElementById('overlayPort').value = value;
      document.getElementById('overlayGameApply').click();
    }, port);
    assert.equal((await picker(page)).status, 'Choose a UDP port from 1024 to 65535.', port);
  }
  assert.deepEqual(await gameCalls(session), []);

  // Applied, iRacing shows its waiting text; a refusal shown after it stays through the connection watch's
  // next readings of the same disconnected state (on a slow start the watch's first reading came later).
  await page.evaluate(() => {
    document.getElementById('overlayPort').value = '20777';
    document.getElementById('overlayGameApply').click();
  });
  await page.waitForFunction(() => window.__velorinFake.invokes().some((call) => call.name === 'set_overlay_game') &&
    !VelorinGames.busy);
  await session.reject('set_overlay_game', 'Choose a supported game and a UDP port from 1024 to 65535');
  await chooseOverlayGame(page, 'ac');
  await page.waitForFunction(() => document.getElementById('overlayGame').value === 'iracing');
  for (let sent = 0; sent < 5; sent += 1) await sendPacket(session, waiting);
  assert.deepEqual([(await picker(page)).status, await page.evaluate(() => VelorinGames.current())],
    ['Choose a supported game and a UDP port from 1024 to 65535', 'iracing']);
  assert.equal(await page.evaluate(() => document.getElementById('overlayGame').disabled), false);
});

test('with F1 applied, a refused port stays on show through the status poll until the port changes', async () => {
  const f1Waiting = { connected: false, source: 'f1-udp', message: 'Waiting for F1 UDP on port 20999' };
  const session = await openMain(harness, {
    storage: { 'velorin.overlayGame.v1': JSON.stringify({ game: 'f1', port: 20999 }) },
    responses: { set_overlay_game: { game: 'f1', port: 20999, message: '' }, get_local_iracing_session: f1Waiting },
  });
  const { page } = session;
  await page.waitForFunction(() => VelorinGames.current() === 'f1');
  await sendPacket(session, f1Waiting);
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'Waiting for F1 UDP on port 20999');
  await page.evaluate(() => go('overlays'));
  await page.fill('#overlayPort', '80');
  await page.click('#overlayGameApply');
  // The main window's own 500 ms poll runs on; so do fresh packets.
  for (let sent = 0; sent < 3; sent += 1) await sendPacket(session, f1Waiting);
  await pause(700);
  assert.equal((await picker(page)).status, 'Choose a UDP port from 1024 to 65535.');
  await page.fill('#overlayPort', '20998');
  await sendPacket(session, f1Waiting);
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'Waiting for F1 UDP on port 20999');
  assert.deepEqual(session.errors, []);
});

test('each game marks the widget cards it cannot feed, disables their controls and notes why', async () => {
  const session = await openMain(harness, { storage: { 'velorin.widgetEnabled.flags': '1' } });
  const { page } = session;
  const cards = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-card-widget]')]
    .filter((card) => ['gear', 'flags', 'gforce', 'standings', 'relative'].includes(card.dataset.cardWidget))
    .map((card) => [card.dataset.cardWidget, [card.getAttribute('data-game-unsupported'),
      card.querySelector('.overlayEnabled').disabled, card.querySelector('.overlayEnabled').checked,
      card.querySelector('.overlaySize').disabled, card.querySelector('.gameCompatibility').textContent]])));
  const LMU = 'This overlay needs data not yet supported by LMU.';
  const ONLY = 'Available with iRacing only in this release.';
  const fed = ['false', false, false, false, ''];
  const cases = [
    ['lmu', { gear: fed, flags: ['true', true, false, true, LMU], gforce: ['true', true, false, true, LMU],
      standings: ['true', true, false, true, LMU], relative: ['true', true, false, true, LMU] }],
    ['ac', { gear: fed, flags: ['false', false, true, false, ''], gforce: fed,
      standings: ['true', true, false, true, ONLY], relative: ['true', true, false, true, ONLY] }],
    ['f1', { gear: fed, flags: ['false', false, true, false, ''], gforce: fed, standings: fed,
      relative: ['true', true, false, true, ONLY] }],
    ['iracing', { gear: fed, flags: ['false', false, true, false, ''], gforce: fed, standings: fed, relative: fed }],
  ];
  for (const [game, expected] of cases) {
    assert.equal(await page.evaluate((id) => VelorinGames.select(id), game), true);
    assert.deepEqual(await cards(), expected, game);
    // The core is asked to show only what the game can feed.
    await session.clearInvokes();
    assert.equal(await page.evaluate(() => applyWidget('relative', true, false)), game !== 'lmu' && game !== 'ac' && game !== 'f1');
  }
  assert.equal(await page.evaluate(() => VelorinGames.select('rfactor')), false);
  assert.deepEqual(session.errors, []);
});

test('a hand-picked F1 opens the Overlays view, turns automatic selection off and keeps the app game', async () => {
  const session = await openMain(harness, { storage: { 'velorin.autoHideWidgets': '0' } });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'Waiting for iRacing');
  // The connection watch writes the feed's own message there too; record every text.
  await page.evaluate(() => {
    window.__statusTexts = [];
    const line = document.getElementById('overlayGameStatus');
    new MutationObserver(() => window.__statusTexts.push(line.textContent)).observe(line, { childList: true });
  });
  await chooseOverlayGame(page, 'f1');
  await page.waitForFunction(() => window.__statusTexts.includes('Waiting for F1 25/26'));
  const shown = await picker(page);
  assert.deepEqual([shown.view, shown.appGame, shown.source, shown.portShown, shown.f1AutoHide],
    ['view-overlays', 'iracing', 'F1 25/26', true, true]);
  assert.deepEqual([await page.evaluate(() => localStorage.getItem('velorin.autoGame.v1')),
    await page.isChecked('#appGameAuto')], ['0', false]);
  // The F1 switch and the Settings switch are one setting.
  assert.equal(await page.isChecked('#f1AutoHideWidgets'), false);
  await session.clearInvokes();
  await page.click('#f1AutoHideWidgets');
  assert.deepEqual([await page.evaluate(() => document.getElementById('autoHideWidgets').checked),
    await page.evaluate(() => localStorage.getItem('velorin.autoHideWidgets'))], [true, '1']);
  assert.deepEqual((await session.invokesOf('set_auto_hide_widgets')).map((call) => call.args), [{ enabled: true }]);
  await page.evaluate(() => {
    const settings = document.getElementById('autoHideWidgets');
    settings.checked = false;
    settings.dispatchEvent(new Event('change'));
  });
  assert.equal(await page.isChecked('#f1AutoHideWidgets'), false);
});

// Records every text the detection line shows, from the page's first script on: the next status rewrites it.
function recordDetections() {
  window.__detections = [];
  new MutationObserver(() => {
    const line = document.getElementById('gameDetection');
    const text = line && line.textContent;
    if (text && window.__detections.at(-1) !== text) window.__detections.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// The user typing in a field from the start.
function typeInAField() {
  document.addEventListener('DOMContentLoaded', () => {
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
  });
}

test('three equal statuses with one running simulator switch to it, unless the user is typing or two run', async () => {
  const lmuRunning = status({ runningGames: ['lmu'] });
  const session = await openMain(harness, { responses: { get_lmu_status: lmuRunning }, initScript: recordDetections });
  const { page } = session;
  await page.waitForFunction(() => document.body.dataset.appGame === 'lmu', null, { timeout: 10000 });
  assert.ok((await page.evaluate(() => window.__detections)).includes('Detected Le Mans Ultimate · switched automatically'));
  const shown = await picker(page);
  assert.deepEqual([shown.view, shown.overlayGame, shown.source], ['view-dashboard', 'lmu', 'Le Mans Ultimate']);
  const statuses = (await session.invokes()).map((call) => call.name)
    .filter((name) => name === 'get_lmu_status' || name === 'set_overlay_game');
  assert.deepEqual(statuses.slice(0, 5),
    ['set_overlay_game', 'get_lmu_status', 'get_lmu_status', 'get_lmu_status', 'set_overlay_game']);
  assert.deepEqual((await gameCalls(session)).at(-1), { game: 'lmu', port: 20777 });
  // LMU mode: the Race Finder shows only its gate, and the pill follows the LMU state.
  await page.evaluate(() => go('race'));
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('view-race').children]
    .filter((child) => getComputedStyle(child).display !== 'none').map((child) => child.className)), ['card gameGate']);
  assert.match(await page.textContent('#view-race .gameGate'), /Available for iRacing only/);
  await page.waitForFunction(() => document.getElementById('sdkPill').textContent === 'LMU — waiting');
  await page.click('#view-race .gameGate button:has-text("Switch to iRacing")');
  await page.waitForFunction(() => document.body.dataset.appGame === 'iracing');
  assert.ok(await page.evaluate(() => [...document.getElementById('view-race').children]
    .filter((child) => getComputedStyle(child).display !== 'none').length > 1));
  assert.equal(await page.evaluate(() => localStorage.getItem('velorin.autoGame.v1')), '0');
  await session.close();

  const cases = [
    ['typing', status({ runningGames: ['lmu'] }), 'Le Mans Ultimate detected · switching paused while you work'],
    ['two', status({ runningGames: ['lmu', 'iracing'] }), 'Multiple simulators open — choose a game manually.'],
    ['none', status(), 'Auto-detect on · waiting for a simulator'],
    ['capture', status({ runningGames: ['lmu'], capture: { active: true } }),
      'Le Mans Ultimate detected · switching paused while you work'],
  ];
  for (const [name, answer, text] of cases) {
    const other = await openMain(harness, { responses: { get_lmu_status: answer },
      initScript: name === 'typing' ? typeInAField : undefined });
    await other.page.waitForFunction(() => window.__velorinFake.invokes()
      .filter((call) => call.name === 'get_lmu_status').length >= 5, null, { timeout: 10000 });
    assert.deepEqual([(await picker(other.page)).detection, (await gameCalls(other)).length], [text, 1], name);
    await other.close();
  }
});

test('in LMU mode the status is read 500 ms after each answer and the track is looked up every 10 s', async () => {
  const sample = { track: 'Circuit de Spa-Francorchamps', trackLength: 7004, session: 'PRACTICE1' };
  const layout = { id: 'ab'.repeat(20), key: 'spa' };
  const session = await openMain(harness, {
    storage: { 'velorin.appGame.v1': 'lmu' },
    responses: { get_lmu_status: status({ state: 'live', sample }), resolve_lmu_track: layout,
      get_lmu_track_map: { key: 'spa' }, get_lmu_catalog: { cached: true, warning: '' } },
  });
  const { page } = session;
  // The page's timers run on a clock the test drives, from the page's first script on.
  const now = Date.now();
  await session.context.clock.install({ time: now });
  await page.reload();
  await page.waitForFunction(() => document.getElementById('sdkPill').textContent === 'LMU — live telemetry');
  const pausedAt = await page.evaluate(() => Date.now()) + 1000;
  await page.clock.pauseAt(pausedAt);
  await page.clock.runFor(25000);
  // Gaps between the calls, in the page's own clock, from the pause on.
  const gaps = async (name) => {
    const times = (await session.invokesOf(name)).map((call) => call.at).filter((at) => at >= pausedAt);
    return times.slice(1).map((at, index) => at - times[index]);
  };
  const statusGaps = await gaps('get_lmu_status');
  assert.ok(statusGaps.length >= 40 && statusGaps.every((gap) => gap >= 500 && gap < 600), String(statusGaps));
  const lookupGaps = await gaps('resolve_lmu_track');
  assert.ok(lookupGaps.length >= 1 && lookupGaps.every((gap) => gap >= 10000 && gap < 10600), String(lookupGaps));
  assert.deepEqual((await session.invokesOf('resolve_lmu_track')).at(-1).args, { track: sample.track });
  assert.deepEqual((await session.invokesOf('get_lmu_track_map')).at(-1).args, { id: layout.id, refresh: false });
  assert.deepEqual((await session.invokesOf('get_lmu_catalog')).map((call) => call.args), [{ refresh: false }]);
  // A start in LMU mode makes Le Mans Ultimate the overlay game too.
  assert.deepEqual((await gameCalls(session)).at(-1), { game: 'lmu', port: 20777 });
  assert.deepEqual(session.errors, []);
});

test('a start in LMU mode makes LMU the overlay game too, but keeps a stored F1 or Assetto Corsa choice', async () => {
  const cases = [
    [{ game: 'iracing', port: 20777 }, ['iracing', 'lmu']],
    [{ game: 'f1', port: 20777 }, ['f1']],
    [{ game: 'ac', port: 20777 }, ['ac']],
  ];
  for (const [stored, sent] of cases) {
    const session = await openMain(harness, {
      storage: { 'velorin.appGame.v1': 'lmu', 'velorin.overlayGame.v1': JSON.stringify(stored), 'velorin.autoGame.v1': '0' },
    });
    // The LMU switch waits for the restored choice, then at most 100 ms.
    if (sent.length > 1) {
      await session.page.waitForFunction((count) => window.__velorinFake.invokes()
        .filter((call) => call.name === 'set_overlay_game').length >= count, sent.length);
    } else {
      await session.page.waitForTimeout(600);
    }
    assert.deepEqual((await gameCalls(session)).map((call) => call.game), sent, stored.game);
    assert.equal(await session.page.evaluate(() => document.body.dataset.appGame), 'lmu');
    // Put back, not detected: nothing claims an automatic switch (automatic selection is off here).
    if (sent.length > 1) {
      await session.page.waitForFunction(() => !VelorinSimulator.busy);
      assert.equal(await session.page.textContent('#gameDetection'), 'Selected Le Mans Ultimate');
    }
    await session.close();
  }
});

test('one LMU track lookup runs at a time, also when the track changes while it runs', async () => {
  const sample = (track) => ({ track, trackLength: 5000, session: 'RACE' });
  const layout = { id: 'ab'.repeat(20), key: `lmu:${'ab'.repeat(20)}` };
  const session = await openMain(harness, {
    storage: { 'velorin.appGame.v1': 'lmu' },
    initScript: holdAnswers('resolve_lmu_track'),
    responses: { get_lmu_status: status({ state: 'live', sample: sample('Spa') }), resolve_lmu_track: layout,
      get_lmu_track_map: { key: layout.key }, get_lmu_catalog: { cached: true } },
  });
  const { page } = session;
  const polls = async () => (await session.invokesOf('get_lmu_status')).length;
  const lookups = async () => (await session.invokesOf('resolve_lmu_track')).map((call) => call.args.track);
  await page.waitForFunction(() => window.__held.length === 1);
  await session.respond('get_lmu_status', status({ state: 'live', sample: sample('Monza') }));
  const before = await polls();
  await page.waitForFunction((count) => window.__velorinFake.invokes()
    .filter((call) => call.name === 'get_lmu_status').length >= count + 3, before);
  assert.deepEqual(await lookups(), ['Spa']);
  // The first lookup ends: the new track's starts with the next status.
  await page.evaluate(() => window.__held[0]());
  await page.waitForFunction(() => window.__held.length === 2);
  assert.deepEqual(await lookups(), ['Spa', 'Monza']);
  assert.deepEqual(session.errors, []);
});

test('LMU status lines, views added later, the switch buttons and a switch that fails', async () => {
  const session = await openMain(harness, {
    storage: { 'velorin.appGame.v1': 'lmu' },
    responses: { get_lmu_status: status({ state: 'layout-error' }), get_lmu_catalog: { cached: true } },
  });
  const { page } = session;
  await page.waitForFunction(() => document.getElementById('sdkPill').textContent === 'LMU — layout error');
  assert.equal(await page.textContent('#workspaceStatus'), 'LMU — layout error');
  await session.reject('get_lmu_status', 'no answer');
  await page.waitForFunction(() => document.getElementById('gameDetection').textContent ===
    'Connection status unavailable. Check that the game is running.');

  // A view added after start is gated as it appears; its gate opens the Dashboard.
  await page.evaluate(() => go('overlays'));
  const later = await page.evaluate(async () => {
    const view = document.createElement('section');
    view.className = 'view';
    view.id = 'view-later';
    view.append(document.createElement('p'));
    document.querySelector('.shell').append(view);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const gate = view.querySelector('.gameGate');
    const shown = [...view.children].filter((child) => getComputedStyle(child).display !== 'none');
    const heading = gate && gate.querySelector('h3').textContent;
    if (gate) [...gate.querySelectorAll('button')].find((button) => button.textContent === 'Open Dashboard').click();
    return [view.hasAttribute('data-lmu-gated'), heading, shown.map((child) => child.className)];
  });
  assert.deepEqual(later, [true, 'Choose a supported page', ['card gameGate']]);
  assert.equal((await picker(page)).view, 'view-dashboard');

  // Any element marked data-open-lmu opens the Dashboard, one marked data-switch-iracing chooses iRacing,
  // also when the click lands inside it.
  await page.evaluate(() => {
    for (const attribute of ['data-open-lmu', 'data-switch-iracing']) {
      const button = document.createElement('button');
      button.setAttribute(attribute, '');
      button.append(document.createElement('span'));
      document.body.append(button);
    }
    go('overlays');
    document.querySelector('[data-open-lmu]').click();
  });
  assert.equal((await picker(page)).view, 'view-dashboard');
  await page.evaluate(() => document.querySelector('[data-switch-iracing] span').click());
  await page.waitForFunction(() => document.body.dataset.appGame === 'iracing');
  assert.deepEqual((await gameCalls(session)).at(-1), { game: 'iracing', port: 20777 });

  const failed = await page.evaluate(async () => {
    VelorinGames.select = () => Promise.reject(new Error('the feed did not answer'));
    const select = document.getElementById('appGameSelect');
    return [await VelorinSimulator.choose('lmu', false), document.getElementById('gameDetection').textContent,
      VelorinSimulator.busy, select.value, select.disabled, document.body.dataset.appGame];
  });
  assert.deepEqual(failed, [false, 'Could not switch games: the feed did not answer', false, 'iracing', false, 'iracing']);
  assert.deepEqual(session.errors, []);
});

test('Apply says that it turned auto-detect off, and the game status follows the iRacing connection', async () => {
  const session = await openMain(harness, { responses: { get_lmu_status: status() } });
  const { page } = session;
  const live = record({ session_time: 500, lap_completed: 1, lap_dist_pct: 0.2 });
  await session.respond('get_local_iracing_session', live);
  await session.respond('get_local_iracing_session_relative', live);
  await session.emit('velorin://telemetry', live);
  await page.evaluate(() => go('overlays'));
  const lines = () => page.evaluate(() => ({
    top: document.getElementById('workspaceStatus').textContent,
    game: document.getElementById('overlayGameStatus').textContent,
    auto: document.getElementById('appGameAuto').checked,
    detection: document.getElementById('gameDetection').textContent,
    source: document.getElementById('selectedOverlaySource').textContent,
  }));
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'iRacing connected');
  await page.waitForFunction(() => document.getElementById('gameDetection').textContent === 'Auto-detect on · waiting for a simulator');
  assert.deepEqual(await lines(), { top: 'iRacing connected', game: 'iRacing connected', auto: true,
    detection: 'Auto-detect on · waiting for a simulator', source: 'iRacing' });

  await page.click('#overlayGameApply');
  // The session is read again after the switch; once it is, both status lines say connected again.
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'iRacing connected' &&
    document.getElementById('workspaceStatus').textContent === 'iRacing connected');
  // Later status reads leave the line alone: detection is off.
  const reads = (await session.invokesOf('get_lmu_status')).length;
  await page.waitForFunction((count) => window.__velorinFake.invokes().filter((call) => call.name === 'get_lmu_status').length > count + 1, reads);
  assert.deepEqual(await lines(), { top: 'iRacing connected', game: 'iRacing connected', auto: false,
    detection: 'Auto-detect off · overlay game picked by hand', source: 'iRacing' });

  // A lasting disconnect is shown there as well.
  await session.respond('get_local_iracing_session', { connected: false, source: 'irsdk-shared-memory' });
  await session.emit('velorin://telemetry', { connected: false, source: 'irsdk-shared-memory' });
  await page.waitForFunction(() => document.getElementById('overlayGameStatus').textContent === 'Waiting for iRacing');
  assert.equal((await lines()).top, 'Waiting for iRacing');
  assert.deepEqual(session.errors, []);
});
