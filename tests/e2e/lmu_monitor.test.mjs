// Le Mans Ultimate in the real program: the LMU stand-in ticks under the game's process name; the monitor
// reports it live at the stand-in's rate, stale when its block freezes, and with LMU selected the gear
// widget draws the stand-in's gear and speed; a car the player does not control gives no values. A
// diagnostic capture records it, and one still open when the program quits is ended in its file.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  buildDir, evaluate, invoke, launch, pageFor, pickGame, ready, started, stop, uniqueNamespace, until, windowsNamed,
} from './support/program.mjs';

const lmuStandinPath = path.join(buildDir, 'tools/lmu_standin/lmu-standin');
const STANDIN_HZ = 20;
const STALE = 'Telemetry stopped updating. Resume driving; frozen values are not live.';
const PLAYER_CONTROL = 'Waiting for player control. AI-controlled laps and in-game replays are not recorded.';

// A capture file's records, each checked: one compact object per line, every object's keys in ascending
// byte order, the header first.
function captureRecords(file) {
  const text = readFileSync(file, 'utf8');
  assert.ok(text.endsWith('\n'));
  const sortedKeys = (value, where) => {
    if (Array.isArray(value)) { value.forEach((item) => sortedKeys(item, where)); return; }
    if (value === null || typeof value !== 'object') return;
    const keys = Object.keys(value);
    const bytes = (key) => Buffer.from(key, 'utf8');
    for (let i = 1; i < keys.length; i += 1) {
      assert.ok(Buffer.compare(bytes(keys[i - 1]), bytes(keys[i])) < 0, `${where}: ${keys[i - 1]} before ${keys[i]}`);
    }
    keys.forEach((key) => sortedKeys(value[key], `${where}.${key}`));
  };
  const records = text.slice(0, -1).split('\n').map((line, i) => {
    assert.doesNotMatch(line, /^\s|\s$/, `line ${i + 1}`);
    const record = JSON.parse(line);
    sortedKeys(record, `line ${i + 1}`);
    return record;
  });
  assert.equal(records[0].type, 'header');
  assert.equal(records[0].source, 'LMU_Data');
  return records;
}

async function startLmuStandin(args, namespace) {
  const child = spawn(lmuStandinPath, ['--as-game', '--rate', String(STANDIN_HZ), ...args],
                      { env: { ...process.env, VELORIN_OBJECT_NAMESPACE: namespace }, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  await until('the LMU stand-in', () => run.stdout.includes('ready') || child.exitCode !== null, 10000);
  assert.match(run.stdout, /ready/, `the LMU stand-in did not start: ${run.stderr}`);
  return run;
}

test('LMU stand-in: live at its rate, stale when frozen, drawn by the gear widget, no values without player control',
  async (t) => {
    const namespace = uniqueNamespace();
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-lmu-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    let standin = await startLmuStandin([], namespace);
    t.after(() => standin.child.kill('SIGKILL'));
    const run = await launch({ dataDir, debug: true, namespace });
    t.after(() => run.child.kill('SIGKILL'));
    await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));
    await pickGame(main, 'lmu');

    // A rate window closes every 2 s; every tick of the stand-in is a new sample. The first window may
    // hold the program's own start, so a later one is the measure.
    let seenHz = [];
    const live = await until('the live status at the stand-in\'s rate', async () => {
      const status = await invoke(main, 'get_lmu_status');
      if (status.state !== 'live') return undefined;
      if (seenHz.at(-1) !== status.receivedHz) seenHz.push(status.receivedHz);
      return Math.abs(status.receivedHz - STANDIN_HZ) <= STANDIN_HZ / 4 ? status : undefined;
    }).catch((error) => { throw new Error(`${error.message}; receivedHz seen: ${seenHz.join(', ')}`); });
    assert.ok(live.runningGames.includes('lmu'));
    assert.equal(live.mappingOpen, true);
    assert.equal(live.fresh, true);
    assert.equal(live.sample.gear, 3);

    // A capture: started twice (one file), frames of the live samples, the end line on stop.
    const capture = await invoke(main, 'start_lmu_capture');
    assert.deepEqual(Object.keys(capture), ['active', 'path', 'samples', 'bytes', 'seconds', 'error']);
    assert.equal(capture.active, true);
    assert.match(capture.path, /lmu-diagnostics[/\\]Velorin-LMU-\d+\.jsonl$/);
    assert.equal((await invoke(main, 'start_lmu_capture')).path, capture.path);
    await until('live samples captured', async () => (await invoke(main, 'get_lmu_status')).capture.samples >= 3);
    const stopped = await invoke(main, 'stop_lmu_capture');
    assert.equal(stopped.active, false);
    assert.equal(stopped.error, null);
    const records = captureRecords(capture.path);
    assert.ok(records.length >= 5);
    assert.ok(records.slice(1, -1).every((record) => record.type === 'frame'));
    assert.equal(records.at(-2).sample.gear, 3);
    assert.deepEqual(records.at(-1), { endedAtMs: records.at(-1).endedAtMs, reason: 'user stopped',
                                       samples: stopped.samples, type: 'end' });

    assert.equal((await invoke(main, 'set_overlay_game', { game: 'lmu', port: 20777 })).game, 'lmu');
    const driving = await until('the LMU frame connected', async () => {
      const snapshot = await invoke(main, 'get_local_iracing_session');
      return snapshot.source === 'lmu' && snapshot.connected ? snapshot : undefined;
    });
    assert.equal(driving.driver.car_path.startsWith('lmu:car:'), true);
    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'gear', visible: true }), true);
    await until('the gear widget shown', () => windowsNamed('Velorin Gear', { onlyVisible: true }).length > 0);
    const gear = await ready(await pageFor(run.port, 'overlay-gear.html'));
    await until('the stand-in\'s gear and speed drawn', async () => {
      const seen = await evaluate(gear, `({ gear: document.getElementById('gear').textContent,
        speed: document.getElementById('speed').textContent })`);
      return seen.gear === '3' && seen.speed === '180 km/h' ? seen : undefined;
    });

    // A frozen block: the same sample for 1.5 s is stale, its frozen values kept but not live.
    standin.child.kill('SIGUSR1');
    const stale = await until('the stale status', async () => {
      const status = await invoke(main, 'get_lmu_status');
      return status.state === 'stale' ? status : undefined;
    }, 10000);
    assert.equal(stale.message, STALE);
    assert.equal(stale.fresh, false);
    assert.ok(stale.ageMs >= 1500);
    assert.equal(stale.sample.gear, 3);
    await until('the feed unconnected with the stale message', async () => {
      const snapshot = await invoke(main, 'get_local_iracing_session');
      return !snapshot.connected && snapshot.message === STALE;
    }, 10000);

    // The player's car driven by someone else (control 1): live for the monitor, no values for the widgets.
    await stop(standin);
    standin = await startLmuStandin(['--set', 'vehicle[0].control=1'], namespace);
    await until('live again with control 1', async () => {
      const status = await invoke(main, 'get_lmu_status');
      return status.state === 'live' && status.sample.control === 1;
    });
    const waiting = await until('the player-control message', async () => {
      const snapshot = await invoke(main, 'get_local_iracing_session');
      return snapshot.message === PLAYER_CONTROL ? snapshot : undefined;
    }, 10000);
    assert.equal(waiting.connected, false);
    assert.equal(waiting.telemetry, null);

    // Quitting during a capture still ends its file.
    const open = await invoke(main, 'start_lmu_capture');
    assert.notEqual(open.path, capture.path);
    await until('a frame captured', async () => (await invoke(main, 'get_lmu_status')).capture.bytes > open.bytes);
    assert.equal((await stop(run)).code, 0);
    const last = captureRecords(open.path);
    assert.equal(last.at(-1).type, 'end');
    assert.equal(last.at(-1).reason, 'application exit');
    assert.ok(last.length >= 3);
    await stop(standin);
  });
