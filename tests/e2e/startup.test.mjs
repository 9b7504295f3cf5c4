// The program's life on the virtual desktop: one start line, a second start handing over to the first
// (which shows its main window even after an autostart), closing the main window hides it, and the
// tray's "Quit Velorin" ends the process with 0. Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import {
  closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ADD_NOTEBOOK_TURN,
  MAIN_TITLE, evaluate, exitedWithin, invoke, launch, pageFor, quitThroughTray, ready, sleep, started, stop, trayIconWindow,
  until, windowsNamed, within, xdotool,
} from './support/program.mjs';

const sendToSocket = (socketPath, text) => new Promise((resolve, reject) => {
  const socket = net.createConnection({ path: socketPath }, () => socket.end(text));
  socket.on('close', resolve);
  socket.on('error', reject);
});
const visibleMainWindow = () => windowsNamed(MAIN_TITLE, { onlyVisible: true }).join('\n');
const startLines = (logPath) =>
  readFileSync(logPath, 'utf8').split('\n').filter((line) => line.includes('Velorin 2.4.16 starting.'));
// The program started by Start with Windows in a data folder of its own, its main window hidden.
async function startAutostarted(t) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  const first = await launch({ dataDir, args: ['--autostart'] });
  // Ended before its folder goes, so it writes nothing there afterwards.
  t.after(async () => {
    first.child.kill('SIGKILL');
    await first.exited;
    rmSync(dataDir, { recursive: true, force: true });
  });
  const logPath = await started(first);
  await until('main hidden after the autostart', () => !visibleMainWindow());
  const socketPath = path.join(dataDir, 'Quendarix', 'Velorin', 'com.quendarix.velorin.instance');
  return { dataDir, first, logPath, socketPath };
}

test('one start line; a second start exits 0 and reveals the autostarted main window; quit ends with 0', async (t) => {
  const { dataDir, first, logPath, socketPath } = await startAutostarted(t);
  assert.equal(startLines(logPath).length, 1);

  // Another process of this user sends a hand-over nested 100,000 deep: it is refused with a line in the
  // log, and the program goes on (the second start below still reaches it).
  await sendToSocket(socketPath, '{"args":' + '['.repeat(100000) + ']'.repeat(100000) + ',"cwd":"/"}');
  const refusal = '[WARN] A second start sent an unreadable hand-over; it was ignored.';
  await until('the refusal', () => readFileSync(logPath, 'utf8').includes(refusal) || first.child.exitCode !== null);
  assert.equal(first.child.signalCode, null, 'the program survives the hand-over');
  assert.equal(first.child.exitCode, null, 'the program survives the hand-over');

  const second = await launch({ dataDir, args: ['--autostart'] });
  const ended = await exitedWithin(second);
  assert.deepEqual(ended, { code: 0, signal: null }, second.stderr);
  assert.doesNotMatch(second.stdout, /started; log:/);
  await until('main shown by the second start', visibleMainWindow);
  assert.equal(startLines(logPath).length, 1, 'the second start writes no start line');

  // Closing the main window only hides it.
  const main = visibleMainWindow().split('\n')[0];
  xdotool('windowactivate', '--sync', main);
  xdotool('key', 'alt+F4');
  await until('main hidden by its close', () => !visibleMainWindow());
  await sleep(500);
  assert.equal(first.child.exitCode, null, 'closing the main window leaves the process running');

  assert.deepEqual(await quitThroughTray(first), { code: 0, signal: null });
});

test('two starts at once leave exactly one program, ten times over; the other exits 0 before the web engine starts', async (t) => {
  for (let round = 0; round < 10; round += 1) {
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
    t.after(() => rmSync(dataDir, { recursive: true, force: true }));
    const runs = await Promise.all([launch({ dataDir }), launch({ dataDir })]);
    t.after(() => runs.forEach((run) => run.child.kill('SIGKILL')));
    const firstEnd = await within(Promise.race(runs.map((run, i) => run.exited.then((end) => ({ i, end })))), 30000,
      { i: -1, end: { code: 'timeout' } });
    assert.deepEqual(firstEnd.end, { code: 0, signal: null }, `round ${round}: ${runs.map((r) => r.stderr).join('\n')}`);
    const survivor = runs[1 - firstEnd.i];
    const handedOver = runs[firstEnd.i];
    await started(survivor);
    assert.doesNotMatch(handedOver.stdout, /started; log:/);
    assert.doesNotMatch(handedOver.stderr, /qt\.webenginecontext/, 'the second start never started the web engine');
    await sleep(300);
    assert.equal(survivor.child.exitCode, null, `round ${round}: the survivor still runs`);
    assert.deepEqual(await stop(survivor), { code: 0, signal: null });
  }
});

test('a data folder too deep for a socket name claims the instance in the private runtime folder', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'a-folder-name-long-enough-to-push-the-socket-path-past-its-limit'.repeat(2));
  const runtime = path.join(root, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { XDG_RUNTIME_DIR: runtime };
  const first = await launch({ dataDir, env });
  t.after(() => first.child.kill('SIGKILL'));
  await started(first);
  assert.ok(readdirSync(runtime).some((name) => name.endsWith('.instance')), 'the claim is in the runtime folder');
  const second = await launch({ dataDir, env });
  const ended = await exitedWithin(second);
  assert.deepEqual(ended, { code: 0, signal: null }, second.stderr);
  assert.deepEqual(await stop(first), { code: 0, signal: null });
});

test('a page registers a global shortcut and gets its press and release from anywhere on the desktop', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const run = await launch({ dataDir, debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  // A widget's page loads when its window is first shown.
  const main = await ready(await pageFor(run.port, 'index.html'));
  assert.equal(await invoke(main, 'set_widget_visible', { widget: 'gear', visible: true }), true);
  const page = await ready(await pageFor(run.port, 'overlay-gear.html'));
  const registered = await evaluate(page, `(async () => {
    const shortcut = VelorinDesktop.globalShortcut;
    window.shortcutStates = [];
    const outcome = (promise) => promise.then(() => 'ok', (error) => String(error));
    return {
      bad: await outcome(shortcut.register('Ctrl+Shift+Nope', () => {})),
      good: await outcome(shortcut.register(['ctrl+shift+K', 'Alt+F9'], (event) =>
        window.shortcutStates.push(event.shortcut + ' ' + event.state))),
      again: await outcome(shortcut.register('Ctrl+Shift+K', () => {})),
      known: await shortcut.isRegistered('Shift+Ctrl+K'),
    };
  })()`);
  assert.equal(registered.good, 'ok');
  assert.match(registered.bad, /Nope/);
  assert.match(registered.again, /already registered/);
  assert.equal(registered.known, true);

  xdotool('key', 'ctrl+shift+k');
  xdotool('key', 'alt+F9');
  const states = await until('the shortcut events', async () => {
    const seen = await evaluate(page, 'window.shortcutStates');
    return seen.length >= 4 ? seen : undefined;
  });
  assert.deepEqual(states, ['ctrl+shift+K Pressed', 'ctrl+shift+K Released', 'Alt+F9 Pressed', 'Alt+F9 Released']);

  const cleared = await evaluate(page, `VelorinDesktop.globalShortcut.unregisterAll()
    .then(() => VelorinDesktop.globalShortcut.isRegistered('Ctrl+Shift+K'))`);
  assert.equal(cleared, false);
  run.child.kill('SIGTERM');
  assert.equal((await run.exited).code, 0);
});

test('a notebook keystroke and a settings change made 1 s before kill -9 are there after a restart', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  // Outside requests (artwork, the schedule) fail at once on a closed local port.
  const env = { VELORIN_TEST_CONNECT_TO: '::127.0.0.1:9' };
  const first = await launch({ dataDir, debug: true, env });
  t.after(() => first.child.kill('SIGKILL'));
  await started(first);
  let main = await ready(await pageFor(first.port, 'index.html'));
  await evaluate(main, `localStorage.setItem('velorin.ownedContent',
    JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() })); true`);
  // The notebook through its view: a layout and a car, a turn added, then one keystroke in its notes.
  await evaluate(main, `(() => {
    ${ADD_NOTEBOOK_TURN}
    return true;
  })()`);
  await until('the turn added', () => evaluate(main, "!document.getElementById('cn-edit').hidden"));
  await evaluate(main, `(() => {
    const field = document.getElementById('cn-notes');
    field.value += 'brake at the 100 board';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const density = document.getElementById('uiDensity');
    density.value = 'comfortable';
    density.dispatchEvent(new Event('change'));
    return true;
  })()`);
  await sleep(1000);
  first.child.kill('SIGKILL');
  assert.equal((await first.exited).signal, 'SIGKILL');

  const second = await launch({ dataDir, debug: true, env });
  t.after(() => second.child.kill('SIGKILL'));
  // The web engine takes longer to start after it was killed; a loaded machine longer still.
  await until('the restart', () => second.stdout.includes('started; log:') || second.child.exitCode !== null, 90000);
  await started(second);
  main = await ready(await pageFor(second.port, 'index.html'));
  const kept = await evaluate(main, `({
    density: localStorage.getItem('velorin.uiDensity'),
    comfortable: document.body.classList.contains('comfortable'),
    notes: VelorinCornerStore.create(localStorage).list().map((note) => note.corner + ': ' + note.notes),
  })`);
  assert.deepEqual(kept, { density: 'comfortable', comfortable: true, notes: ['5: brake at the 100 board'] });
  assert.deepEqual(await stop(second), { code: 0, signal: null });
});

// Ends of a run, each right after the user changed things (20 widget places, the density, a note): the
// tray's quit with its menu already open, SIGTERM, kill -9 a second later and kill -9 at once. After
// each restart every value is the newest; after kill -9 at once each may also be the one before it (the
// mirror may not have had it yet, nor web storage), never older.
test('what the user set last comes back after a tray quit, SIGTERM, and kill -9 one second later or at once', async (t) => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(dataDir, { recursive: true, force: true }));
  const env = { VELORIN_TEST_CONNECT_TO: '::127.0.0.1:9' };
  const values = (round) => ({
    places: Array.from({ length: 20 }, (_, i) => JSON.stringify({ x: 100 + 10 * i + round, y: 100 + round })),
    density: round % 2 ? 'comfortable' : 'compact',
    note: 'round ' + round,
  });
  const start = async () => {
    const run = await launch({ dataDir, debug: true, env });
    t.after(() => run.child.kill('SIGKILL'));
    // The web engine takes longer to start after it was killed; a loaded machine longer still.
    await until('the start', () => run.stdout.includes('started; log:') || run.child.exitCode !== null, 90000);
    await started(run);
    return { run, main: await ready(await pageFor(run.port, 'index.html')) };
  };
  const read = (main) => evaluate(main, `({
    places: WIDGETS.map((widget) => localStorage.getItem('velorin.widgetPos.' + widget)),
    density: localStorage.getItem('velorin.uiDensity'),
    note: VelorinCornerStore.create(localStorage).list().map((note) => note.notes).join(),
  })`);
  // Sets the round's values as the user does, once the mirror has caught up with the start-up.
  const change = async (main, round) => {
    const { places, density, note } = values(round);
    await evaluate(main, `(() => {
      WIDGETS.forEach((widget, i) => localStorage.setItem('velorin.widgetPos.' + widget, ${JSON.stringify(places)}[i]));
      const density = document.getElementById('uiDensity');
      density.value = ${JSON.stringify(density)};
      density.dispatchEvent(new Event('change'));
      const field = document.getElementById('cn-notes');
      field.value = ${JSON.stringify(note)};
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    })()`);
  };
  const prepare = async (main, first) => {
    if (first) {
      // The game stays iRacing whatever simulator another test on this machine runs (a detected one
      // would open the Overlays view, whose leaving saves every widget place).
      await evaluate(main, `localStorage.setItem('velorin.ownedContent',
        JSON.stringify({ cars: ['Mazda MX-5 Cup'], tracks: [], syncedAt: Date.now() }));
        localStorage.setItem('velorin.autoGame.v1', '0');
        localStorage.setItem('velorin.overlayGame.v1', JSON.stringify({ game: 'iracing', port: 20777 }));
        window.reloadAsked = true;
        setTimeout(() => location.reload(), 0);
        true`);
      await until('the page loaded again', () => evaluate(main,
        "!window.reloadAsked && document.readyState === 'complete' && !!window.VelorinDesktop"), 60000);
    }
    await evaluate(main, `(() => { ${ADD_NOTEBOOK_TURN}; return true; })()`);
    await until('the turn open', () => evaluate(main, "!document.getElementById('cn-edit').hidden"));
    await until('the mirror idle', () => evaluate(main, 'VelorinStorageMirror.unconfirmed() === 0'));
  };
  const ends = [
    ['the tray\'s quit', async ({ run, main }, round) => {
      const icon = await until('the tray icon', trayIconWindow);
      xdotool('mousemove', '--window', icon, '10', '10');
      xdotool('click', '1');
      await sleep(500);
      xdotool('key', 'Up');  // "Quit Velorin", chosen once the values are set
      await change(main, round);
      xdotool('key', 'Return');
      assert.deepEqual(await exitedWithin(run), { code: 0, signal: null });
    }],
    ['SIGTERM', async ({ run, main }, round) => {
      await change(main, round);
      run.child.kill('SIGTERM');
      assert.deepEqual(await exitedWithin(run), { code: 0, signal: null });
    }],
    ['kill -9 a second later', async ({ run, main }, round) => {
      await change(main, round);
      await sleep(1000);
      run.child.kill('SIGKILL');
      assert.equal((await run.exited).signal, 'SIGKILL');
    }],
    ['kill -9 at once', async ({ run, main }, round) => {
      await change(main, round);
      run.child.kill('SIGKILL');
      assert.equal((await run.exited).signal, 'SIGKILL');
    }],
  ];

  // Every value once before the rounds, all the way into both stores: each round then has an older
  // value that must not come back.
  let program = await start();
  await prepare(program.main, true);
  await change(program.main, 0);
  await until('round 0 kept', () => evaluate(program.main,
    "localStorage.getItem('velorin.corner-notes.typing.v1') === null && VelorinStorageMirror.unconfirmed() === 0"));
  for (let round = 1; round <= ends.length; round += 1) {
    const [name, end] = ends[round - 1];
    await end(program, round);
    program = await start();
    const kept = await read(program.main);
    const newest = values(round);
    const before = values(round - 1);
    const atOnce = name === 'kill -9 at once';
    for (const field of ['density', 'note']) {
      const allowed = atOnce ? [newest[field], before[field]] : [newest[field]];
      assert.ok(allowed.includes(kept[field]), `after ${name}: ${field} is ${kept[field]}, not ${allowed.join(' or ')}`);
    }
    kept.places.forEach((place, i) => {
      const allowed = atOnce ? [newest.places[i], before.places[i]] : [newest.places[i]];
      assert.ok(allowed.includes(place), `after ${name}: widget place ${i} is ${place}, not ${allowed.join(' or ')}`);
    });
    t.diagnostic(`after ${name}: every value as it should be`);
    if (round < ends.length) await prepare(program.main, false);
  }
  assert.deepEqual(await stop(program.run), { code: 0, signal: null });
});

// A data folder that is a file: a message window names it and the reason, and the program ends once it
// is closed.
test('a data folder that cannot be used is named in a message window before the program ends', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const dataDir = path.join(root, 'not-a-folder');
  writeFileSync(dataDir, 'a file where the data folder belongs');
  const run = await launch({ dataDir });
  t.after(() => run.child.kill('SIGKILL'));
  const box = await until('the message window', () => windowsNamed('Velorin', { onlyVisible: true })[0]
    || (run.child.exitCode !== null ? 'ended' : null), 30000);
  assert.notEqual(box, 'ended', run.stderr);
  assert.match(run.stderr, new RegExp('Velorin cannot start: its data folder cannot be used\\.\\n\\n' +
    path.join(dataDir, 'Quendarix', 'Velorin').replace(/[.*+?^${}()|[\]\\/]/g, '\\$&') + '\\n.+'));
  assert.equal(run.child.exitCode, null, 'the program waits for the message to be read');
  xdotool('windowactivate', '--sync', box);
  xdotool('key', 'Return');
  assert.deepEqual(await exitedWithin(run), { code: 101, signal: null });
});

// A process of this user holding hundreds of connections to the single-instance socket open: all but a
// few are closed at once, those few after their 3 s, and a real second start is served afterwards.
test('the single-instance socket closes a flood of idle connections and still takes the next hand-over', async (t) => {
  const { dataDir, first, logPath, socketPath } = await startAutostarted(t);
  const COUNT = 400;
  let closed = 0;
  let connected = 0;
  let told = 0;
  const sockets = [];
  for (let i = 0; i < COUNT; i += 1) {
    // Those beyond the socket's backlog are refused by the system (EAGAIN) before the program sees them.
    const socket = net.createConnection({ path: socketPath }, () => { connected += 1; });
    let heard = '';
    socket.on('data', (data) => { heard += data; });
    socket.on('close', () => {
      closed += 1;
      if (heard === 'busy\n') told += 1;
    });
    socket.on('error', () => {});
    sockets.push(socket);
  }
  t.after(() => sockets.forEach((socket) => socket.destroy()));
  await until('all but a few closed at once', () => closed >= COUNT - 4, 2500);
  assert.ok(told > 0 && told >= connected - 4, `those closed at once were told it is busy (${told} of ${connected})`);
  await until('the rest dropped after their time', () => closed === COUNT, 20000);
  const log = readFileSync(logPath, 'utf8');
  assert.match(log, /\[WARN\] More hand-overs reached the single-instance socket than the 4 it serves at once; the others were told it is busy\./);
  assert.match(log, /\[WARN\] A hand-over did not complete within 3 s; it was dropped\./);
  assert.equal(first.child.exitCode, null, 'the program survives');

  const second = await launch({ dataDir });
  assert.deepEqual(await exitedWithin(second), { code: 0, signal: null }, second.stderr);
  await until('main shown by the second start', visibleMainWindow);
  assert.deepEqual(await stop(first), { code: 0, signal: null });
});

// A process of this user keeps every place the single-instance socket serves taken by connections that
// never finish. A second start must not end with 0 unless the main window came forward: at first the
// four are dropped after their 3 s and a retry is taken; then they are opened again at once whenever one
// is dropped, and the second start ends with 1 and its line instead.
test('a second start while four connections that never finish hold the socket: the window comes forward or it ends with 1', async (t) => {
  const { dataDir, first, logPath, socketPath } = await startAutostarted(t);
  const sockets = new Set();
  let holding = true;
  const hold = (again) => {
    const socket = net.createConnection({ path: socketPath });
    socket.on('error', () => {});
    socket.resume();
    socket.on('close', () => {
      sockets.delete(socket);
      if (again && holding) hold(again);
    });
    sockets.add(socket);
  };
  t.after(() => {
    holding = false;
    sockets.forEach((socket) => socket.destroy());
  });
  const release = async () => {
    holding = false;
    sockets.forEach((socket) => socket.destroy());
    await until('the places free', () => sockets.size === 0);
    await sleep(300);
    holding = true;
  };

  for (const again of [false, true]) {
    // Hidden, so that only a hand-over brings it forward (closing it hides it).
    const shown = visibleMainWindow().split('\n')[0];
    if (shown) {
      xdotool('windowactivate', '--sync', shown);
      xdotool('key', 'alt+F4');
    }
    await until('main hidden', () => !visibleMainWindow());
    for (let i = 0; i < 4; i += 1) hold(again);
    await sleep(300);
    const second = await launch({ dataDir });
    const ended = await exitedWithin(second, 30000);
    if (ended.code === 0) {
      await until('main shown by the second start', visibleMainWindow, 5000);
      t.diagnostic(`${again ? 'held again' : 'held once'}: handed over`);
    } else {
      assert.deepEqual(ended, { code: 1, signal: null }, second.stderr);
      assert.match(second.stderr, /^Velorin is already running but did not answer; .+\.$/m);
      assert.equal(second.stderr.match(/did not answer/g).length, 1, 'one line');
      t.diagnostic(`${again ? 'held again' : 'held once'}: ${second.stderr.match(/^Velorin is already running.*$/m)[0]}`);
    }
    assert.doesNotMatch(second.stdout, /started; log:/, 'never a second program');
    assert.equal(startLines(logPath).length, 1);
    assert.equal(first.child.exitCode, null, 'the first runs on');
    await release();
  }
  assert.match(readFileSync(logPath, 'utf8'), /\[WARN\] More hand-overs reached the single-instance socket than the 4 it serves at once; the others were told it is busy\./);
  assert.deepEqual(await stop(first), { code: 0, signal: null });
});

// The data folder on a small disk of its own, filled while the program runs: a note written then reaches
// neither store, and a SIGTERM quit says so in a notification before the program ends.
test('a clean quit with a change no store could write says so in a notification', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'velorin-startup-'));
  const dataDir = path.join(root, 'disk');
  mkdirSync(dataDir);
  let mounted = false;
  let run = null;
  t.after(() => {
    if (run) run.child.kill('SIGKILL');
    if (mounted) execFileSync('umount', ['-l', dataDir]);
    rmSync(root, { recursive: true, force: true });
  });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', dataDir], { stdio: 'pipe' });
    mounted = true;
  } catch (error) {
    // Root (as CI runs) can always mount one: there the case fails rather than passing unrun.
    const why = `no small disk of its own here: ${String(error.stderr || error.message).trim()}`;
    if (process.getuid?.() === 0) throw new Error(why);
    t.skip(why);
    return;
  }
  const env = { VELORIN_TEST_CONNECT_TO: '::127.0.0.1:9' };
  run = await launch({ dataDir, debug: true, env });
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  await until('the mirror idle', () => evaluate(main, 'VelorinStorageMirror.unconfirmed() === 0'));

  const filler = openSync(path.join(dataDir, 'filler'), 'w');
  for (const size of [1 << 20, 4096, 1]) {
    const block = Buffer.alloc(size, 120);
    try {
      for (;;) writeSync(filler, block);
    } catch (error) {
      assert.equal(error.code, 'ENOSPC');
    }
  }
  closeSync(filler);
  await evaluate(main, "localStorage.setItem('velorin.notes.mx5__spa', 'brake at the 100 board'); true");
  await until('the refusal said', () => evaluate(main,
    "document.getElementById('storageMirrorNotice').textContent.includes('could not keep a safety copy')"));
  // What the session's notification server (dunst) got: its history, once every shown one is closed.
  const bodies = () => {
    execFileSync('dunstctl', ['close-all']);
    return JSON.parse(execFileSync('dunstctl', ['history'], { encoding: 'utf8' })).data[0].map((entry) => entry.body.data);
  };
  const said = '1 change could not be saved before Velorin quit: the disk is full.';
  assert.equal(bodies().includes(said), false, 'not before the quit');
  run.child.kill('SIGTERM');
  assert.deepEqual(await exitedWithin(run), { code: 0, signal: null });
  assert.ok(bodies().includes(said), bodies().join('\n'));
});
