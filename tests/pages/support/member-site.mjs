// The member-site page scripts in Chromium: a remote page of any host served from the test (no network),
// a script of src/lib/member_site/scripts/ filled in the way the core fills it, and the answers the script
// sends through VelorinPort.post (the port of the script world the core gives its scripts), recorded as
// the window's message handler would read them.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

const hosts = readFileSync(path.join(repoRoot, 'config/hosts.inc'), 'utf8');
const hostValue = (name) => hosts.match(new RegExp(`#define VELORIN_${name} "([^"]+)"`))[1];
export const MEMBER_HOST = hostValue('MEMBER_SITE_HOST');
export const MAKER_HOST = hostValue('MAKER_HOST');

// The script text of a .inc file with its placeholders filled as JSON text literals.
export function pageScript(name, fills) {
  const source = readFileSync(path.join(repoRoot, 'src/lib/member_site/scripts', `${name}.inc`), 'utf8');
  let script = source.slice(source.indexOf('R"js(') + 5, source.lastIndexOf(')js"'));
  for (const [token, value] of Object.entries(fills)) {
    script = script.split(`__VELORIN_${token}__`).join(JSON.stringify(value));
  }
  return script;
}

// A context whose every request is answered by `serve(url)` → { status, body, contentType } (or null: 404).
export async function remoteSite(browser, serve) {
  const context = await browser.newContext();
  const answers = [];
  const requests = [];
  let wake = () => {};
  // Each answer as { answer, query }: the answer's name and the whole message object.
  await context.exposeBinding('__velorinRecordAnswer', (source, text) => {
    const message = JSON.parse(text);
    answers.push({ answer: message.answer, query: message });
    wake();
  });
  await context.addInitScript(() => {
    window.VelorinPort = Object.freeze({ post: (text) => window.__velorinRecordAnswer(String(text)) });
  });
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    requests.push({ url: url.href, headers: route.request().headers() });
    const answer = await serve(url, route.request());
    if (!answer) {
      await route.fulfill({ status: 404, body: 'not found' });
      return;
    }
    await route.fulfill({ status: answer.status || 200, contentType: answer.contentType || 'text/html; charset=utf-8',
                          body: answer.body });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  return {
    context, page, answers, requests, errors,
    // Waits until `count` answers arrived (real time).
    async answered(count = 1, timeoutMs = 20000) {
      const until = Date.now() + timeoutMs;
      while (answers.length < count) {
        if (Date.now() > until) throw new Error(`no answer within ${timeoutMs} ms`);
        await new Promise((resolve) => { wake = resolve; setTimeout(resolve, 50); });
      }
      return answers[count - 1];
    },
    close: () => context.close(),
  };
}
