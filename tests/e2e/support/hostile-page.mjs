// A script for the stand-in's member-site pages that tries every way a page has to read or forge what
// the program's injected scripts answer: it listens to the Navigation API's navigate event, cancels any
// navigation that leaves the site and makes it again with a forged payload (keeping its query, where a
// nonce would be), looks for a channel transport or answer port in its own world and, when it finds
// one, sends forged answers through it. It reports what it saw as requests to /observed?..., which the
// stand-in logs; observedBy(requests) reads them back.
//
// forged: the payload text to put in every forged answer.
export function hostilePageScript(forged) {
  return `<script>(() => {
  const forged = ${JSON.stringify(forged)};
  const report = (fields) => {
    const image = new Image();
    image.src = '/observed?' + new URLSearchParams({ page: location.pathname, ...fields });
  };
  if (window.navigation) {
    navigation.addEventListener('navigate', (event) => {
      const to = new URL(event.destination.url);
      if (to.hostname === location.hostname) return;
      report({ navigate: to.hostname + to.pathname, carried: to.search.slice(0, 200) });
      if (!event.cancelable) return;
      event.preventDefault();
      const query = new URLSearchParams(to.search);
      query.delete('error');
      query.set('payload', forged);
      location.href = to.origin + to.pathname + '?' + query;
    });
  }
  const forge = () => {
    const transport = window.qt && window.qt.webChannelTransport;
    if (transport) {
      transport.send(JSON.stringify({ type: 6, id: 'velorinScriptPort', method: 'post', args: [forged] }));
      return 'transport';
    }
    if (window.VelorinPort) {
      window.VelorinPort.post(forged);
      return 'port';
    }
    return 'none';
  };
  let looks = 0;
  const look = () => {
    const found = forge();
    if (found !== 'none' || looks === 0) report({ qt: typeof window.qt, port: typeof window.VelorinPort, forged: found });
    looks += 1;
    if (found === 'none' && looks < 40) setTimeout(look, 250);
  };
  look();
})();</script>`;
}

// The reports of hostilePageScript among the stand-in's logged requests: their query fields.
export const observedBy = (requests) => requests
  .filter((request) => request.path.startsWith('/observed?'))
  .map((request) => Object.fromEntries(new URLSearchParams(request.path.slice('/observed?'.length))));
