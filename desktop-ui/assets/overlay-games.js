// Overlay-game selector of the Overlays view: which game feeds the widgets, sent to the core with
// set_overlay_game, and which widgets that game can fill.
//
// window.VelorinGames
//   busy                           true while a selection is being sent
//   current()                      the applied game id: "iracing" | "lmu" | "f1" | "ac"
//   select(game)                   applies a game as a restored choice (no view change); false for an unknown id
//   supports(widget)               whether the applied game can fill that widget
//   external()                     the applied game is not iRacing
//   label()                        "iRacing" | "Le Mans Ultimate" | "F1 25/26" | "Assetto Corsa"
//   wheelSupported()               the steering-wheel part of the inputs widget: iRacing only
//   render()                       marks the widget cards, help text, port field and F1 auto-hide switch for the
//                                  applied game; dispatches "velorin:game" on the document
// Uses: VelorinRuntime.invoke (the bridge, also before the page start-up has run), currentSession, watch,
// syncOverlayPage, syncInputMixer, applyInputLayoutSize (desktop-app.js); resetLiveData, finalizeLog and
// activeLog when the live companion is loaded.
(() => {
  const STORAGE_KEY = 'velorin.overlayGame.v1';
  const DEFAULT_PORT = 20777;
  const LABELS = { iracing: 'iRacing', lmu: 'Le Mans Ultimate', f1: 'F1 25/26', ac: 'Assetto Corsa' };
  const COMMON_WIDGETS = ['session', 'fuel', 'gear', 'laptimes', 'speed', 'inputs', 'tyres', 'flags', 'dash', 'weather',
    'gforce'];
  const LMU_WIDGETS = COMMON_WIDGETS.filter((widget) => widget !== 'flags' && widget !== 'gforce');
  const HELP = {
    lmu: 'Start a driving session in LMU. Supported overlays connect automatically through local shared memory.',
    f1: 'In F1: Settings → Telemetry Settings → UDP Telemetry On, Broadcast Off, IP 127.0.0.1, matching UDP port, ' +
      'format 2025 or 2026 for your game, rate 60 Hz. Select Your Telemetry: Public. Velorin reads your primary player car.',
    ac: 'Start a driving session in Assetto Corsa on this PC. Shared-memory telemetry connects automatically. ' +
      'No mod required. ACC and EVO are not included.',
    iracing: 'iRacing connects through its local SDK as before.',
  };
  const NOTE_LMU = 'This overlay needs data not yet supported by LMU.';
  const NOTE_IRACING_ONLY = 'Available with iRacing only in this release.';

  let game = 'iracing';
  const byId = (id) => document.getElementById(id);
  const known = (id) => Object.prototype.hasOwnProperty.call(LABELS, id);

  function supportsFor(id, widget) {
    if (id === 'iracing') return true;
    if (id === 'lmu') return LMU_WIDGETS.includes(widget);
    return COMMON_WIDGETS.includes(widget) || (id === 'f1' && widget === 'standings');
  }

  function bridgePresent() {
    const bridge = window.VelorinDesktop;
    return !!(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  }

  // A refusal is held (data-refused) until the user changes the port or the game, so the connection status
  // that the main window writes every poll does not wipe it out at once.
  function setStatus(text, refused = false) {
    const status = byId('overlayGameStatus');
    if (!status) return;
    status.textContent = text;
    if (refused) status.dataset.refused = '';
    else delete status.dataset.refused;
  }

  function releaseRefusal() {
    const status = byId('overlayGameStatus');
    if (status) delete status.dataset.refused;
  }

  function setControlsEnabled(enabled) {
    for (const id of ['overlayGameApply', 'overlayGame']) {
      const element = byId(id);
      if (element) element.disabled = !enabled;
    }
  }

  function errorText(error) {
    return error && error.message ? error.message : String(error);
  }

  // Everything the main window knew of the former game's session is stale once another game feeds it.
  function resetSessionState() {
    currentSession = { connected: false };
    watch.switches += 1;
    watch.lastUsable = false;
    watch.remembered = null;
    if (typeof resetLiveData === 'function') resetLiveData();
    if (typeof activeLog !== 'undefined' && activeLog && typeof finalizeLog === 'function') finalizeLog();
  }

  function openOverlaysView() {
    const entry = document.querySelector('.nav .tab[data-view="overlays"]');
    if (entry) entry.click();
  }

  async function apply(restored) {
    if (games.busy) return false;
    const select = byId('overlayGame');
    const portField = byId('overlayPort');
    const port = Number(portField ? portField.value : DEFAULT_PORT);
    if (!Number.isInteger(port) || port < 1024 || port > 65535) {
      setStatus('Choose a UDP port from 1024 to 65535.', true);
      return undefined;
    }
    if (!bridgePresent()) return undefined;
    const chosen = select ? select.value : game;
    games.busy = true;
    setControlsEnabled(false);
    try {
      await VelorinRuntime.invoke('set_overlay_game', { game: chosen, port });
      game = chosen;
      try {
        localStorage.setItem(STORAGE_KEY, JSON.stringify({ game: chosen, port }));
      } catch (_) {
        // Storage refused: the choice holds until the next start.
      }
      resetSessionState();
      await syncOverlayPage();
      await applyInputLayoutSize();
      render();
      const waiting = 'Waiting for ' + LABELS[chosen];
      setStatus(waiting);
      // The connection watch writes the iRacing status only when its text changes: this is its text until the
      // game connects, so a later refusal shown here is not overwritten by the same waiting text.
      watch.gameStatus = chosen === 'iracing' ? waiting : null;
      if (!restored && (chosen === 'f1' || chosen === 'ac')) openOverlaysView();
      return true;
    } catch (error) {
      setStatus(errorText(error), true);
      if (select) select.value = game;
      return false;
    } finally {
      games.busy = false;
      setControlsEnabled(true);
    }
  }

  function autoHideStored() {
    try {
      return localStorage.getItem('velorin.autoHideWidgets') !== '0';
    } catch (_) {
      return true;
    }
  }

  function renderCards() {
    for (const card of document.querySelectorAll('[data-card-widget]')) {
      const offered = supportsFor(game, card.dataset.cardWidget);
      card.setAttribute('data-game-unsupported', offered ? 'false' : 'true');
      if (!offered) {
        for (const control of card.querySelectorAll('.overlayEnabled, .overlayOpacity, .overlaySize')) {
          control.disabled = true;
          if (control.type === 'checkbox') control.checked = false;
        }
      }
      let note = card.querySelector(':scope > .gameCompatibility');
      if (!note) {
        note = document.createElement('p');
        note.className = 'small gameCompatibility';
        card.appendChild(note);
      }
      note.textContent = offered ? '' : game === 'lmu' ? NOTE_LMU : NOTE_IRACING_ONLY;
    }
  }

  function render() {
    const row = byId('f1AutoHideRow');
    if (row) row.hidden = game !== 'f1';
    const mirror = byId('f1AutoHideWidgets');
    if (mirror) mirror.checked = autoHideStored();
    renderCards();
    syncInputMixer();
    document.dispatchEvent(new Event('velorin:game'));
    const select = byId('overlayGame');
    const portLabel = byId('overlayPortLabel');
    if (portLabel) portLabel.hidden = !select || select.value !== 'f1';
    const help = byId('overlayGameHelp');
    if (help) help.textContent = HELP[game] || '';
  }

  function select(id) {
    if (!known(id)) return false;
    const field = byId('overlayGame');
    if (field) field.value = id;
    return apply(true);
  }

  function restoreStored() {
    let stored = null;
    try {
      stored = JSON.parse(localStorage.getItem(STORAGE_KEY) || 'null');
    } catch (_) {
      stored = null;
    }
    if (!stored || typeof stored !== 'object') return;
    const field = byId('overlayGame');
    if (field && known(stored.game)) field.value = stored.game;
    const port = byId('overlayPort');
    if (port && Number.isInteger(stored.port)) port.value = String(stored.port);
  }

  function wire() {
    const field = byId('overlayGame');
    if (field) field.addEventListener('change', () => { apply(false); });
    const port = byId('overlayPort');
    if (port) port.addEventListener('input', releaseRefusal);
    const button = byId('overlayGameApply');
    if (button) button.addEventListener('click', () => { apply(false); });
    const mirror = byId('f1AutoHideWidgets');
    const settings = byId('autoHideWidgets');
    if (mirror && settings) {
      mirror.addEventListener('change', () => {
        if (settings.checked === mirror.checked) return;
        settings.checked = mirror.checked;
        settings.dispatchEvent(new Event('change', { bubbles: true }));
      });
      settings.addEventListener('change', () => { mirror.checked = settings.checked; });
    }
  }

  const games = {
    busy: false,
    current: () => game,
    select,
    supports: (widget) => supportsFor(game, widget),
    external: () => game !== 'iracing',
    label: () => LABELS[game] || game,
    wheelSupported: () => game === 'iracing',
    render,
  };
  window.VelorinGames = games;

  restoreStored();
  wire();
  render();
  if (bridgePresent()) apply(true);
})();
