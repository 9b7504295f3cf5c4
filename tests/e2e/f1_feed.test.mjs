// F1 over UDP in the real program: with F1 selected as the overlay game on a free port, the F1 stand-in
// sends a session at 60 Hz to that port; the game-feed thread takes it in and the gear widget draws the
// stand-in's speed and gear, and the snapshot names the player.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  buildDir, evaluate, freePort, invoke, launch, pageFor, pickGame, ready, started, stop, until, windowsNamed,
} from './support/program.mjs';

const f1StandinPath = path.join(buildDir, 'tools/f1_standin/f1-standin');

function startF1Standin(args) {
  const child = spawn(f1StandinPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  return run;
}

for (const format of ['2025', '2026']) {
  test(`F1 ${format}: the gear widget shows the stand-in's speed and gear`, async (t) => {
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-f1-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const run = await launch({ dataDir, debug: true });
    t.after(() => run.child.kill('SIGKILL'));
    await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));
    await pickGame(main, 'iracing');  // the overlay game is set below; detection stays off

    const port = await freePort();
    const selected = await invoke(main, 'set_overlay_game', { game: 'f1', port });
    assert.equal(selected.game, 'f1');
    assert.equal(selected.port, port);
    await until('the intake waiting on the port', async () =>
      (await invoke(main, 'get_overlay_game_settings')).message === `Waiting for F1 UDP on port ${port}`);

    const standin = startF1Standin(['--port', String(port), '--rate', '60', '--format', format,
      '--speed', '216', '--gear', '6', '--name', 'Alex Standin']);
    t.after(() => standin.child.kill('SIGKILL'));
    await until('the F1 stand-in', () => standin.stdout.includes('ready') || standin.child.exitCode !== null);
    assert.match(standin.stdout, /ready/, standin.stderr);

    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'gear', visible: true }), true);
    await until('the gear widget shown', () => windowsNamed('Velorin Gear', { onlyVisible: true }).length > 0);
    const gear = await ready(await pageFor(run.port, 'overlay-gear.html'));
    await until('speed and gear drawn', async () => {
      const seen = await evaluate(gear, `({ gear: document.getElementById('gear').textContent,
        speed: document.getElementById('speed').textContent })`);
      return seen.gear === '6' && seen.speed === '216 km/h' ? seen : undefined;
    }, 20000);

    const snapshot = await invoke(main, 'get_local_iracing_session');
    assert.equal(snapshot.source, `f1-${format}-udp`);
    assert.equal(snapshot.connected, true);
    assert.equal(snapshot.driver.user_name, 'Alex Standin');
    assert.equal(snapshot.driver.car_screen_name, `F1 ${format}`);
    assert.equal((await invoke(main, 'get_overlay_game_settings')).message, 'F1 overlay telemetry connected');

    await stop(standin);
    assert.equal((await stop(run)).code, 0);
  });
}

// One car-telemetry datagram of the running session with a frame identifier far ahead (a corrupted or
// forged one, or a game that restarts its count) holds the feed up only for a moment: the game's own
// frames that keep coming are taken again, and the gear widget draws the game's gear.
test('F1: one datagram far ahead of the frame count stops the feed only for a moment', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-f1-ahead-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  await pickGame(main, 'iracing');  // the overlay game is set below; detection stays off
  const port = await freePort();
  assert.equal((await invoke(main, 'set_overlay_game', { game: 'f1', port })).game, 'f1');
  const standin = startF1Standin(['--port', String(port), '--rate', '60', '--format', '2025', '--speed', '216',
    '--gear', '6', '--session-uid', '0x5EED0000CAFE']);
  t.after(() => standin.child.kill('SIGKILL'));
  await until('the F1 stand-in', () => standin.stdout.includes('ready') || standin.child.exitCode !== null);
  assert.match(standin.stdout, /ready/, standin.stderr);
  assert.equal(await invoke(main, 'set_widget_visible', { widget: 'gear', visible: true }), true);
  await until('the gear widget shown', () => windowsNamed('Velorin Gear', { onlyVisible: true }).length > 0);
  const gear = await ready(await pageFor(run.port, 'overlay-gear.html'));
  const gearText = () => evaluate(gear, "document.getElementById('gear').textContent");
  await until('the game\'s gear drawn', async () => (await gearText()) === '6', 20000);
  await evaluate(gear, `(() => {
    window.e2eGears = new Set();
    const note = (event) => { window.e2eGears.add(event.payload?.telemetry?.gear); };
    return Promise.all([VelorinDesktop.event.listen('velorin://telemetry', note),
      VelorinDesktop.event.listen('velorin://telemetry-fast', note)]).then(() => true);
  })()`);

  // Format 2025, version 1, car telemetry (id 6) of 1352 bytes, the stand-in's session and player 0,
  // frame 2^30, gear 2.
  const ahead = Buffer.alloc(1352);
  ahead.writeUInt16LE(2025, 0);
  ahead.writeUInt8(1, 5);
  ahead.writeUInt8(6, 6);
  ahead.writeBigUInt64LE(0x5EED0000CAFEn, 7);
  ahead.writeUInt32LE(2 ** 30, 23);
  ahead.writeUInt16LE(100, 29);
  ahead.writeInt8(2, 29 + 15);
  const socket = dgram.createSocket('udp4');
  t.after(() => socket.close());
  await new Promise((resolve, reject) => socket.send(ahead, port, '127.0.0.1', (error) => (error ? reject(error) : resolve())));
  await until('the forged frame taken', () => evaluate(gear, 'window.e2eGears.has(2)'), 5000);

  // The game's frames win again within moments (the intake refuses them only for a few datagrams).
  const resumed = await until('the game\'s frames taken again', async () => {
    const snapshot = await invoke(main, 'get_local_iracing_session');
    const tick = snapshot.telemetry?.tick_count;
    return snapshot.connected && typeof tick === 'number' && tick < 2 ** 30 ? snapshot : undefined;
  }, 3000);
  assert.equal(resumed.source, 'f1-2025-udp');
  await until('the game\'s gear drawn again', async () => (await gearText()) === '6', 5000);

  await stop(standin);
  assert.equal((await stop(run)).code, 0);
});

// The user's way in: the Overlays view's port field and game list (with Apply), then the Gear card's
// Enabled box; once the stand-in's packets arrive the page itself shows the enabled widget.
test('picking F1 in the main window makes the gear widget draw the stand-in', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-f1-pick-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  await until('the overlay games loaded', () => evaluate(main, "typeof VelorinGames === 'object' && !!VelorinGames"));

  const port = await freePort();
  await evaluate(main, `(() => {
    document.querySelector('.nav .tab[data-view="overlays"]').click();
    const field = document.getElementById('overlayPort');
    field.value = '${port}';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const select = document.getElementById('overlayGame');
    select.value = 'f1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    document.getElementById('overlayGameApply').click();
  })()`);
  await until('F1 applied from the page', async () => {
    const settings = await invoke(main, 'get_overlay_game_settings');
    return settings.game === 'f1' && settings.port === port;
  });
  await until('the page applied it', () => evaluate(main, "VelorinGames.current() === 'f1' && !VelorinGames.busy"));
  assert.equal(await evaluate(main, `(() => {
    const box = document.querySelector('.overlayEnabled[data-widget="gear"]');
    if (!box.checked) box.click();
    return box.checked && !box.disabled;
  })()`), true);

  const standin = startF1Standin(['--port', String(port), '--rate', '60', '--format', '2025', '--speed', '187', '--gear', '5']);
  t.after(() => standin.child.kill('SIGKILL'));
  await until('the F1 stand-in', () => standin.stdout.includes('ready') || standin.child.exitCode !== null);
  assert.match(standin.stdout, /ready/, standin.stderr);

  await until('the gear widget shown by the page', () => windowsNamed('Velorin Gear', { onlyVisible: true }).length > 0, 20000);
  const gear = await ready(await pageFor(run.port, 'overlay-gear.html'));
  await until('speed and gear drawn', async () => {
    const seen = await evaluate(gear, `({ gear: document.getElementById('gear').textContent,
      speed: document.getElementById('speed').textContent })`);
    return seen.gear === '5' && seen.speed === '187 km/h' ? seen : undefined;
  }, 20000);
  assert.equal(await evaluate(main, "document.getElementById('sdkPill').textContent"), 'F1 25/26 live');

  await stop(standin);
  assert.equal((await stop(run)).code, 0);
});
