// Widget windows on the real desktop, driven through the commands the pages use: shown without taking the
// focus and kept above the main window; click-through passing a real click to the window below; a drag
// started from the widget moving it. Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAIN_TITLE, evaluate, focusedWindow, invoke, lastLogLine, launch, pageFor, ready, sleep, stackingOrder, started, stop,
  until, windowInfo, windowState, windowsNamed, xdotool,
} from './support/program.mjs';

const SPEED_TITLE = 'Velorin Speed';

async function startWithMainPage(t) {
  const run = await launch({ debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  const log = await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  const [mainWindow] = await until('the main window', () => windowsNamed(MAIN_TITLE, { onlyVisible: true }));
  return { run, log, main, mainWindow };
}

const shownSpeedWindow = () => until('the speed window mapped', () => windowsNamed(SPEED_TITLE, { onlyVisible: true })[0]);
// A widget's page loads when its window is first shown.
const speedPage = async (run) => ready(await pageFor(run.port, 'overlay-speed.html'));

// Records the page's mouse presses (in screen coordinates) from now on.
const recordPresses = (page) => evaluate(page, `(() => {
  window.e2ePresses = [];
  document.addEventListener('mousedown', (event) => window.e2ePresses.push([event.screenX, event.screenY]), true);
  return true;
})()`);
const presses = (page) => evaluate(page, 'window.e2ePresses');

function centre(id) {
  const { x, y, width, height } = windowInfo(id);
  return [Math.round(x + width / 2), Math.round(y + height / 2)];
}

test('a widget shown through the command is mapped, kept above and leaves the focus alone; hiding unmaps it',
  async (t) => {
    const { run, log, main, mainWindow } = await startWithMainPage(t);
    xdotool('windowactivate', '--sync', mainWindow);
    const focusBefore = focusedWindow();
    assert.equal(focusBefore, Number(mainWindow));

    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true }), true);
    const shown = await shownSpeedWindow();
    assert.ok(windowState(shown).includes('_NET_WM_STATE_ABOVE'), 'kept above other windows');
    const order = stackingOrder();
    assert.ok(order.indexOf(Number(shown)) > order.indexOf(Number(mainWindow)), `stacked over the main window: ${order}`);
    await sleep(300);
    assert.equal(focusedWindow(), focusBefore, 'showing a widget does not take the focus');
    const speed = await speedPage(run);
    await until('the page flag set after the page loaded', () => evaluate(speed, 'window.__velorinWidgetVisible'));

    // Unknown ids answer an error and change nothing.
    await assert.rejects(invoke(main, 'set_widget_visible', { widget: 'Speed', visible: false }),
      /Unknown overlay widget: Speed/);
    assert.ok(windowInfo(shown).mapped);

    assert.equal(await invoke(main, 'set_widget_visible', { widget: 'speed', visible: false }), false);
    await until('the speed window unmapped', () => !windowInfo(shown).mapped);
    assert.equal(await evaluate(speed, 'window.__velorinWidgetVisible'), false);
    // Ctrl+C in a terminal ends the program as a quit does.
    assert.deepEqual(await stop(run, 'SIGINT'), { code: 0, signal: null });
    assert.match(lastLogLine(log), /\[INFO\] Interrupt signal received; quitting\.$/);
  });

test('click-through lets a real click reach the window below; off, the widget takes it', async (t) => {
  const { run, log, main, mainWindow } = await startWithMainPage(t);
  const below = windowInfo(mainWindow);
  await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true });
  const shown = await shownSpeedWindow();
  const speed = await speedPage(run);
  // Over the middle of the main window, so whatever passes through lands on its page.
  await invoke(main, 'set_widget_position',
    { widget: 'speed', x: below.x + Math.round(below.width / 2), y: below.y + Math.round(below.height / 2) });
  await until('the widget moved over the main window', () => {
    const info = windowInfo(shown);
    return info.x > below.x && info.y > below.y && info.x + info.width < below.x + below.width;
  });
  await recordPresses(main);
  await recordPresses(speed);

  await invoke(main, 'set_widget_clickthrough', { widget: 'speed', enabled: true });
  await sleep(300);
  const [x, y] = centre(shown);
  xdotool('mousemove', String(x), String(y));
  xdotool('click', '1');
  await until('the click on the main page', async () => (await presses(main)).length === 1);
  assert.deepEqual(await presses(speed), [], 'a click-through widget gets no click');

  await invoke(main, 'set_widget_clickthrough', { widget: 'speed', enabled: false });
  await sleep(300);
  xdotool('mousemove', String(x + 1), String(y));
  xdotool('click', '1');
  await until('the click on the widget', async () => (await presses(speed)).length === 1);
  assert.equal((await presses(main)).length, 1, 'the widget now takes the click');
  assert.deepEqual(await stop(run), { code: 0, signal: null });  // a session that ends sends SIGTERM
  assert.match(lastLogLine(log), /\[INFO\] Termination signal received; quitting\.$/);
});

// What get_widget_position answers against the X server's own geometry of the window.
// Answers the X server's place.
async function assertReadBack(main, shown, what) {
  const { x, y } = windowInfo(shown);
  assert.deepEqual(await invoke(main, 'get_widget_position', { widget: 'speed' }), [x, y], what);
  return [x, y];
}
const savedSpeedPlace = (main) =>
  evaluate(main, "saveWidgetPositions().then(() => JSON.parse(localStorage.getItem('velorin.widgetPos.speed')))");

test('places are read back as the X server has them after a drag, a move by the window manager and a move sent; ' +
     'a saved place off every screen is shown on the screen and stays saved until the user moves the widget',
async (t) => {
  const { run, main } = await startWithMainPage(t);
  // The widget pages start the drag on a press while click-through is off.
  await evaluate(main, "localStorage.setItem('velorin.overlayClickThrough', '0'); true");
  await invoke(main, 'set_widget_clickthrough', { widget: 'speed', enabled: false });
  await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true });
  const shown = await shownSpeedWindow();
  await speedPage(run);
  await invoke(main, 'set_widget_position', { widget: 'speed', x: 300, y: 300 });
  // Answered once the window is there, so the read that follows sees it.
  assert.deepEqual(await assertReadBack(main, shown, 'right after the move sent'), [300, 300]);
  const [x, y] = centre(shown);
  xdotool('mousemove', String(x), String(y));
  xdotool('mousedown', '1');
  await sleep(400);
  for (let step = 1; step <= 10; step += 1) {
    xdotool('mousemove', String(x + 20 * step), String(y + 15 * step));
    await sleep(40);
  }
  xdotool('mouseup', '1');
  const moved = await until('the widget moved by the drag', () => {
    const info = windowInfo(shown);
    return info.x >= 450 && info.y >= 400 ? info : undefined;
  }, 10000);
  assert.ok(Math.abs(moved.x - 500) <= 5 && Math.abs(moved.y - 450) <= 5, `moved to ${moved.x},${moved.y}`);
  await assertReadBack(main, shown, 'after the drag');
  for (const [toX, toY] of [[700, 350], [40, 620]]) {
    xdotool('windowmove', '--sync', shown, String(toX), String(toY));
    assert.deepEqual(await assertReadBack(main, shown, 'after windowmove'), [toX, toY]);
  }

  // The place saved for a monitor that is gone (the session's screen is 1920 x 1080): shown inside the
  // screen's nearest edges at the widget's size, and saved again unchanged.
  const { width, height } = windowInfo(shown);
  await evaluate(main, `localStorage.setItem('velorin.widgetPos.speed', JSON.stringify({ x: 2600, y: 1500 }));
    restoreWidgetPositions().then(() => true)`);
  const placed = await until('the widget on the screen', () => {
    const info = windowInfo(shown);
    return info.x === 1920 - width && info.y === 1080 - height ? info : undefined;
  });
  assert.deepEqual([placed.width, placed.height], [width, height]);
  assert.deepEqual(await savedSpeedPlace(main), { x: 2600, y: 1500 });
  // Moved by the user, its new place is saved.
  xdotool('windowmove', '--sync', shown, '640', '360');
  assert.deepEqual(await savedSpeedPlace(main), { x: 640, y: 360 });
  assert.equal((await stop(run)).code, 0);
});

// A button of the main page, put where a widget will stand; counts the clicks it gets and answers its
// centre in screen coordinates.
async function placeButton(main, mainWindow) {
  await evaluate(main, `(() => {
    const button = document.createElement('button');
    button.id = 'e2eUnderWidget';
    button.textContent = 'under the widget';
    button.style.cssText = 'position:fixed;left:520px;top:300px;width:240px;height:120px;z-index:99999';
    window.e2eButtonClicks = 0;
    button.addEventListener('click', () => { window.e2eButtonClicks += 1; });
    document.body.appendChild(button);
    return true;
  })()`);
  const client = windowInfo(mainWindow);
  const rect = await evaluate(main, `(() => {
    const r = document.getElementById('e2eUnderWidget').getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  })()`);
  return { x: client.x + Math.round(rect[0] + rect[2] / 2), y: client.y + Math.round(rect[1] + rect[3] / 2) };
}

test('with the widgets locked a click over a widget reaches the main window below it: shown for the first time, ' +
     'rescaled, moved and shown again', async (t) => {
  const { run, main, mainWindow } = await startWithMainPage(t);
  const button = await placeButton(main, mainWindow);
  // Locked for driving while every widget is still hidden, as leaving the Overlays view does.
  await evaluate(main, 'applyClickThrough(true).then(() => true)');
  // The widget's top-left corner up and left of the button's centre, so the centre is inside the widget.
  const placeOver = (dx, dy) => invoke(main, 'set_widget_position', { widget: 'speed', x: button.x - dx, y: button.y - dy });
  await placeOver(60, 40);
  let clicks = 0;
  const clickThrough = async (what, shown) => {
    const { x, y, width, height } = windowInfo(shown);
    assert.ok(button.x > x && button.x < x + width && button.y > y && button.y < y + height,
      `${what}: the widget at ${x},${y} ${width}x${height} covers the button's centre ${button.x},${button.y}`);
    xdotool('mousemove', String(button.x), String(button.y));
    xdotool('click', '1');
    clicks += 1;
    await until(`${what}: the click on the main window's button`,
      async () => (await evaluate(main, 'window.e2eButtonClicks')) === clicks, 5000);
  };

  // Shown as the page shows a widget it switched on: visible, then click-through (unchanged).
  await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true });
  await invoke(main, 'set_widget_clickthrough', { widget: 'speed', enabled: true });
  const shown = await shownSpeedWindow();
  const speed = await speedPage(run);
  await recordPresses(speed);
  await clickThrough('shown for the first time', shown);

  const before = windowInfo(shown);
  await invoke(main, 'set_widget_scale', { widget: 'speed', baseWidth: 220, baseHeight: 125, scale: 1.5 });
  await until('the widget rescaled', () => windowInfo(shown).width > before.width);
  await clickThrough('rescaled', shown);

  await placeOver(30, 20);
  await until('the widget moved', () => windowInfo(shown).x !== before.x);
  await clickThrough('moved', shown);

  await invoke(main, 'set_widget_visible', { widget: 'speed', visible: false });
  await until('the speed window unmapped', () => !windowInfo(shown).mapped);
  await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true });
  await invoke(main, 'set_widget_clickthrough', { widget: 'speed', enabled: true });
  await until('the speed window mapped again', () => windowInfo(shown).mapped);
  await clickThrough('shown again', shown);

  assert.deepEqual(await presses(speed), [], 'the locked widget got none of the clicks');
  assert.equal((await stop(run)).code, 0);
});

// At 100 % and 150 % (the 1.25 case is in widget_places), a widget rescaled while on screen answers the size
// the X server gave it, as its inner and as its outer size (a widget has no frame).
test('at scale factors of 1 and 1.5 a rescaled widget reads back the size the X server holds', async (t) => {
  for (const factor of ['1', '1.5']) {
    const run = await launch({ debug: true, env: { QT_SCALE_FACTOR: factor } });
    t.after(() => run.child.kill('SIGKILL'));
    await started(run);
    const main = await ready(await pageFor(run.port, 'index.html'));
    await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true });
    const shown = await shownSpeedWindow();
    const speed = await speedPage(run);
    const before = windowInfo(shown);
    await invoke(main, 'set_widget_scale', { widget: 'speed', baseWidth: 220, baseHeight: 125, scale: 1.3 });
    const server = await until(`${factor}: the speed widget resized`, () => {
      const info = windowInfo(shown);
      return info.width !== before.width ? info : undefined;
    });
    const size = { width: server.width, height: server.height };
    assert.deepEqual(await evaluate(speed, 'VelorinDesktop.window.innerSize()'), size, `${factor}: inner size`);
    assert.deepEqual(await evaluate(speed, 'VelorinDesktop.window.outerSize()'), size, `${factor}: outer size`);
    assert.equal((await stop(run)).code, 0);
  }
});
