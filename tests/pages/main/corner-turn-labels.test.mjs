// Turn numbers read from an official "turns" layer: labels, positions through font size, anchors and
// transforms, and the layers that cannot be read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/harness.mjs';

let harness;
let session;
before(async () => {
  harness = await startHarness();
  session = await harness.open('__test/track-artwork.html');
});
after(async () => { await harness.stop(); });

const parse = (svg) => session.page.evaluate((text) => {
  try {
    return window.VelorinCornerMap.parseTurns(text);
  } catch (error) {
    return { error: error.message };
  }
}, svg);
const svg = (body, viewBox = '0 0 1000 1000', head = '') =>
  `<svg xmlns="http://www.w3.org/2000/svg"${viewBox === null ? '' : ` viewBox="${viewBox}"`}>${head}${body}</svg>`;
const near = (actual, expected) => {
  assert.deepEqual(actual.map((pin) => pin.corner), expected.map(([corner]) => corner));
  actual.forEach((pin, i) => {
    assert.ok(Math.abs(pin.pin[0] - expected[i][1]) < 1e-9 && Math.abs(pin.pin[1] - expected[i][2]) < 1e-9,
      `${pin.corner}: ${pin.pin} against ${expected[i].slice(1)}`);
  });
};

test('labels become pins at the centre of the printed number, through anchors, sizes and transforms', async () => {
  const result = await parse(svg([
    '<text x="100" y="200">12</text>',
    '<text x="100" y="900">3</text>', '<text x="200" y="900">3</text>',
    '<text x="1" y="1">T4</text><text x="1" y="1">13B2</text><text x="1" y="1">1000</text><text x="1" y="1"> </text>',
    '<text class="big lbl" x="300" y="300"> 5a </text>',
    '<text font-size="40px" x="400 410" y="400">7</text>',
    '<g transform="translate(10, 20) scale(2)"><text font-size="10" x="50" y="50">8</text></g>',
    '<g transform="rotate(90 50 50)"><text font-size="10" x="100" y="50">9</text></g>',
    '<g transform="matrix(1 0 0 1 100 0)"><text><tspan x="500" y="700">10</tspan></text></g>',
    '<text x="650" y="0"><tspan y="720">11</tspan></text>',
    '<text x="2000" y="100">4</text><text x="500" y="800">4</text>',
    '<g transform="skewX(30) scale(nope)"><text>T1</text></g>',
  ].join(''), '0 0 1000 1000', '<style>.lbl{fill:#fff;font-size:20px}</style>'));
  assert.deepEqual(result.box, [0, 0, 1000, 1000]);
  near(result.pins, [
    ['12', 0.1168, 0.1898],
    ['3', 0.1084, 0.8898],
    ['5A', 0.3112, 0.2932],
    ['7', 0.4112, 0.3864],
    ['8', 0.1156, 0.1132],
    ['9', 0.0534, 0.1028],
    ['10', 0.6168, 0.6898],
    ['11', 0.6668, 0.7098],
    ['4', 0.5084, 0.7898],
  ]);
  // The view box's origin and size count, with commas as separators.
  near((await parse(svg('<text x="150" y="150">1</text>', '100,100 200 400'))).pins, [['1', (158.4 - 100) / 200, (139.8 - 100) / 400]]);
});

test('layers that cannot be read are refused with their messages', async () => {
  const cases = [
    ['<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>', 'Track number layer could not be read.'],
    ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><text>1</text>', 'Track number layer could not be read.'],
    ['', 'Track number layer could not be read.'],
    [svg('<text x="1" y="5">1</text>', null), 'Track map has no usable viewBox.'],
    [svg('<text x="1" y="5">1</text>', '0 0 0 10'), 'Track map has no usable viewBox.'],
    [svg('<text x="1" y="5">1</text>', '0 0 10'), 'Track map has no usable viewBox.'],
    [svg('<text x="1" y="5">1</text>', '0 0 10 ten'), 'Track map has no usable viewBox.'],
    [svg('<g transform="translate(10, abc)"><g><text x="1" y="50">1</text></g></g>'), 'Invalid map transform'],
    [svg('<text x="1" y="50" transform="scale(0x10)">1</text>'), 'Invalid map transform'],
  ];
  for (const [text, message] of cases) assert.deepEqual(await parse(text), { error: message }, text);
});
