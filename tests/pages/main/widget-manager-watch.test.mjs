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
