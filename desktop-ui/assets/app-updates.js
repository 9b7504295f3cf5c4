// Application updates in the main window: the updates card in Settings, a banner button in the dock and a
// floating reminder. It checks for a newer release on a schedule, reminds at most once per version every
// 2.5 hours and only while no simulator runs, and drives the install with a status line that follows the
// download. Nothing is stored: the state lives in page memory and starts afresh with every load.
//
// Defines no global. Uses: VelorinDesktop (the bridge; without its command function nothing is built),
// VelorinRuntime.onTelemetry (every packet, visible or not), Companion.go ("settings") and Companion.flush
// (when the companion layer is loaded, so the recording is saved before the program closes).
// Commands: check_app_update, update_simulator_running, notify_app_update, install_app_update; event
// "velorin://update-progress".
(() => {
  'use strict';

  const INTERVAL = 2.5 * 60 * 60 * 1000;
  const FIRST_CHECK_MS = 10000;
  const REMINDER_PASS_MS = 30000;
  const ONLINE_RECHECK_MS = 60000;
  const PROGRESS_EVENT = 'velorin://update-progress';
  const DASH = ' \u2014 ';
  const SIMULATOR_REFUSAL = 'Close your simulator before installing the update.';

  const state = {
    pending: null,
    busy: false,
    connected: false,
    lastCheck: 0,
    lastReminder: null,
    reminderVersion: null,
    reminding: false,
    running: true,
    // A failed check's or install's line stays until the next check, install or click on the updates
    // controls; a redraw would otherwise replace it at once while an update is pending.
    holdLine: false,
  };
  const ui = {};
  let invoke = null;

  function element(tag, options = {}) {
    const node = document.createElement(tag);
    if (options.id) node.id = options.id;
    if (options.className) node.className = options.className;
    if (options.text !== undefined) node.textContent = options.text;
    if (options.type) node.type = options.type;
    return node;
  }

  function setStatus(text) {
    ui.status.textContent = text;
  }

  function showReminder(shown) {
    ui.reminder.hidden = !shown;
  }

  function build() {
    const card = element('section', { className: 'card' });
    card.style.marginTop = '14px';
    const row = element('div', { className: 'row' });
    const heading = element('div');
    heading.appendChild(element('h4', { text: 'App updates' }));
    ui.status = element('p', { id: 'updateStatus', className: 'small', text: 'Updates are checked automatically.' });
    heading.appendChild(ui.status);
    row.appendChild(heading);
    ui.check = element('button', { id: 'checkUpdate', className: 'btn', type: 'button', text: 'Check for updates' });
    row.appendChild(ui.check);
    card.appendChild(row);
    ui.notes = element('p', { id: 'updateNotes', className: 'small' });
    ui.notes.style.whiteSpace = 'pre-wrap';
    card.appendChild(ui.notes);
    ui.install = element('button', { id: 'installUpdate', className: 'btn primary', type: 'button',
      text: 'Update to latest and restart' });
    ui.install.hidden = true;
    card.appendChild(ui.install);
    ui.card = card;
    const settings = document.getElementById('view-settings');
    if (settings) settings.appendChild(card);

    ui.banner = element('button', { className: 'btn', type: 'button' });
    ui.banner.hidden = true;
    const dock = document.getElementById('desktopDock');
    if (dock) dock.insertBefore(ui.banner, dock.firstChild);

    const reminder = element('section', { className: 'card' });
    reminder.hidden = true;
    reminder.setAttribute('role', 'status');
    Object.assign(reminder.style, {
      position: 'fixed', bottom: '84px', right: '24px', zIndex: '10000', maxWidth: '360px', padding: '18px',
      background: '#171c25', border: '1px solid #536479', borderRadius: '12px', boxShadow: '0 8px 30px #0008',
    });
    ui.reminderTitle = element('b', { id: 'updateReminderTitle' });
    reminder.appendChild(ui.reminderTitle);
    reminder.appendChild(element('p', { text: 'Update once to get the newest version.' }));
    const actions = element('div', { className: 'row' });
    ui.reminderInstall = element('button', { id: 'updateReminderInstall', className: 'btn primary', type: 'button',
      text: 'Update now' });
    ui.reminderLater = element('button', { id: 'updateReminderLater', className: 'btn', type: 'button', text: 'Later' });
    actions.appendChild(ui.reminderInstall);
    actions.appendChild(ui.reminderLater);
    reminder.appendChild(actions);
    document.body.appendChild(reminder);
    ui.reminder = reminder;
  }

  function render() {
    const pending = state.pending;
    ui.banner.hidden = !pending;
    ui.banner.textContent = pending ? 'Update to ' + pending.version : '';
    const blocked = state.busy || state.connected || state.running;
    ui.install.hidden = !pending;
    ui.install.disabled = blocked;
    ui.reminderInstall.disabled = blocked;
    if (pending && !state.busy && !state.holdLine) {
      setStatus(state.connected || state.running
        ? 'Update ready. Close your simulator before installing.'
        : 'Version ' + pending.version + ' is available.');
    }
  }

  async function remindIfDue() {
    if (state.busy || state.reminding) return;
    state.reminding = true;
    try {
      state.running = Boolean(await invoke('update_simulator_running'));
      render();
      if (state.running || state.connected) {
        showReminder(false);
        return;
      }
      const pending = state.pending;
      if (!pending) return;
      if (state.lastReminder !== null && state.reminderVersion === pending.version &&
          Date.now() - state.lastReminder < INTERVAL) return;
      const version = pending.version;
      const shown = await invoke('notify_app_update', { version });
      // The car, an install or a newer check may have come in meanwhile: then nothing is recorded.
      if (!shown || state.connected || state.busy || !state.pending || state.pending.version !== version) return;
      state.lastReminder = Date.now();
      state.reminderVersion = version;
      ui.reminderTitle.textContent = 'Velorin ' + version + ' is available';
      showReminder(true);
    } catch (_) {
      state.running = true;
      showReminder(false);
      render();
    } finally {
      state.reminding = false;
    }
  }

  async function checkNow() {
    if (state.busy) return;
    state.lastCheck = Date.now();
    state.busy = true;
    state.holdLine = false;
    ui.check.disabled = true;
    render();
    setStatus('Checking for updates.');
    try {
      const answer = await invoke('check_app_update');
      state.pending = answer && answer.available ? answer : null;
      ui.notes.textContent = state.pending && state.pending.notes ? String(state.pending.notes) : '';
      if (!state.pending) {
        showReminder(false);
        setStatus('You are up to date.');
      }
    } catch (error) {
      setStatus('Could not check for updates. ' + String(error));
      state.holdLine = true;
    } finally {
      state.busy = false;
      ui.check.disabled = false;
      render();
    }
    await remindIfDue();
  }

  async function installLatest() {
    if (state.busy || state.connected || !state.pending) return;
    state.busy = true;
    state.holdLine = false;
    ui.check.disabled = true;
    showReminder(false);
    render();
    setStatus('Preparing the newest update.');
    try {
      state.running = Boolean(await invoke('update_simulator_running'));
      if (state.running || state.connected) throw new Error(SIMULATOR_REFUSAL);
      if (typeof Companion !== 'undefined' && Companion && typeof Companion.flush === 'function') {
        await Companion.flush();
      }
      await invoke('install_app_update', { version: state.pending.version });
      setStatus('Installer started. Velorin will close for the update.');
    } catch (error) {
      setStatus('Update was not installed. ' + String(error));
      state.holdLine = true;
    } finally {
      state.busy = false;
      ui.check.disabled = false;
      ui.install.disabled = state.connected || state.running;
    }
  }

  function showProgress(progress) {
    const update = progress || {};
    if (update.installing) {
      setStatus('Installing update.');
    } else if (update.total) {
      setStatus('Downloading update' + DASH + Math.min(100, Math.round((update.downloaded / update.total) * 100)) + '%');
    } else {
      setStatus('Downloading update' + DASH + (Number(update.downloaded || 0) / 1048576).toFixed(1) + ' MB');
    }
  }

  function listenForProgress(bridge) {
    try {
      Promise.resolve(bridge.event.listen(PROGRESS_EVENT, (event) => showProgress(event && event.payload)))
        .catch(() => {});
    } catch (_) {
      // No progress is shown then; the install still answers.
    }
  }

  function goToCard() {
    state.holdLine = false;
    if (typeof Companion !== 'undefined' && Companion && typeof Companion.go === 'function') Companion.go('settings');
    ui.card.scrollIntoView({ block: 'center' });
  }

  function start() {
    const bridge = window.VelorinDesktop;
    if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return;
    invoke = (name, args) => bridge.core.invoke(name, args === undefined ? {} : args);
    build();
    ui.reminderLater.addEventListener('click', () => {
      state.holdLine = false;
      showReminder(false);
    });
    ui.banner.addEventListener('click', goToCard);
    VelorinRuntime.onTelemetry((packet) => {
      state.connected = Boolean(packet && packet.connected);
      if (state.connected) showReminder(false);
      render();
    }, { activeOnly: false, minInterval: 0 });
    ui.check.addEventListener('click', () => { checkNow(); });
    ui.install.addEventListener('click', () => { installLatest(); });
    ui.reminderInstall.addEventListener('click', () => { installLatest(); });
    listenForProgress(bridge);

    setTimeout(checkNow, FIRST_CHECK_MS);
    setInterval(checkNow, INTERVAL);
    setInterval(remindIfDue, REMINDER_PASS_MS);
    window.addEventListener('online', () => {
      if (Date.now() - state.lastCheck > ONLINE_RECHECK_MS) checkNow();
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible') return;
      if (Date.now() - state.lastCheck > INTERVAL) checkNow();
      else remindIfDue();
    });
  }

  window.addEventListener('load', start);
})();
