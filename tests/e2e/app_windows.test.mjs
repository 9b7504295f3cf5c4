// The app's windows on the real desktop beside its always-on-top widgets: the main window opens inside the
// screen's work area with its frame, Ctrl + mouse wheel zooms no page (only the widget scale command does),
// the app's own dialogs open above a shown widget, and a desktop notification's body reaches the
// notification server as text, not markup.
// Run inside tests/e2e/desktop-session (scripts/test does).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  MAIN_TITLE, evaluate, focusedWindow, invoke, launch, pageFor, ready, sleep, stackingOrder, startDisplay, started, stop,
  until, windowInfo, windowState, windowsNamed, xdotool,
} from './support/program.mjs';

const SPEED_TITLE = 'Velorin Speed';

const numbers = (text) => (text.split('=')[1] || '').split(',').map((part) => Number(part.trim()));

// The main window's client area and frame (the window manager's extents around it), and the work area.
function mainWindowPlace(id) {
  const client = windowInfo(id);
  const [left, right, top, bottom] = numbers(execFileSync('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { encoding: 'utf8' }));
  const [areaX, areaY, areaWidth, areaHeight] = numbers(execFileSync('xprop', ['-root', '_NET_WORKAREA'], { encoding: 'utf8' }));
  return {
    client,
    frame: { x: client.x - left, y: client.y - top, width: client.width + left + right, height: client.height + top + bottom },
    area: { x: areaX, y: areaY, width: areaWidth, height: areaHeight },
  };
}

function assertFrameInside({ frame, area }, what) {
  assert.ok(frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
    frame.y + frame.height <= area.y + area.height,
    `${what}: the frame ${frame.x},${frame.y} ${frame.width}x${frame.height} lies inside the work area ` +
    `${area.x},${area.y} ${area.width}x${area.height}`);
}

async function startWithMainPage(t) {
  const run = await launch({ debug: true });
  t.after(() => run.child.kill('SIGKILL'));
  await started(run);
  const main = await ready(await pageFor(run.port, 'index.html'));
  const [mainWindow] = await until('the main window', () => windowsNamed(MAIN_TITLE, { onlyVisible: true }));
  return { run, main, mainWindow };
}

// Shows the speed widget in move mode over the middle of the main window; answers its window and page.
async function speedOverMain(run, main, mainWindow) {
  await evaluate(main, "localStorage.setItem('velorin.overlayClickThrough', '0'); true");
  await invoke(main, 'set_widget_clickthrough', { widget: 'speed', enabled: false });
  await invoke(main, 'set_widget_visible', { widget: 'speed', visible: true });
  const shown = await until('the speed window mapped', () => windowsNamed(SPEED_TITLE, { onlyVisible: true })[0]);
  const page = await ready(await pageFor(run.port, 'overlay-speed.html'));
  const below = windowInfo(mainWindow);
  const x = below.x + Math.round(below.width / 2) - 100;
  const y = below.y + Math.round(below.height / 2) - 60;
  await invoke(main, 'set_widget_position', { widget: 'speed', x, y });
  await until('the widget over the main window', () => {
    const info = windowInfo(shown);
    return info.x === x && info.y === y;
  });
  return { shown, page };
}

const centre = (id) => {
  const { x, y, width, height } = windowInfo(id);
  return [String(Math.round(x + width / 2)), String(Math.round(y + height / 2))];
};

// Counts the Ctrl + wheel events the page sees from now on.
const zoomOf = (page) => evaluate(page, 'Math.round(window.devicePixelRatio * 100) / 100');

const countCtrlWheels = (page) => evaluate(page, `(() => {
  window.e2eCtrlWheels = 0;
  window.addEventListener('wheel', (event) => { if (event.ctrlKey) window.e2eCtrlWheels += 1; });
  return true;
})()`);

// Three Ctrl + wheel steps over the window, as a user zooming in would; answers the page's zoom after
// they reached the page and the engine has had its time to act on them.
async function ctrlWheelOver(id, page) {
  await countCtrlWheels(page);
  xdotool('mousemove', ...centre(id));
  xdotool('keydown', 'ctrl');
  try {
    xdotool('click', '--repeat', '3', '--delay', '80', '4');
  } finally {
    xdotool('keyup', 'ctrl');
  }
  await until('the wheel steps on the page', async () => (await evaluate(page, 'window.e2eCtrlWheels')) === 3);
  await sleep(800);
  return zoomOf(page);
}

test('Ctrl + mouse wheel zooms neither the main window nor a widget in move mode; the scale command still does',
  async (t) => {
    const { run, main, mainWindow } = await startWithMainPage(t);
    // Where its frame fits, the main window opens at its size, centred.
    const opened = await until('the main window placed', () => {
      const place = mainWindowPlace(mainWindow);
      return place.frame.x > 0 ? place : undefined;
    });
    assert.deepEqual([opened.client.width, opened.client.height], [1440, 900]);
    assertFrameInside(opened, 'on the session screen');
    assert.equal(await zoomOf(main), 1);
    assert.equal(await ctrlWheelOver(mainWindow, main), 1, 'the main window kept its zoom');

    const { shown, page } = await speedOverMain(run, main, mainWindow);
    await invoke(main, 'set_widget_scale', { widget: 'speed', baseWidth: 202, baseHeight: 107, scale: 1.2 });
    await until('the widget zoomed by the command', async () => (await zoomOf(page)) === 1.2);
    assert.equal(await ctrlWheelOver(shown, page), 1.2, 'the widget kept the zoom of its scale');
    await invoke(main, 'set_widget_scale', { widget: 'speed', baseWidth: 202, baseHeight: 107, scale: 1.0 });
    await until('the widget back at its size', async () => (await zoomOf(page)) === 1);
    assert.equal((await stop(run)).code, 0);
  });

test("the app's save dialog opens above a shown widget, as a dialog of the main window", async (t) => {
  const { run, main, mainWindow } = await startWithMainPage(t);
  const { shown } = await speedOverMain(run, main, mainWindow);
  const before = new Set(stackingOrder());
  // Not awaited: the answer comes once the dialog is closed.
  await evaluate(main, `(() => {
    window.e2eExported = 'waiting';
    VelorinDesktop.core.invoke('export_lap_file', { filename: 'Velorin-e2e.velorin-lap.json',
      contents: '{"format":"velorin-lap","version":1}' })
      .then((written) => { window.e2eExported = written; }, (error) => { window.e2eExported = String(error); });
    return true;
  })()`);
  const dialog = await until('the save dialog', () => stackingOrder().find((id) => !before.has(id)));
  await until('the dialog mapped', () => windowInfo(String(dialog)).mapped);
  const order = stackingOrder();
  assert.ok(order.indexOf(dialog) > order.indexOf(Number(shown)), `the dialog is stacked over the widget: ${order}`);
  assert.ok(windowState(String(dialog)).includes('_NET_WM_STATE_ABOVE'), 'kept above like the widgets');
  const owner = execFileSync('xprop', ['-id', String(dialog), 'WM_TRANSIENT_FOR'], { encoding: 'utf8' });
  assert.equal(Number(owner.split('#')[1]), Number(mainWindow), `a dialog of the main window: ${owner}`);

  // The key goes to the focused dialog through the server, so its release is seen too.
  await until('the dialog focused', () => focusedWindow() === dialog);
  xdotool('key', 'Escape');
  await until('the export cancelled', async () => (await evaluate(main, 'window.e2eExported')) === false);
  assert.equal((await stop(run)).code, 0);
});

// What the session's notification server (dunst) got and drew: its history, newest first.
function notificationHistory() {
  execFileSync('dunstctl', ['close-all']);
  const history = JSON.parse(execFileSync('dunstctl', ['history'], { encoding: 'utf8' }));
  return history.data[0].map((entry) => Object.fromEntries(Object.entries(entry).map(([key, value]) => [key, value.data])));
}

test('a notification body with markup characters reaches a markup-taking server escaped, the title as sent',
  async (t) => {
    const { run, main } = await startWithMainPage(t);
    const capabilities = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.Notifications',
      '/org/freedesktop/Notifications', 'org.freedesktop.Notifications.GetCapabilities'], { encoding: 'utf8' });
    assert.match(capabilities, /string "body-markup"/, 'the session server takes markup in the body');

    const title = 'Race alert: <b>GT3</b> & co';
    const body = 'IMSA <b>Sprint</b> & <i>Endurance</i> starts in 10 minutes <a href="https://example.invalid/">join</a>';
    assert.equal(await invoke(main, 'send_notification', { title, body }), null);
    const shown = await until('the notification at the server', () =>
      notificationHistory().find((entry) => entry.appname === 'Velorin' && entry.summary === title));
    assert.equal(shown.body, 'IMSA &lt;b&gt;Sprint&lt;/b&gt; &amp; &lt;i&gt;Endurance&lt;/i&gt; starts in 10 minutes ' +
      '&lt;a href="https://example.invalid/"&gt;join&lt;/a&gt;');
    // The server escapes the summary itself and draws the body's markup: both read as sent.
    assert.ok(shown.message.endsWith(`\n${shown.body}`), shown.message);
    assert.equal((await stop(run)).code, 0);
  });

test('on a 1440 x 900 screen the main window opens at the largest size whose frame fits the work area',
  async (t) => {
    const { server, manager, env } = await startDisplay({ size: '1440x900', windowManager: true });
    const sessionDisplay = process.env.DISPLAY;
    t.after(() => { process.env.DISPLAY = sessionDisplay; manager.kill('SIGKILL'); server.kill('SIGKILL'); });
    process.env.DISPLAY = env.DISPLAY;  // the program and every X tool below use this display
    const { run, mainWindow } = await startWithMainPage(t);
    const opened = await until('the main window placed', () => {
      const place = mainWindowPlace(mainWindow);
      return place.frame.x >= 0 && place.frame.y >= 0 ? place : undefined;
    });
    assertFrameInside(opened, 'on a 1440 x 900 screen');
    const { client, frame, area } = opened;
    // No larger size would fit with the frame, and none smaller than the least the window allows is used.
    assert.equal(frame.width, area.width, `${client.width} wide`);
    assert.equal(frame.height, area.height, `${client.height} high`);
    assert.ok(client.width >= 900 && client.height >= 620, `${client.width}x${client.height}`);
    // Still there a moment later: nothing moved it back to where the frame would leave the screen.
    await sleep(1000);
    assert.deepEqual(mainWindowPlace(mainWindow).frame, frame);
    assert.equal((await stop(run)).code, 0);
  });
