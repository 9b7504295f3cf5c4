// Value helpers shared by the suite-frame widget pages. Numbers are read as the runtime reads them
// (numbers, decimal texts, true/false); anything else is missing and shows as "—".
//
// window.VelorinOverlaySuite
//   esc(value)                      text with & < > " ' as entities ("" for null/absent)
//   finite(value)                   true for a finite reading
//   num(value, digits = 1, suffix = "")   "12.3" + suffix | "—"
//   int(value)                      rounded integer text | "—"
//   pct(value)                      0..100 (fractions up to 1.5 are scaled by 100) | null
//   formatClassColor(value)         "#rrggbb" for a class colour (hex, 0x hex or decimal), else "#8b96a8"
//   fmtGap(value)                   "+1.2" | "-1.3" | "—"
//   flagBits                        [{bit, label, tone}] in priority order
//   flags(value)                    [{label, tone, bit}] set in a session-flags word, one per label
//   mainFlag(value)                 first of flags(value), else {label: "GREEN", tone: "good", bit: 0}
//   wetness(value), skies(value), sessionState(value)   table texts | "Wetness n" | "Skies n" | "—"
//   gear(value)                     "R" | "N" | "3" | "—"
//   pressure(kpa)                   display pressure (1 decimal psi, 0 decimals kPa) | "—"
//   msToKmh(value)                  rounded km/h number | null
//   g(value)                        acceleration in g | null
//   readNumber(value)               the reading as a number, NaN when missing
//   setText(id, text)               sets the element's text, touching the page only when it changed
//   cell(className, text)           a <span> of that class holding the text as a text node
//   showRows(container, nodes)      replaces the container's children, only when the markup changed
// Uses: VelorinUnits (loaded before this script, with VelorinRuntime).
(function () {
  'use strict';

  const DASH = '\u2014';
  const DEFAULT_CLASS_COLOR = '#8b96a8';

  // The one numeric reading of packet values, kept by the units script that every page loads first.
  const readNumber = window.VelorinUnits.readNumber;
  const finite = window.VelorinUnits.finite;

  function format(number, digits) {
    if (window.VelorinUnits && typeof window.VelorinUnits.format === 'function') {
      return window.VelorinUnits.format(number, digits);
    }
    return number.toFixed(Math.max(0, Math.min(20, Math.floor(Number(digits) || 0))));
  }

  const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"']/g, function (c) { return ENTITIES[c]; });
  }

  function num(value, digits, suffix) {
    const n = readNumber(value);
    if (!Number.isFinite(n)) return DASH;
    return format(n, digits === undefined ? 1 : digits) + (suffix === undefined ? '' : String(suffix));
  }

  function int(value) {
    const n = readNumber(value);
    return Number.isFinite(n) ? String(Math.round(n)) : DASH;
  }

  function pct(value) {
    const n = readNumber(value);
    if (!Number.isFinite(n)) return null;
    const percent = n <= 1.5 ? n * 100 : n;
    return Math.min(100, Math.max(0, percent));
  }

  function hex6(number) {
    let text = (number & 0xffffff).toString(16);
    while (text.length < 6) text = '0' + text;
    return '#' + text;
  }

  function formatClassColor(value) {
    if (value === null || value === undefined || value === '') return DEFAULT_CLASS_COLOR;
    const text = String(value).trim();
    let match = /^#?([0-9a-fA-F]{6})$/.exec(text);
    if (match) return '#' + match[1];
    match = /^0[xX]([0-9a-fA-F]+)$/.exec(text);
    if (match) return hex6(parseInt(match[1].slice(-6), 16));
    if (/^[0-9]+$/.test(text)) return hex6(Number(BigInt(text) & BigInt(0xffffff)));
    return DEFAULT_CLASS_COLOR;
  }

  function fmtGap(value) {
    const n = readNumber(value);
    if (!Number.isFinite(n)) return DASH;
    return (n >= 0 ? '+' : '-') + format(Math.abs(n), 1);
  }

  const flagBits = Object.freeze([
    [0x00020000, 'DSQ', 'bad'],
    [0x00010000, 'BLACK', 'bad'],
    [0x00100000, 'REPAIR', 'bad'],
    [0x00000010, 'RED', 'bad'],
    [0x00008000, 'CAUTION', 'warn'],
    [0x00004000, 'CAUTION', 'warn'],
    [0x00000100, 'YELLOW', 'warn'],
    [0x00000008, 'YELLOW', 'warn'],
    [0x00000001, 'CHECKERED', ''],
    [0x00000002, 'WHITE', ''],
    [0x00000020, 'BLUE', 'blue'],
    [0x00000004, 'GREEN', 'good'],
    [0x00000200, '1 LAP TO GREEN', 'warn'],
    [0x00001000, '5 TO GO', ''],
    [0x00000800, '10 TO GO', ''],
  ].map(function (row) { return Object.freeze({ bit: row[0], label: row[1], tone: row[2] }); }));

  function flags(value) {
    const n = readNumber(value);
    const word = Number.isFinite(n) ? n >>> 0 : 0;
    const found = [];
    const labels = new Set();
    for (let i = 0; i < flagBits.length; i += 1) {
      const row = flagBits[i];
      if ((word & row.bit) !== 0 && !labels.has(row.label)) {
        labels.add(row.label);
        found.push({ label: row.label, tone: row.tone, bit: row.bit });
      }
    }
    return found;
  }

  function mainFlag(value) {
    const found = flags(value);
    return found.length ? found[0] : { label: 'GREEN', tone: 'good', bit: 0 };
  }

  const WETNESS = ['Unknown', 'Dry', 'Mostly dry', 'Very lightly wet', 'Lightly wet', 'Moderately wet', 'Very wet',
    'Extremely wet'];
  const SKIES = ['Clear', 'Partly cloudy', 'Mostly cloudy', 'Overcast'];
  const SESSION_STATES = ['Invalid', 'Get in car', 'Warmup', 'Parade', 'Racing', 'Checkered', 'Cooldown'];

  function tableText(table, value, prefix) {
    const n = readNumber(value);
    if (!Number.isFinite(n)) return DASH;
    if (Number.isInteger(n) && n >= 0 && n < table.length) return table[n];
    return prefix ? prefix + n : DASH;
  }

  function wetness(value) {
    return tableText(WETNESS, value, 'Wetness ');
  }

  function skies(value) {
    return tableText(SKIES, value, 'Skies ');
  }

  function sessionState(value) {
    return tableText(SESSION_STATES, value, '');
  }

  function gear(value) {
    const n = readNumber(value);
    if (!Number.isFinite(n)) return DASH;
    if (n === -1) return 'R';
    if (n === 0) return 'N';
    return String(Math.round(n));
  }

  function pressure(value) {
    const n = readNumber(value);
    if (!Number.isFinite(n) || n <= 0) return DASH;
    const units = window.VelorinUnits;
    if (!units) return format(n, 0) + ' kPa';
    return units.pressure(n, 'kPa', units.imperial() ? 1 : 0);
  }

  function msToKmh(value) {
    const n = readNumber(value);
    return Number.isFinite(n) ? Math.round(n * 3.6) : null;
  }

  function g(value) {
    const n = readNumber(value);
    return Number.isFinite(n) ? n / 9.80665 : null;
  }

  function setText(id, value) {
    const node = document.getElementById(id);
    if (node.textContent !== value) node.textContent = value;
  }

  // Names and numbers come from other drivers: they only ever enter the page as text nodes.
  function cell(className, value) {
    const node = document.createElement('span');
    if (className) node.className = className;
    node.textContent = value;
    return node;
  }

  // Rebuilt rows are compared with what is shown, so an unchanged field never touches the page.
  function showRows(container, nodes) {
    const scratch = document.createElement('div');
    scratch.append(...nodes);
    if (scratch.innerHTML !== container.innerHTML) container.replaceChildren(...scratch.childNodes);
  }

  window.VelorinOverlaySuite = {
    esc: esc,
    finite: finite,
    num: num,
    int: int,
    pct: pct,
    formatClassColor: formatClassColor,
    fmtGap: fmtGap,
    flagBits: flagBits,
    flags: flags,
    mainFlag: mainFlag,
    wetness: wetness,
    skies: skies,
    sessionState: sessionState,
    gear: gear,
    pressure: pressure,
    msToKmh: msToKmh,
    g: g,
    readNumber: readNumber,
    setText: setText,
    cell: cell,
    showRows: showRows,
  };
})();
