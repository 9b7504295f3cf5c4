// Connection watch: widgets shown when a session becomes usable, hidden when it ends, with the
// disconnect debounce, replays, car changes and processing failures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openMain, connected, waiting, widgetCalls, pause, sendPacket, waitForCalls } from '../support/main-page.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const WIDGET_COMMANDS = ['set_widget_visible', 'set_widget_scale', 'set_widget_position', 'hide_all_widgets'];

// The simulator's state as both the events and the fallback reads report it.
async function simulator(session, snapshot) {
  await session.respond('get_local_iracing_session', snapshot);
  await session.respond('get_local_iracing_session_relative', snapshot);
  await sendPacket(session, snapshot);
  // A packet right behind another one may be held back by the 200 ms limit; the 500 ms poll then reads it.
  // Done once the watch has taken this state in and its scale timers have run.
  await session.page.waitForFunction((snap) => {
    if (watch.running) return false;
    const now = currentSession;
    if (!snap.connected) return now.connected === false && watch.lastUsable === false;
    return now.connected === true && JSON.stringify(now.driver) === JSON.stringify(snap.driver) &&
      now.replay_detected === snap.replay_detected;
  }, snapshot);
  await pause(120);
}

const enabledFuelAndRadar = {
  'velorin.widgetPrefs.fuel': JSON.stringify({ enabled: true, scale: 1.2 }),
  'velorin.widgetPrefs.radar': JSON.stringify({ enabled: true }),
  'velorin.widgetPos.fuel': JSON.stringify({ x: 50, y: 60 }),
  'velorin.widgetPos.gear': '{broken',
};

test('the first usable session restores positions and shows and scales every enabled widget', async () => {
  const session = await openMain(harness, { storage: enabledFuelAndRadar });
  assert.deepEqual(await widgetCalls(session, WIDGET_COMMANDS), [], 'nothing is shown while no session runs');
  await simulator(session, connected());
  assert.deepEqual(await widgetCalls(session, WIDGET_COMMANDS), [
    'set_widget_position fuel 50 60',
    'set_widget_visible fuel true',
    'set_widget_visible radar true',
    'set_widget_scale fuel 328 235 1.2',
    'set_widget_scale radar 260 95 1',
  ]);
  const clickThrough = (await session.invokesOf('set_widget_clickthrough')).map((call) => call.args);
  assert.deepEqual(clickThrough, [{ widget: 'fuel', enabled: true }, { widget: 'radar', enabled: true }]);

  // Further packets of the same session change nothing.
  await session.clearInvokes();
  await sendPacket(session, connected());
  await pause(250);
  assert.deepEqual(await widgetCalls(session, WIDGET_COMMANDS), []);
  assert.deepEqual(session.errors, []);
});

test('a short disconnect hides nothing; a lasting one hides the widgets only with auto-hide on', async () => {
  for (const autoHide of ['1', '0']) {
    const session = await openMain(harness, { storage: { ...enabledFuelAndRadar, 'velorin.autoHideWidgets': autoHide } });
    await simulator(session, connected());
    await session.page.evaluate(() => {
      window.__resets = 0;
      window.resetLiveData = () => { window.__resets += 1; };
    });
    await session.clearInvokes();

    // A drop of well under 300 ms: the live data is reset at once, the widgets stay.
    // Both packets are sent from the page so that the drop lasts 220 ms of its own clock.
    const resetsAtOnce = await session.page.evaluate(async ([down, up]) => {
      window.__velorinFake.emit('velorin://telemetry', down);
      const resets = window.__resets;
      await new Promise((resolve) => setTimeout(resolve, 220));
      window.__velorinFake.emit('velorin://telemetry', up);
      return resets;
    }, [waiting, connected()]);
    assert.equal(resetsAtOnce, 1, 'a disconnected packet resets at once');
    await pause(700);
    assert.deepEqual(await widgetCalls(session, WIDGET_COMMANDS), [], 'auto-hide ' + autoHide);

    await simulator(session, waiting);
    await pause(1100);
    assert.deepEqual(await widgetCalls(session, WIDGET_COMMANDS), autoHide === '1' ? ['hide_all_widgets'] : [],
      'auto-hide ' + autoHide);
    assert.equal(await session.page.evaluate(() => currentSession.connected), false);
    await session.close();
  }
});

test('a replay hides the widgets without replay support, even with auto-hide off, and turning it on shows them', async () => {
  const session = await openMain(harness, { storage: { ...enabledFuelAndRadar, 'velorin.autoHideWidgets': '0' } });
  await simulator(session, connected());
  await session.clearInvokes();
  const replay = connected({ replay_detected: true, message: 'Connected to iRacing replay telemetry.' });
  await simulator(session, replay);
  assert.deepEqual(await widgetCalls(session, WIDGET_COMMANDS), ['hide_all_widgets']);
  const card = () => session.page.evaluate(() => [document.getElementById('replayDetectedBadge').hidden,
    document.getElementById('replaySupportBtn').textContent, document.getElementById('replaySupportStatus').textContent]);
  assert.deepEqual(await card(), [false, 'Enable replay support', 'Off · live-session overlays are unchanged.']);

  await session.clearInvokes();
  await session.page.evaluate(() => go('overlays'));
  await session.page.click('#replaySupportBtn');
  await waitForCalls(session, ['set_widget_clickthrough'], 2);
  assert.deepEqual((await session.invokesOf('set_replay_support')).map((call) => call.args), [{ enabled: true }]);
  const shown = await widgetCalls(session, ['set_widget_visible']);
  assert.deepEqual(shown.slice(0, 2), ['set_widget_visible fuel true', 'set_widget_visible radar true']);
  assert.deepEqual(await card(), [false, 'Replay support on', 'Reading iRacing replay telemetry now.']);

  // Turning it off during the replay hides everything again.
  await session.clearInvokes();
  await session.page.click('#replaySupportBtn');
  await waitForCalls(session, ['hide_all_widgets'], 1);
  await pause(600);
  assert.deepEqual(await widgetCalls(session, ['hide_all_widgets']), ['hide_all_widgets']);
  assert.equal(await session.page.evaluate(() => localStorage.getItem('velorin.replaySupport')), '0');
});

test('with per-car profiles a car change restores that car\'s positions; an unknown car uses "default"', async () => {
  const session = await openMain(harness, {
    storage: {
      'velorin.perCarWidgets': '1',
      'velorin.widgetPrefs.fuel': JSON.stringify({ enabled: true }),
      'velorin.widgetPos.mx5 mx52016.fuel': JSON.stringify({ x: 1, y: 2 }),
      'velorin.widgetPos.porsche 992 gt3 r.fuel': JSON.stringify({ x: 3, y: 4 }),
      'velorin.widgetPos.default.fuel': JSON.stringify({ x: 5, y: 6 }),
    },
  });
  await simulator(session, connected());
  await simulator(session, connected({ driver: { car_path: 'Porsche 992 GT3 R', car_screen_name: 'x' } }));
  await simulator(session, connected({ driver: { car_path: null, car_screen_name: 'Pórsche  992 GT3 R' } }));
  await simulator(session, connected({ driver: null }));
  assert.deepEqual(await widgetCalls(session, ['set_widget_position']),
    ['set_widget_position fuel 1 2', 'set_widget_position fuel 3 4', 'set_widget_position fuel 5 6'],
    'the same car by its screen name is no change');

  await session.clearInvokes();
  await session.respond('get_widget_position', [700, 800]);
  await session.page.evaluate(() => saveWidgetPositions());
  assert.equal(await session.page.evaluate(() => localStorage.getItem('velorin.widgetPos.default.fuel')), '{"x":700,"y":800}');
});

test('a failing session read resets the session and logs the failure', async () => {
  const session = await openMain(harness);
  await session.page.evaluate(() => { window.resetLiveData = () => { window.__reset = true; }; });
  await session.reject('get_local_iracing_session', 'reader gone');
  await session.page.evaluate(async () => { currentSession = { connected: true }; watch.remembered = null; await poll(); });
  const logs = (await session.invokesOf('write_client_log')).map((call) => call.args);
  assert.ok(logs.some((line) => line.level === 'error' && line.message === 'Main telemetry processing failed: reader gone'),
    JSON.stringify(logs));
  assert.deepEqual(await session.page.evaluate(() => [currentSession, window.__reset]), [{ connected: false }, true]);
});

test('the all-widgets key hides the shown widgets and shows the enabled ones again, never changing which are enabled',
  async () => {
    const storage = {
      'velorin.widgetPrefs.fuel': JSON.stringify({ enabled: true }),
      'velorin.widgetPrefs.radar': JSON.stringify({ enabled: true, scale: 0.8 }),
      'velorin.widgetEnabled.gear': '0',
    };
    const session = await openMain(harness, { storage });
    const choice = () => session.page.evaluate(() => ({
      enabled: WIDGETS.filter(widgetEnabled),
      stored: Object.fromEntries(Object.keys(localStorage).filter((key) => key.startsWith('velorin.widget'))
        .map((key) => [key, localStorage.getItem(key)])),
    }));
    const press = async () => {
      await session.clearInvokes();
      await session.page.evaluate(() => toggleAllWidgets());
      return widgetCalls(session, ['set_widget_visible', 'hide_all_widgets']);
    };
    await simulator(session, connected());
    const chosen = await choice();
    assert.deepEqual(chosen.enabled, ['fuel', 'radar']);

    assert.deepEqual(await press(), ['hide_all_widgets'], 'the first press hides');
    assert.deepEqual(await choice(), chosen);
    // A new car restores the widgets, but the hidden ones stay hidden while the program runs.
    await session.clearInvokes();
    await simulator(session, connected({ driver: { car_path: 'porsche 992 gt3 r', car_screen_name: 'x' } }));
    assert.deepEqual(await widgetCalls(session, ['set_widget_visible']), []);

    assert.deepEqual(await press(), ['set_widget_visible fuel true', 'set_widget_visible radar true'],
      'the second press shows the enabled ones');
    assert.deepEqual(await choice(), chosen);

    // A widget's own key still changes the enabled set.
    await session.page.evaluate(() => toggleWidget('gear'));
    assert.deepEqual((await choice()).enabled, ['fuel', 'gear', 'radar']);
    assert.deepEqual(await press(), ['hide_all_widgets']);
    const stored = (await choice()).stored;
    assert.deepEqual(session.errors, []);
    await session.close();

    // Hidden by the key is not kept: the next start shows the enabled widgets at the first session.
    const restarted = await openMain(harness, { storage: stored });
    await simulator(restarted, connected());
    assert.deepEqual(await widgetCalls(restarted, ['set_widget_visible']),
      ['set_widget_visible fuel true', 'set_widget_visible gear true', 'set_widget_visible radar true']);
  });

// Game switches as the core makes them: set_overlay_game hides every widget before it answers, and the waiting
// snapshot it sends may reach the page after the new game's first packet (the telemetry thread reads the new
// game at once). The widget positions' answers can be held, so that a restore is still on its way.
const FIVE = ['gear', 'laptimes', 'speed', 'inputs', 'tyres'];
const fiveEnabled = Object.fromEntries(FIVE.flatMap((widget, i) => [
  [`velorin.widgetPrefs.${widget}`, JSON.stringify({ enabled: true })],
  [`velorin.widgetPos.${widget}`, JSON.stringify({ x: 100 * i, y: 50 })],
]));
const switchWaiting = { connected: false, source: 'overlay-game-waiting', message: 'Waiting for selected game' };
const lmuLive = connected({ source: 'lmu', message: 'LMU live telemetry' });
function holdPositions() {
  const core = window.VelorinDesktop.core;
  const invoke = core.invoke;
  window.__held = [];
  window.__hold = false;
  core.invoke = (name, args) => {
    const answer = invoke.call(core, name, args);
    if (name !== 'set_widget_position' || !window.__hold) return answer;
    return new Promise((resolve) => { window.__held.push(() => resolve(answer)); });
  };
}
const release = (session) => session.page.evaluate(() => {
  window.__hold = false;
  for (const go of window.__held.splice(0)) go();
});

async function openUnderLmu() {
  const session = await openMain(harness, {
    storage: { ...fiveEnabled, 'velorin.overlayGame.v1': JSON.stringify({ game: 'lmu', port: 20777 }) },
    responses: { set_overlay_game: { game: 'lmu', port: 20777, message: '' } },
    initScript: holdPositions,
  });
  await session.page.waitForFunction(() => VelorinGames.current() === 'lmu' && !VelorinGames.busy);
  return session;
}

// The new game not connected yet: the session reads answer so until the test sends its packets.
async function switchGame(session, game) {
  await session.respond('get_local_iracing_session', switchWaiting);
  await session.respond('set_overlay_game', { game, port: 20777, message: '' });
  await session.page.evaluate((id) => {
    const field = document.getElementById('overlayGame');
    field.value = id;
    field.dispatchEvent(new Event('change'));
  }, game);
  await session.page.waitForFunction((id) => VelorinGames.current() === id && !VelorinGames.busy, game);
}

const shownFive = (session) => waitForCalls(session, ['set_widget_visible'], FIVE.length)
  .then(() => pause(150)).then(() => widgetCalls(session, ['set_widget_visible', 'set_widget_scale', 'hide_all_widgets']));
const everyShown = FIVE.map((widget) => `set_widget_visible ${widget} true`);

test('after a switch to iRacing every enabled widget is shown, though the switch\'s waiting snapshot comes during the restore',
  async () => {
    const session = await openUnderLmu();
    await simulator(session, lmuLive);
    await switchGame(session, 'iracing');
    await session.clearInvokes();
    await session.page.evaluate(() => { window.__hold = true; });
    await session.respond('get_local_iracing_session', connected());
    await sendPacket(session, connected());
    await session.page.waitForFunction(() => window.__held.length > 0);
    await sendPacket(session, switchWaiting);
    await release(session);
    const calls = await shownFive(session);
    assert.deepEqual(calls.filter((call) => call.startsWith('set_widget_visible')), everyShown);
    assert.ok(calls.includes('set_widget_scale inputs 415 96 1'), 'Inputs at its iRacing size: ' + calls.join('; '));
    // The next packets of the session keep them: the blip was shorter than the watch's 300 ms.
    await session.clearInvokes();
    await sendPacket(session, connected());
    await pause(500);
    assert.deepEqual(await widgetCalls(session, ['set_widget_visible', 'hide_all_widgets']), []);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

test('a switch while the former game\'s restore is on its way ends that restore; the new game\'s session shows the widgets',
  async () => {
    const session = await openUnderLmu();
    await session.page.evaluate(() => { window.__hold = true; });
    await sendPacket(session, lmuLive);
    await session.page.waitForFunction(() => window.__held.length > 0);
    await switchGame(session, 'iracing');
    await session.clearInvokes();
    await release(session);
    await pause(300);
    assert.deepEqual(await widgetCalls(session, ['set_widget_visible']), [], 'nothing shown for the former game');
    await simulator(session, connected());
    const calls = await shownFive(session);
    assert.deepEqual(calls.filter((call) => call.startsWith('set_widget_visible')), everyShown);
    assert.deepEqual(session.errors, []);
    await session.close();
  });

test('a widget put down after a drag is stored at once under the key of its place, per car with profiles on', async () => {
  const session = await openMain(harness, { storage: { 'velorin.widgetPrefs.fuel': JSON.stringify({ enabled: true }) } });
  const stored = (key) => session.page.evaluate((name) => localStorage.getItem(name), key);
  await session.emit('velorin://widget-dropped', { widget: 'fuel', x: 640, y: 360 });
  await session.page.waitForFunction(() => localStorage.getItem('velorin.widgetPos.fuel') !== null);
  assert.equal(await stored('velorin.widgetPos.fuel'), '{"x":640,"y":360}');

  // Nothing but a known widget with a place is stored.
  for (const payload of [{ widget: 'Fuel', x: 1, y: 2 }, { widget: 'fuel', x: 'a', y: 2 }, { widget: 'fuel' }, null]) {
    await session.emit('velorin://widget-dropped', payload);
  }
  await pause(100);
  assert.equal(await stored('velorin.widgetPos.fuel'), '{"x":640,"y":360}');
  assert.equal(await stored('velorin.widgetPos.Fuel'), null);

  // With per-car profiles, under the car driven now.
  await session.page.evaluate(() => localStorage.setItem('velorin.perCarWidgets', '1'));
  await simulator(session, connected({ driver: { car_path: 'Porsche 992 GT3 R', car_screen_name: 'x' } }));
  await session.emit('velorin://widget-dropped', { widget: 'fuel', x: -1200, y: 40 });
  await session.page.waitForFunction(() => localStorage.getItem('velorin.widgetPos.porsche 992 gt3 r.fuel') !== null);
  assert.equal(await stored('velorin.widgetPos.porsche 992 gt3 r.fuel'), '{"x":-1200,"y":40}');
  assert.equal(await stored('velorin.widgetPos.fuel'), '{"x":640,"y":360}');
  assert.deepEqual(session.errors, []);
});
