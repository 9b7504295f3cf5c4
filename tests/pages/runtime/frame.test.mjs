// The widget page frame: stored preferences applied and watched, drag only in move mode, lap and
// duration formats, and the overlay suite's value helpers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const rootProps = (page) => page.evaluate(() => {
  const style = document.documentElement.style;
  return {
    op: style.getPropertyValue('--op'), scale: style.getPropertyValue('--scale'),
    radius: style.getPropertyValue('--radius'), markShown: getComputedStyle(document.getElementById('wm')).display !== 'none',
  };
});

test('stored preferences give opacity, corners and the mark; scale is left to the window', async () => {
  const cases = [
    { storage: {}, defaults: { opacity: 0.93 }, expect: { op: '0.93', scale: '1', radius: '5px', markShown: true } },
    { storage: {}, defaults: {}, expect: { op: '0.94', scale: '1', radius: '5px', markShown: true } },
    {
      storage: { 'velorin.widgetPrefs.fuel': '{"opacity":0.5,"scale":1.3}', 'velorin.overlayCornerStyle': 'round',
        'velorin.removeBranding': '1' },
      defaults: { opacity: 0.94 }, expect: { op: '0.5', scale: '1', radius: '12px', markShown: false },
    },
    {
      storage: { 'velorin.widgetPrefs.fuel': 'not json', 'velorin.overlayCornerStyle': 'ROUND',
        'velorin.removeBranding': 'true' },
      defaults: { opacity: 0.9 }, expect: { op: '0.9', scale: '1', radius: '5px', markShown: true },
    },
    { storage: { 'velorin.widgetPrefs.fuel': '[0.2]' }, defaults: {}, expect: { op: '0.94', scale: '1', radius: '5px', markShown: true } },
    { storage: { 'velorin.widgetPrefs.fuel': '{"opacity":null}' }, defaults: { opacity: 0.8 }, expect: { op: '0.8', scale: '1', radius: '5px', markShown: true } },
  ];
  // The preferences are read at each call, so one page serves every case.
  const page = (await harness.open('__test/runtime-widget.html')).page;
  for (const [index, { storage, defaults, expect }] of cases.entries()) {
    await page.evaluate(([stored, given]) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
      window.VelorinRuntime.applyPrefs('fuel', given);
    }, [storage, defaults]);
    assert.deepEqual(await rootProps(page), expect, `case ${index}`);
  }
  const s = await harness.open('__test/runtime-widget.html', {
    storage: { 'velorin.widgetPrefs.fuel': '{"opacity":0.7,"scale":1.2,"enabled":true}' },
  });
  assert.deepEqual(await s.page.evaluate(() => window.VelorinRuntime.readPrefs('fuel', { corner: 'round' })),
    { opacity: 0.7, scale: 1.2, corner: 'round', removeBranding: false });
});

test('watched preferences follow storage events of other windows and a 1200 ms re-read', async () => {
  const widget = await harness.open('__test/runtime-widget.html');
  await widget.page.clock.install({ time: 1_000_000 });
  await widget.page.clock.pauseAt(1_010_000);  // slack for the real time that passes until the pause
  await widget.page.evaluate(() => { window.__stop = window.VelorinRuntime.watchPrefs('fuel', { opacity: 0.94 }); });
  const main = await widget.context.newPage();
  await main.goto(`${harness.origin}/__test/blank.html`);

  await main.evaluate(() => localStorage.setItem('velorin.widgetPrefs.fuel', '{"opacity":0.5}'));
  await widget.page.waitForFunction(() => document.documentElement.style.getPropertyValue('--op') === '0.5');
  await main.evaluate(() => localStorage.setItem('velorin.overlayCornerStyle', 'round'));
  await widget.page.waitForFunction(() => document.documentElement.style.getPropertyValue('--radius') === '12px');

  // A write the storage event does not announce (same window) is picked up by the timer.
  await widget.page.evaluate(() => localStorage.setItem('velorin.removeBranding', '1'));
  assert.equal((await rootProps(widget.page)).markShown, true);
  await widget.page.clock.runFor(1200);
  assert.equal((await rootProps(widget.page)).markShown, false);

  await widget.page.evaluate(() => window.__stop());
  await main.evaluate(() => localStorage.setItem('velorin.widgetPrefs.fuel', '{"opacity":0.25}'));
  await widget.page.clock.runFor(2500);
  assert.equal((await rootProps(widget.page)).op, '0.5', 'stopped watching');
});

test('a left press starts the window drag only in move mode', async () => {
  for (const [mode, button, sends] of [
    [null, 'left', false], ['1', 'left', false], ['0', 'left', true], ['0', 'right', false], ['0', 'middle', false],
  ]) {
    const storage = mode === null ? {} : { 'velorin.overlayClickThrough': mode };
    const s = await harness.open('__test/runtime-widget.html', {
      storage, responses: { start_widget_drag: { __reject: 'Window not found' } },
    });
    await s.page.evaluate(() => { window.VelorinRuntime.enableDrag('fuel'); window.VelorinRuntime.enableDrag('fuel'); });
    await s.page.mouse.click(30, 20, { button });
    const calls = await s.invokesOf('start_widget_drag');
    assert.deepEqual(calls.map((call) => call.args), sends ? [{ widget: 'fuel' }] : [], `mode ${mode} ${button}`);
    assert.deepEqual(s.errors, [], 'a failing drag command is ignored');
    await s.close();
  }
});

// [expression, expected]; `R` = VelorinRuntime, `S` = VelorinOverlaySuite, `U` = VelorinUnits.
const formats = [
  ['R.fmtLap(83.456)', '1:23.456'], ['R.fmtLap(9.5)', '0:09.500'], ['R.fmtLap(61.2)', '1:01.200'],
  ['R.fmtLap(59.9996)', '1:00.000'], ['R.fmtLap("83.456")', '1:23.456'], ['R.fmtLap(0)', '\u2014'],
  ['R.fmtLap(-3)', '\u2014'], ['R.fmtLap(null)', '\u2014'], ['R.fmtLap("")', '\u2014'],
  ['R.fmtTime(3600)', '1:00:00'], ['R.fmtTime(3723.9)', '1:02:03'], ['R.fmtTime(59.9)', '0:59'],
  ['R.fmtTime(125)', '2:05'], ['R.fmtTime(0)', '0:00'], ['R.fmtTime(-1)', '\u2014'], ['R.fmtTime(null)', '\u2014'],
  ['S.esc(`<a href="x">Tom & Jerry\'s</a>`)', '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;'],
  ['S.esc(null)', ''], ['S.esc(12)', '12'],
  ['S.num(3.14159)', '3.1'], ['S.num("2.25", 1, " s")', '2.3 s'], ['S.num(null)', '\u2014'], ['S.num("")', '\u2014'],
  ['S.int(2.5)', '3'], ['S.int(-2.5)', '-2'], ['S.int(undefined)', '\u2014'],
  ['S.pct(0.5)', 50], ['S.pct(87)', 87], ['S.pct(140)', 100], ['S.pct(-0.2)', 0], ['S.pct(null)', null],
  ['S.formatClassColor("0xffaa")', '#00ffaa'], ['S.formatClassColor("#00FFAA")', '#00FFAA'],
  ['S.formatClassColor(255)', '#0000ff'], ['S.formatClassColor("102030")', '#102030'],
  ['S.formatClassColor("blue")', '#8b96a8'], ['S.formatClassColor(null)', '#8b96a8'],
  ['S.formatClassColor(" 0x1FFAA00 ")', '#ffaa00'], ['S.formatClassColor("16777471")', '#0000ff'],
  ['S.fmtGap(0)', '+0.0'], ['S.fmtGap(-1.26)', '-1.3'], ['S.fmtGap(2.04)', '+2.0'], ['S.fmtGap(null)', '\u2014'],
  ['S.flags(0x00010008).map((f) => f.label)', ['BLACK', 'YELLOW']],
  ['S.flags(0x0000C000)', [{ label: 'CAUTION', tone: 'warn', bit: 0x00008000 }]],
  ['S.flags(0x100000004).map((f) => f.label)', ['GREEN']], ['S.flags(null)', []],
  ['S.mainFlag(0)', { label: 'GREEN', tone: 'good', bit: 0 }],
  ['S.mainFlag(0x21).label', 'CHECKERED'],
  ['S.wetness(1)', 'Dry'], ['S.wetness(9)', 'Wetness 9'], ['S.wetness(null)', '\u2014'],
  ['S.skies("3")', 'Overcast'], ['S.skies(7)', 'Skies 7'], ['S.sessionState(4)', 'Racing'],
  ['S.sessionState(9)', '\u2014'], ['S.gear(-1)', 'R'], ['S.gear(0)', 'N'], ['S.gear(4)', '4'],
  ['S.gear(null)', '\u2014'], ['S.pressure(180)', '180 kPa'], ['S.pressure(0)', '\u2014'],
  ['S.msToKmh(10)', 36], ['S.msToKmh(null)', null],
  ['S.g(9.80665)', 1], ['S.g("")', null],
];

test('lap and duration formats and the overlay suite helpers', async () => {
  const s = await harness.open('__test/runtime-widget.html');
  const got = await s.page.evaluate((expressions) => {
    const R = window.VelorinRuntime;
    const S = window.VelorinOverlaySuite;
    return expressions.map((expression) => new Function('R', 'S', `return ${expression};`)(R, S));
  }, formats.map((row) => row[0]));
  formats.forEach(([expression, expected], index) => assert.deepEqual(got[index], expected, expression));
  assert.equal(await s.page.evaluate(() => { window.VelorinUnits.set('imperial', false); return window.VelorinOverlaySuite.pressure(180); }),
    '26.1 psi');
});
