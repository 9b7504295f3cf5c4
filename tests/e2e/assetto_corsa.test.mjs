// Assetto Corsa in the real program: the stand-in writes the game's three pages under the game's process
// name, the program with Assetto Corsa selected draws its speed and gear; a frozen packet id reads as
// paused, and the game going away as waiting for it, with the widgets hidden.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  evaluate, invoke, launch, pageFor, pickGame, ready, started, startAcStandin, stop, uniqueNamespace, until, windowsNamed,
} from './support/program.mjs';

const visible = (title) => windowsNamed(title, { onlyVisible: true }).length > 0;
const PAUSED = 'Assetto Corsa telemetry paused or disconnected';
const NOT_RUNNING = 'Waiting for the original Assetto Corsa (acs.exe)';

test('Assetto Corsa selected: speed and gear drawn live, paused when frozen, waiting and hidden when it stops',
  async (t) => {
    const namespace = uniqueNamespace();
    const standin = await startAcStandin(['--rate', '100'], { namespace });
    t.after(() => standin.child.kill('SIGKILL'));
    const run = await launch({ debug: true, namespace });
    t.after(() => run.child.kill('SIGKILL'));
    await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));
    await pickGame(main, 'ac');

    const selected = await invoke(main, 'set_overlay_game', { game: 'ac', port: 20777 });
    assert.deepEqual(Object.keys(selected), ['game', 'port', 'message']);
    assert.equal(selected.game, 'ac');
    await until('the live Assetto Corsa status', async () =>
      (await invoke(main, 'get_overlay_game_settings')).message === 'Assetto Corsa overlay telemetry connected');
    const showWidgets = async () => {
      for (const widget of ['speed', 'gear']) {
        assert.equal(await invoke(main, 'set_widget_visible', { widget, visible: true }), true);
      }
      await until('the speed and gear widgets shown', () => visible('Velorin Speed') && visible('Velorin Gear'));
    };
    await showWidgets();

    // The stand-in laps between 60 and 180 km/h, in gears 2 to 6 (its own rules): both pages draw it.
    const speed = await ready(await pageFor(run.port, 'overlay-speed.html'));
    const gear = await ready(await pageFor(run.port, 'overlay-gear.html'));
    const drawn = await until('speed and gear drawn', async () => {
      const seen = await evaluate(speed, `({ speed: document.getElementById('spd').textContent,
        gear: document.getElementById('gear').textContent,
        offline: document.body.getAttribute('data-game-offline') })`);
      const kmh = Number(seen.speed);
      return seen.offline !== 'true' && kmh >= 55 && kmh <= 185 && /^[2-6]$/.test(seen.gear) ? seen : undefined;
    }, 15000);
    const gearDrawn = await until('the gear widget drawn', async () => {
      const text = await evaluate(gear, "document.getElementById('gear').textContent");
      return /^[2-6]$/.test(text) ? text : undefined;
    }, 15000);
    await until('the speed changing', async () =>
      (await evaluate(speed, "document.getElementById('spd').textContent")) !== drawn.speed, 10000);
    assert.match(gearDrawn, /^[2-6]$/);

    // Frozen packet id: 2 s later the feed says paused.
    standin.child.kill('SIGUSR1');
    await until('the paused status', async () => (await invoke(main, 'get_overlay_game_settings')).message === PAUSED,
      10000);
    assert.equal((await invoke(main, 'get_local_iracing_session')).connected, false);

    // Running again, then gone: waiting for the game, and the widgets hide by themselves.
    standin.child.kill('SIGUSR1');
    await until('live again', async () => (await invoke(main, 'get_overlay_game_settings')).message !== PAUSED, 10000);
    await showWidgets();
    await stop(standin);
    await until('the waiting status', async () =>
      (await invoke(main, 'get_overlay_game_settings')).message === NOT_RUNNING, 10000);
    await until('the widgets hidden', () => !visible('Velorin Speed') && !visible('Velorin Gear'), 15000);
    assert.equal((await stop(run)).code, 0);
  });
