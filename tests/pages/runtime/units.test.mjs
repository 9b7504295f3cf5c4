// Display units: conversions, the missing-value dash, and one unit choice followed by every window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

// [expression, metric, imperial]; each expression is evaluated with `U` = VelorinUnits.
const conversions = [
  ['U.speed(10)', '36 km/h', '22 mph'],
  ['U.speed(0)', '0 km/h', '0 mph'],
  ['U.speed("10")', '36 km/h', '22 mph'],
  ['U.speedValue(10)', 36, 22.369362920544],
  ['U.fuel(10, "kg")', '10.0 kg', '22.0 lb'],
  ['U.fuel(10, "L")', '10.0 L', '2.6 US gal'],
  ['U.fuel(10)', '10.0 L', '2.6 US gal'],
  ['U.temperature(25)', '25.0 \u00b0C', '77.0 \u00b0F'],
  ['U.pressure(180)', '180.0 kPa', '26.1 psi'],
  ['U.pressure(26, "psi")', '179.3 kPa', '26.0 psi'],
  ['U.distance(100)', '100.0 m', '328.1 ft'],
  ['U.sdkQuantity("72.00 kph")', '72 km/h', '45 mph'],
  ['U.sdkQuantity(" 45 MPH ")', '72 km/h', '45 mph'],
  ['U.sdkQuantity("5.51 km")', '5.510 km', '3.424 mi'],
  ['U.sdkQuantity("3.42 mi")', '5.504 km', '3.420 mi'],
  ['U.sdkQuantity("unlimited")', 'unlimited', 'unlimited'],
  ['U.sdkQuantity("1.2.3 km")', '\u2014', '\u2014'],
  ['U.sdkQuantity(72)', '\u2014', '\u2014'],
  ['U.format(1.005, 2)', '1.01', '1.01'],
  ['U.format(-2.5, 0)', '-3', '-3'],
  ['U.fuelUnit("kg")', 'kg', 'lb'],
  ['U.speedUnit()', 'km/h', 'mph'],
];

const missing = ['null', 'undefined', '""', '"  "', '"fast"', 'NaN', 'Infinity', '[]', '{}'];

test('conversions and formats in both systems, and a dash for every missing value', async () => {
  const s = await harness.open('__test/runtime-widget.html');
  for (const [system, column] of [['metric', 1], ['imperial', 2]]) {
    const got = await s.page.evaluate(([system, expressions]) => {
      window.VelorinUnits.set(system, false);
      const U = window.VelorinUnits;
      return expressions.map((expression) => new Function('U', `return ${expression};`)(U));
    }, [system, conversions.map((row) => row[0])]);
    conversions.forEach((row, index) => {
      if (typeof row[column] === 'number') assert.ok(Math.abs(got[index] - row[column]) < 1e-9, `${system} ${row[0]}`);
      else assert.equal(got[index], row[column], `${system} ${row[0]}`);
    });
    const dashes = await s.page.evaluate((values) => {
      const U = window.VelorinUnits;
      return values.map((text) => {
        const value = new Function(`return ${text};`)();
        return [U.speed(value), U.fuel(value), U.temperature(value), U.pressure(value), U.distance(value),
          U.speedValue(value), U.finite(value)];
      });
    }, missing);
    dashes.forEach((row, index) => {
      assert.deepEqual(row, ['\u2014', '\u2014', '\u2014', '\u2014', '\u2014', null, false], `${system} ${missing[index]}`);
    });
  }
  assert.deepEqual(await s.page.evaluate(() => [true, false, ' 2.5 ', '1e3'].map(window.VelorinUnits.finite)),
    [true, true, true, true]);
});

test('numbers near zero carry no sign, and tick precision follows the tick spacing', async () => {
  const s = await harness.open('__test/runtime-widget.html');
  const numbers = [
    ['U.format(-0, 3)', '0.000'], ['U.format(-0.0004, 3)', '0.000'], ['U.format(-0.0005, 3)', '-0.001'],
    ['U.format(-0.004, 2)', '0.00'], ['U.signed(0, 3)', '0.000'], ['U.signed(-0, 3)', '0.000'],
    ['U.signed(0.0004, 3)', '0.000'], ['U.signed(-0.0004, 3)', '0.000'], ['U.signed(0.0005, 3)', '+0.001'],
    ['U.signed(-1.25, 3)', '-1.250'], ['U.signed(1.25, 1)', '+1.3'], ['U.signed(1e-12, 0)', '0'],
  ];
  const got = await s.page.evaluate((rows) => rows.map(([expression]) =>
    new Function('U', `return ${expression};`)(window.VelorinUnits)), numbers);
  numbers.forEach(([expression, expected], index) => assert.equal(got[index], expected, expression));

  // Five evenly spaced ticks over each range, as a chart labels them (two decimals at least below a span
  // of 10): never two alike, and no more decimals than the spacing needs.
  const ranges = [[-0.6, 0.6, 2], [-0.0012, 0.0012, 4], [0, 0.004, 3], [89.99, 90.01, 3], [0, 50, 0], [0, 9, 2],
    [-0.05, 0.05, 2], [100, 100.4, 2]];
  const ticks = await s.page.evaluate((list) => list.map(([low, high]) => {
    const U = window.VelorinUnits;
    const span = high - low;
    const decimals = U.stepDecimals(span / 4, span < 10 ? 2 : 0);
    return { decimals, labels: [0, 1, 2, 3, 4].map((i) => U.format(low + (span * i) / 4, decimals)) };
  }), ranges);
  ranges.forEach(([low, high, decimals], index) => {
    const { labels } = ticks[index];
    assert.equal(ticks[index].decimals, decimals, `${low}..${high}`);
    assert.equal(new Set(labels).size, 5, `${low}..${high}: ${labels.join(' ')}`);
    assert.ok(labels.every((label) => !/^-0(\.0+)?$/.test(label)), labels.join(' '));
  });
  assert.deepEqual(await s.page.evaluate(() => [0, NaN, Infinity].map((step) => window.VelorinUnits.stepDecimals(step, 2))),
    [2, 2, 2]);
});

test('a unit choice in the main window switches every open window and redraws its widgets', async () => {
  const main = await harness.open('__test/runtime-main.html', { responses: { write_client_log: null } });
  const widget = await main.context.newPage();
  await widget.goto(`${harness.origin}/__test/runtime-widget.html`);
  await widget.evaluate(() => {
    // The widget's snapshot reads are refused, so that every draw is the event's or a units change's.
    window.__velorinFake.respond('get_local_iracing_session_relative', { __reject: 'Velorin relative SDK cache lock failed' });
    window.__events = [];
    window.__draws = 0;
    window.addEventListener('velorin:units-changed', (event) => window.__events.push(event.detail));
    window.__velorinWidgetVisible = true;
    window.VelorinRuntime.onTelemetry(() => { window.__draws += 1; });
    window.__velorinFake.emit('velorin://telemetry', { connected: true, source: 'irsdk-live', telemetry: {} });
  });
  const widgetState = () => widget.evaluate(() => ({
    system: window.VelorinUnits.system, unit: document.getElementById('unit').textContent,
    events: window.__events, draws: window.__draws,
  }));
  assert.deepEqual(await widgetState(), { system: 'metric', unit: 'km/h', events: [], draws: 1 });

  await main.page.selectOption('#units', 'imperial');
  await widget.waitForFunction(() => window.VelorinUnits.system === 'imperial');
  assert.deepEqual(await widgetState(), {
    system: 'imperial', unit: 'mph', events: [{ previous: 'metric', system: 'imperial' }], draws: 2,
  });
  assert.deepEqual(await main.page.evaluate(() => [
    localStorage.getItem('velorin.units.v1'), document.getElementById('fuelMarginLabel').textContent,
  ]), ['imperial', 'Safety margin (US gal)']);

  // Setting the system it already has fires nothing; clearing storage means metric everywhere.
  await main.page.evaluate(() => window.VelorinUnits.set('imperial'));
  await main.page.evaluate(() => localStorage.clear());
  await widget.waitForFunction(() => window.VelorinUnits.system === 'metric');
  const after = await widgetState();
  assert.deepEqual(after.events, [{ previous: 'metric', system: 'imperial' }, { previous: 'imperial', system: 'metric' }]);
  assert.equal(after.draws, 3);
});

test('the main window shows its fuel margin in gallons when imperial is stored', async () => {
  const s = await harness.open('__test/runtime-main.html', { storage: { 'velorin.units.v1': 'imperial' } });
  assert.deepEqual(await s.page.evaluate(() => [
    document.getElementById('fuelMargin').value, document.getElementById('units').value,
    document.getElementById('fuelMarginLabel').textContent,
  ]), ['0.3963', 'imperial', 'Safety margin (US gal)']);
});

test('an unreadable stored system means metric', async () => {
  const s = await harness.open('__test/runtime-widget.html', { storage: { 'velorin.units.v1': 'Imperial' } });
  assert.equal(await s.page.evaluate(() => window.VelorinUnits.system), 'metric');
});
