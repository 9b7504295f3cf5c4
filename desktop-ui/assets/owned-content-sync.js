// The Race Finder's "Sync with iRacing" button: imports the owned tracks and cars through the core's
// owned-content sync, keeps them in page storage under "velorin.ownedContent" and tells the other views.
// The button (#syncOwnedBtn) and its status line (#ownedStatus) sit in the Race Finder's filter card;
// clicks are taken by delegation, so a redrawn card keeps working. Uses loadSchedule (desktop-app.js)
// through a typeof check.
//
// window.VelorinOwnedContent
//   sync()            runs one sync as the button does (ignored while one runs)
//   refreshStatus()   shows the stored counts in #ownedStatus (done at start-up)
//   stored()          the stored record, or null
// Events on window: "velorin:ownership-sync" (detail {busy} or {error}), "velorin:ownership-changed".
(() => {
  const STORE_KEY = 'velorin.ownedContent';
  const byId = (id) => document.getElementById(id);
  let running = false;

  const countsText = (record) => {
    const counted = (list, one, many) => {
      const count = Array.isArray(list) ? list.length : 0;
      return count + ' ' + (count === 1 ? one : many);
    };
    return `${counted(record.cars, 'car', 'cars')} \u00b7 ${counted(record.tracks, 'track', 'tracks')}`;
  };

  function stored() {
    try {
      const text = localStorage.getItem(STORE_KEY);
      if (!text) return null;
      const record = JSON.parse(text);
      return record && typeof record === 'object' && !Array.isArray(record) ? record : null;
    } catch {
      return null;
    }
  }

  function setStatus(text) {
    const status = byId('ownedStatus');
    if (status) status.textContent = text;  // outside text stays text
  }

  function refreshStatus() {
    const record = stored();
    if (record) setStatus(countsText(record));
  }

  const announce = (detail) => window.dispatchEvent(new CustomEvent('velorin:ownership-sync', { detail }));

  async function sync() {
    if (running) return;
    running = true;
    const button = byId('syncOwnedBtn');
    if (button) button.disabled = true;
    announce({ busy: true });
    setStatus('Syncing\u2026');
    try {
      const answer = await window.VelorinDesktop.core.invoke('sync_iracing_ownership');
      const cars = answer && Array.isArray(answer.cars) ? answer.cars : [];
      const tracks = answer && Array.isArray(answer.tracks) ? answer.tracks : [];
      const record = { cars, tracks, syncedAt: Date.now() };
      try {
        localStorage.setItem(STORE_KEY, JSON.stringify(record));
      } catch (error) {
        // A write that did not happen leaves the previous record as it was: the sync has failed.
        const reason = error && typeof error.message === 'string' && error.message !== '' ? error.message : String(error);
        throw new Error(`Could not save the synced content (${reason}). Your saved content has been kept.`);
      }
      window.dispatchEvent(new Event('velorin:ownership-changed'));
      setStatus(countsText(record));
      const current = byId('syncOwnedBtn');
      if (current) current.textContent = 'Sync again';
      // The Race Finder reloads with the new lists; not waited for.
      if (typeof loadSchedule === 'function') setTimeout(() => loadSchedule(), 0);
    } catch (error) {
      const message = error && typeof error.message === 'string' ? error.message : String(error);
      announce({ error: message });
      const shown = String(error) === '' ? 'Sync failed' : String(error);
      setStatus(shown.replace(/^Error:\s*/, ''));
    } finally {
      const current = byId('syncOwnedBtn');
      if (current) current.disabled = false;
      running = false;
      announce({ busy: false });
    }
  }

  document.addEventListener('click', (event) => {
    const target = event.target && event.target.closest ? event.target.closest('#syncOwnedBtn') : null;
    if (target && !target.disabled) sync();
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', refreshStatus);
  else refreshStatus();

  window.VelorinOwnedContent = { sync, refreshStatus, stored };
})();
