// The owned-content page script against fixture licensed-content tables: every page of the table read
// through its next control, the names chosen per row, and each failure answered with its text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/harness.mjs';
import { MEMBER_HOST, pageScript, remoteSite } from '../support/member-site.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const TABLE_PATH = '/web/racing/licensed-content/tracks';

// A licensed-content table: `pages` of rows (each row a list of cell texts); the next control shows
// pages[order[i]] after `delayMs`, and is absent (or disabled) on the last page.
function tablePage({ pages, order = pages.map((_, i) => i), delayMs = 0, nextLabel = 'aria-label="Next page"', rowsAfterMs = 0 }) {
  return `<!doctype html><html><body><h1>Licensed content</h1>
<table><thead><tr><th>Name</th></tr></thead><tbody id="rows"></tbody></table>
<div id="pager"></div>
<script>
const pages = ${JSON.stringify(pages)};
const order = ${JSON.stringify(order)};
let at = 0;
function render() {
  const body = document.getElementById('rows');
  body.innerHTML = '';
  for (const row of pages[order[at]]) {
    const tr = document.createElement('tr');
    for (const text of row) { const td = document.createElement('td'); td.textContent = text; tr.appendChild(td); }
    body.appendChild(tr);
  }
  const pager = document.getElementById('pager');
  pager.innerHTML = at + 1 < order.length ? '<button ${nextLabel}>\u203a</button>' : '<button aria-label="Next page" disabled>\u203a</button>';
  const next = pager.querySelector('button:not([disabled])');
  if (next) next.onclick = () => setTimeout(() => { at += 1; render(); }, ${delayMs});
}
setTimeout(render, ${rowsAfterMs});
</script></body></html>`;
}

async function run(fixture, { kind = 'tracks', request = 'tracks-1', evaluations = 1, clock } = {}) {
  const site = await remoteSite(browser, (url) => (url.hostname === MEMBER_HOST && url.pathname === TABLE_PATH
    ? { body: fixture } : null));
  if (clock) await site.page.clock.install({ time: 1_000_000 });
  await site.page.goto(`https://${MEMBER_HOST}${TABLE_PATH}?view=table`);
  for (let i = 0; i < evaluations; i += 1) await site.page.evaluate(pageScript('ownership_script', { KIND: kind, REQUEST: request }));
  if (clock) await clock(site.page);
  const answer = await site.answered(1, 30000);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const count = site.answers.length;
  await site.close();
  return { ...answer, count };
}

const track = (name) => ['View track', name, '3', 'Owned'];

test('reads every page and picks the name cell of each row', async () => {
  const answer = await run(tablePage({
    pages: [
      [track('Autodromo Nazionale Monza'), track('Spa'), ['Two equal', 'Same size', '—']],
      [track('Road Atlanta'), ['12', '1.5', '-', 'Owned'], track('Spa')],
      [['view car', 'Okayama International', 'favorite']],
    ],
  }), { evaluations: 3 });
  assert.equal(answer.answer, 'ownership');
  assert.equal(answer.query.request, 'tracks-1');
  assert.equal(answer.query.error, undefined);
  assert.deepEqual(JSON.parse(answer.query.payload),
    ['Autodromo Nazionale Monza', 'Spa', 'Two equal', 'Road Atlanta', 'Okayama International']);
  assert.equal(answer.count, 1, 'one answer however often the script is evaluated');
});

test('a next control found by its title, after a slow page change', async () => {
  const answer = await run(tablePage({ pages: [[track('Daytona')], [track('Sebring')]], delayMs: 2500,
                                       nextLabel: 'title="Go to next"' }));
  assert.deepEqual(JSON.parse(answer.query.payload), ['Daytona', 'Sebring']);
});

test('failures are answered with their texts', async () => {
  const cases = [
    { name: 'repeated page', fixture: tablePage({ pages: [[track('Daytona')], [track('Sebring')]], order: [0, 1, 0] }),
      error: 'Licensed content pagination repeated a page. Retry sync.' },
    { name: 'no names', fixture: tablePage({ pages: [[['12', 'Owned'], ['View track', '—']]] }),
      error: 'No licensed content rows could be read' },
    { name: 'page never changes', fixture: tablePage({ pages: [[track('Daytona')], [track('Daytona')]] }),
      error: 'The next licensed-content page did not load. Retry sync; your saved content has been kept.' },
  ];
  for (const c of cases) {
    const answer = await run(c.fixture);
    assert.equal(answer.query.error, c.error, c.name);
    assert.equal(answer.query.payload, undefined, c.name);
  }
});

test('an empty table and a table past the page limit fail on the page clock', async () => {
  const empty = await run(tablePage({ pages: [[]] }), { clock: (page) => page.clock.runFor(21000) });
  assert.equal(empty.query.error, 'Licensed content table did not load');

  const many = Array.from({ length: 101 }, (_, i) => [track(`Track number ${i}`)]);
  const long = await run(tablePage({ pages: many }), {
    clock: async (page) => { for (let i = 0; i < 120; i += 1) await page.clock.runFor(1000); },
  });
  assert.equal(long.query.error, 'Licensed content exceeds the pagination limit.');
});

test('the script runs only on its own table and once per request', async () => {
  const site = await remoteSite(browser, () => ({ body: tablePage({ pages: [[track('Daytona')]] }) }));
  await site.page.goto(`https://${MEMBER_HOST}/web/racing/licensed-content/cars`);
  await site.page.evaluate(pageScript('ownership_script', { KIND: 'tracks', REQUEST: 'tracks-9' }));
  await new Promise((resolve) => setTimeout(resolve, 800));
  assert.equal(site.answers.length, 0, 'wrong table: nothing answered');
  await site.page.evaluate(pageScript('ownership_script', { KIND: 'cars', REQUEST: 'cars-9' }));
  await site.page.evaluate(pageScript('ownership_script', { KIND: 'cars', REQUEST: 'cars-10' }));
  await site.answered(2);
  assert.deepEqual(site.answers.map((a) => a.query.request), ['cars-9', 'cars-10']);
  await site.close();
});
