// Standings, relative, track map and traffic widgets: the other cars from the field lists.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';
import { openWidget, loadPacket, lightCopy, withValues, fastPacket } from '../support/widget-page.mjs';

let harness;
const full = loadPacket('packet-full.json');
const idle = loadPacket('packet-idle.json');
before(async () => { harness = await startHarness(); });
after(async () => { await harness.stop(); });

const MARKUP_NAME = '<img src=x onerror="window.__injected=1">Kai <b>Bold</b>';

// A field of `count` cars in position order; the player (car index 100) runs at `playerPosition`.
function field(count, playerPosition) {
  const cars = [];
  for (let position = 1; position <= count; position += 1) {
    const carIdx = position === playerPosition ? 100 : position;
    cars.push({ ...full.telemetry.cars[0], car_idx: carIdx, name: `Driver ${position}`, position, lap_dist_pct: position / 100 });
  }
  return withValues(full, { telemetry: { cars }, driver: { car_idx: 100 } });
}

const standingsRows = (widget) => widget.rows('rows');

// The runtime carries field lists over light copies only for 1500 ms, so the light copy follows a fresh full
// packet at once: a slow test machine must not age the lists out between the two.
async function sendLightCopyOf(widget, packet) {
  await widget.emit('velorin://telemetry', packet);
  await widget.send(lightCopy(packet));
}

test('standings widget shows ten rows around the player from a full packet and a light copy', async () => {
  const widget = await openWidget(harness, 'overlay-standings.html', { interval: 33 });
  const expectRows = async () => {
    const rows = await standingsRows(widget);
    assert.equal(rows.length, 10);
    assert.deepEqual(rows.map((row) => row[0]), ['5', '6', '7', '8', '9', '10', '11', '12', '13', '14']);
    // Position, class bar, number, name, rating, last lap, best lap.
    assert.deepEqual(rows[4], ['9', '', '51', 'Alex Reiner', '3.8k', '1:41.970', '1:40.590']);
    const classes = await widget.page.evaluate(() => [...document.querySelectorAll('#rows > .vr-tr')].map((row) => row.className));
    assert.equal(classes[4], 'vr-tr me');
    assert.deepEqual(await widget.texts(['fieldCount', 'lapInfo', 'subtitle']), {
      fieldCount: '20 cars · live', lapInfo: 'LAP 14', subtitle: 'RACE',
    });
  };
  await widget.send(full);
  await expectRows();
  await widget.page.evaluate(() => { document.querySelector('#rows > .vr-tr').__kept = true; });
  await sendLightCopyOf(widget, full);
  await expectRows();
  // An unchanged field leaves the shown rows in place.
  assert.equal(await widget.page.evaluate(() => document.querySelector('#rows > .vr-tr').__kept), true);
  const colour = await widget.page.evaluate(() => document.querySelector('#rows .vr-class-dot').style.background);
  assert.equal(colour, 'rgb(255, 218, 89)');

  await widget.send(idle);
  assert.deepEqual(await standingsRows(widget), []);
  assert.deepEqual(await widget.texts(['fieldCount', 'lapInfo']), { fieldCount: 'Waiting for field', lapInfo: 'LAP —' });
  assert.deepEqual(widget.errors, []);
});

test('standings window follows the player through the field', async () => {
  const widget = await openWidget(harness, 'overlay-standings.html', { interval: 33 });
  const cases = [
    [40, 2, 1, 10], [40, 20, 16, 25], [40, 39, 31, 40], [6, 3, 1, 6],
  ];
  for (const [count, playerPosition, first, last] of cases) {
    await widget.send(field(count, playerPosition));
    const shown = (await standingsRows(widget)).map((row) => Number(row[0]));
    const expected = Array.from({ length: last - first + 1 }, (_, i) => first + i);
    assert.deepEqual(shown, expected, `${count} cars, player P${playerPosition}`);
  }
  // Without the player among the cars, the top ten.
  await widget.send(withValues(field(30, 12), { driver: { car_idx: 99 } }));
  assert.deepEqual((await standingsRows(widget)).map((row) => row[0]), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
});

test('standings sorts unclassified cars last by index and formats ratings', async () => {
  const widget = await openWidget(harness, 'overlay-standings.html', { interval: 33 });
  const base = full.telemetry.cars[0];
  const cars = [
    { ...base, car_idx: 9, position: 0, name: 'Nine', irating: null, car_number: null },
    { ...base, car_idx: 4, position: null, name: 'Four', irating: 3000 },
    { ...base, car_idx: 2, position: 2, name: '', irating: 2456 },
    { ...base, car_idx: 5, position: 1, name: 'Leader', irating: 1349, on_pit_road: true },
  ];
  await widget.send(withValues(full, { telemetry: { cars } }));
  const rows = await standingsRows(widget);
  assert.deepEqual(rows.map((row) => [row[0], row[2] === '' ? '' : 'n', row[3], row[4]]), [
    ['1', 'n', 'Leader', '1.3k'], ['2', 'n', 'Driver', '2.5k'], ['—', 'n', 'Four', '3k'], ['—', '', 'Nine', '—'],
  ]);
  const classes = await widget.page.evaluate(() => [...document.querySelectorAll('#rows > .vr-tr')].map((row) => row.className));
  assert.equal(classes[0], 'vr-tr pit');

  await widget.send(withValues(full, { telemetry: { cars: [] } }));
  assert.equal(await widget.text('rows'), 'Field timing becomes available when the game supplies field data.');
  assert.equal(await widget.text('fieldCount'), 'Waiting for field');
});

test('relative widget shows the three nearest cars each way around the player', async () => {
  const widget = await openWidget(harness, 'overlay-relative.html');
  const check = async () => {
    const rows = await widget.rows('rows');
    assert.deepEqual(rows, [
      ['P5', '', '#38', 'Nadia Karimi', '+5.6'], ['P8', '', '#9', 'Tomás Herrera', '+3.2'],
      ['P6', '', '#65', 'Sofia Almeida', '+1.4'], ['P9', '', '', 'YOU', '0.0'],
      ['P7', '', '#10', 'Grace Whitfield', '-0.8'], ['P10', '', '#79', 'Chloé Laurent', '-2.9'],
      ['P11', '', '#16', 'Aiko Tanabe', '-6.3'],
    ]);
    const classes = await widget.page.evaluate(() => [...document.querySelectorAll('#rows > .vr-tr')].map((row) => row.className));
    assert.deepEqual(classes, ['vr-tr ahead', 'vr-tr ahead', 'vr-tr ahead', 'vr-tr me', 'vr-tr behind', 'vr-tr behind', 'vr-tr behind']);
    assert.deepEqual(await widget.texts(['lr', 'classPos']), { lr: '', classPos: 'Class P9 · Overall P9' });
  };
  await widget.send(full);
  await check();
  await sendLightCopyOf(widget, full);
  await check();

  await widget.send(idle);
  assert.deepEqual(await widget.rows('rows'), []);
  assert.deepEqual(await widget.texts(['lr', 'classPos']), { lr: '', classPos: 'Overall position' });
});

test('relative widget leaves out cars without a gap and names the side state', async () => {
  const widget = await openWidget(harness, 'overlay-relative.html');
  const base = full.telemetry.relative[0];
  const entry = (name, gap) => ({ ...base, name, gap_seconds: gap, ahead: gap !== null && gap >= 0 });
  const relative = [entry('A1', 0.5), entry('B1', -1.0), entry('A2', 1.5), entry('X', null), entry('A3', 2.5),
    entry('A4', 4.0), entry('A5', 6.0)];
  await widget.send(withValues(full, { telemetry: { relative, car_left_right: 4, class_position: null, position: 0 } }));
  assert.deepEqual((await widget.rows('rows')).map((row) => row[3]), ['A3', 'A2', 'A1', 'YOU', 'B1']);
  assert.deepEqual(await widget.texts(['lr', 'classPos']), { lr: 'BOTH SIDES', classPos: 'Overall P—' });
  for (const [code, side] of [[1, ''], [2, 'CAR LEFT'], [3, 'CAR RIGHT'], [5, '2 LEFT'], [6, '2 RIGHT'], [null, '']]) {
    await widget.send(withValues(full, { telemetry: { car_left_right: code } }));
    assert.equal(await widget.text('lr'), side, `car_left_right ${code}`);
  }
});

test('track map places one dot per car along the lap and drops departed cars', async () => {
  const widget = await openWidget(harness, 'overlay-trackmap.html');
  const dots = () => widget.page.evaluate(() => [...document.querySelectorAll('#map .dot')]
    .map((dot) => ({ left: dot.style.left, me: dot.classList.contains('me'), title: dot.title })));
  await widget.send(full);
  let shown = await dots();
  assert.equal(shown.length, 20);
  const me = shown.filter((dot) => dot.me);
  assert.deepEqual(me, [{ left: '55.53%', me: true, title: 'P9 Alex Reiner' }]);
  assert.deepEqual(await widget.texts(['cars', 'track']), { cars: '20 CARS', track: 'WATKINS GLEN INTERNATIONAL' });
  await widget.page.evaluate(() => { document.querySelector('#map .dot.me').__kept = true; });
  await widget.send(withValues(full, { telemetry: { cars: full.telemetry.cars.map((car) => ({ ...car, lap_dist_pct: 0.5 })) } }));
  // A car keeps its dot as it moves.
  assert.equal(await widget.page.evaluate(() => document.querySelector('#map .dot.me').__kept), true);
  assert.equal((await dots()).find((dot) => dot.me).left, '50%');
  await sendLightCopyOf(widget, full);
  assert.equal((await dots()).length, 20);

  const base = full.telemetry.cars[0];
  const cars = Array.from({ length: 30 }, (_, i) => ({ ...base, car_idx: i, lap_dist_pct: i / 40, position: i + 1 }));
  cars[0] = { ...cars[0], lap_dist_pct: 1.02, position: null, name: 'Wrapped' };
  cars[1] = { ...cars[1], lap_dist_pct: -0.5 };
  cars[2] = { ...cars[2], lap_dist_pct: null };
  cars[3] = { ...cars[3], car_idx: null };
  await widget.send(withValues(full, { telemetry: { cars }, track_display_name: null, track_name: 'a'.repeat(40) }));
  shown = await dots();
  // Cars 1 and 2 lose the dots they had; car 3 has no index.
  assert.equal(shown.length, 27);
  assert.ok(shown.some((dot) => dot.left === '6.51%' && dot.title === 'P— Wrapped'));
  assert.deepEqual(await widget.texts(['cars', 'track']), { cars: '30 CARS', track: 'A'.repeat(28) });

  // A disconnect leaves the map; cars that leave the list lose their dots.
  await widget.send(idle);
  assert.equal((await dots()).length, 27);
  await widget.send(withValues(full, { telemetry: { cars: cars.slice(10) } }));
  assert.equal((await dots()).length, 20);
});

test('track map removes the dot of a car without a usable lap distance and draws it again once it has one', async () => {
  const widget = await openWidget(harness, 'overlay-trackmap.html');
  const base = full.telemetry.cars[0];
  const car = (car_idx, lap_dist_pct) => ({ ...base, car_idx, lap_dist_pct, name: `Car ${car_idx}` });
  const lefts = () => widget.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#map .dot')]
    .map((dot) => [dot.title.replace(/^P\S* /, ''), dot.style.left])));
  await widget.send(withValues(full, { telemetry: { cars: [car(1, 0.25), car(2, 0.5)] } }));
  assert.deepEqual(await lefts(), { 'Car 1': '27.35%', 'Car 2': '50%' });
  // In the garage or in a tow the simulator reports no lap distance (-1, null, or nothing): no dot, for as
  // many packets as that lasts.
  for (const unusable of [-1, null, undefined, 'n/a', -1, -1]) {
    await widget.send(withValues(full, { telemetry: { cars: [car(1, unusable), car(2, 0.75), car(3, unusable)] } }));
    assert.deepEqual(await lefts(), { 'Car 2': '72.65%' }, String(unusable));
  }
  await widget.send(withValues(full, { telemetry: { cars: [car(1, 0.5), car(2, 0.75)] } }));
  assert.deepEqual(await lefts(), { 'Car 1': '50%', 'Car 2': '72.65%' });
  await widget.send(withValues(full, { telemetry: { cars: [car(2, 0.8)] } }));
  assert.deepEqual(await lefts(), { 'Car 2': '77.18%' }, 'a car that leaves the packet loses its dot');
});

test('traffic widget lights the spotter sides from fast packets and lists the nearest cars from full ones', async () => {
  const widget = await openWidget(harness, 'overlay-traffic.html');
  const state = () => widget.page.evaluate(() => ({
    left: document.getElementById('left').className,
    right: document.getElementById('right').className,
    status: document.getElementById('status').textContent,
    tone: document.getElementById('status').className,
  }));
  await widget.send(idle);
  assert.deepEqual(await widget.rows('rows'), []);
  await widget.send(full);
  assert.deepEqual(await widget.rows('rows'), [
    ['P7', '', 'Grace Whitfield', '-0.8'], ['P6', '', 'Sofia Almeida', '+1.4'], ['P10', '', 'Chloé Laurent', '-2.9'],
    ['P8', '', 'Tomás Herrera', '+3.2'], ['P5', '', 'Nadia Karimi', '+5.6'], ['P11', '', 'Aiko Tanabe', '-6.3'],
  ]);
  assert.deepEqual(await state(), { left: 'side', right: 'side', status: 'CLEAR', tone: 'vr-chip good' });
  const near = await widget.page.evaluate(() => [...document.querySelectorAll('#rows .gap')].map((gap) => gap.classList.contains('near')));
  assert.deepEqual(near, [true, true, false, false, false, false]);

  await widget.sendFast(fastPacket(full.telemetry.tick_count + 1, { car_left_right: 3 }));
  assert.deepEqual(await state(), { left: 'side', right: 'side hot', status: 'CAR RIGHT', tone: 'vr-chip warn' });
  assert.equal((await widget.rows('rows')).length, 6);
  // Let the fast values age out of the merge before the next full packet.
  await widget.page.waitForTimeout(320);

  const base = full.telemetry.relative[0];
  const relative = [{ ...base, name: 'Zero', gap_seconds: 0 }, { ...base, name: 'Five', gap_seconds: 5.0, position: null }];
  await widget.send(withValues(full, { telemetry: { relative, car_left_right: 4 } }));
  assert.deepEqual((await widget.rows('rows')).map((row) => [row[0], row[2], row[3]]), [['P—', 'Five', '+5.0'], ['P6', 'Zero', '+0.0']]);
  assert.deepEqual(await state(), { left: 'side hot', right: 'side hot', status: 'BOTH SIDES', tone: 'vr-chip warn' });

  await widget.send(withValues(full, { telemetry: { relative: [], car_left_right: null } }));
  assert.equal(await widget.text('rows'), 'No nearby timing data yet.');
  assert.deepEqual(await state(), { left: 'side', right: 'side', status: 'CLEAR', tone: 'vr-chip good' });
});

test('names with markup from other drivers show as text', async () => {
  const cars = full.telemetry.cars.map((car) => (car.car_idx === 9 ? { ...car, name: MARKUP_NAME, car_number: '<i>7</i>' } : car));
  const relative = full.telemetry.relative.map((entry, i) => (i === 0 ? { ...entry, name: MARKUP_NAME, car_number: '<i>7</i>' } : entry));
  const packet = withValues(full, { telemetry: { cars, relative }, track_display_name: '<b>Glen</b>' });
  for (const page of ['overlay-standings.html', 'overlay-relative.html', 'overlay-traffic.html', 'overlay-trackmap.html']) {
    const widget = await openWidget(harness, page);
    await widget.send(packet);
    const seen = await widget.page.evaluate(() => ({
      injected: window.__injected === 1,
      elements: document.querySelectorAll('#rows img, #rows b, #rows i, #map img, #track b').length,
      text: document.body.textContent,
      titles: [...document.querySelectorAll('#map .dot')].map((dot) => dot.title),
    }));
    assert.equal(seen.injected, false, page);
    assert.equal(seen.elements, 0, page);
    if (page === 'overlay-trackmap.html') {
      assert.ok(seen.titles.includes(`P6 ${MARKUP_NAME}`), page);
      assert.ok(seen.text.includes('<B>GLEN</B>'), page);
    } else {
      assert.ok(seen.text.includes(MARKUP_NAME), page);
    }
  }
});
