// Game connection guides: a short, collapsible guide at the top of the Overview, Replay, Corner Notes and
// Overlays views, and the Replay view's empty state, written for the applied overlay game. Rewritten on load
// and whenever "velorin:game" reports another game than the event before.
//
// Defines no global. Uses: VelorinGames.current (overlay-games.js; a missing value counts as iRacing).
(() => {
  const LABELS = { iracing: 'iRacing', lmu: 'Le Mans Ultimate', f1: 'F1 25/26', ac: 'Assetto Corsa' };

  // List items; the markup is fixed text of this script, never outside data.
  const LMU_CONNECT = [
    'In LMU, open <b>Settings → Gameplay</b> and turn <b>Enable Plugins</b> on. Restart LMU after changing this ' +
      'setting. Velorin uses the built-in connection; no extra plugin DLL is needed.',
    'Keep Velorin open, select <b>Le Mans Ultimate</b> above, then enter the car in a driving session. The ' +
      'connection status should show live telemetry.',
  ];
  const IRACING_CONNECT = [
    'Keep Velorin open and select <b>iRacing</b> above. Launch a session and enter your car; live telemetry ' +
      'connects automatically.',
    'Use the iRacing sync button to refresh owned cars and tracks after buying new content. Follow the sign-in ' +
      'prompt if asked.',
  ];
  const IRACING_REPLAY = [
    'In iRacing, press <b>Alt+L</b> before driving to enable disk telemetry (or your assigned telemetry hotkey).',
    'Drive your laps, then exit the car to finish writing the recording.',
    'In Velorin Replay, choose <b>Import lap / iRacing .ibt</b>. Find the file in ' +
      '<code>Documents\\iRacing\\telemetry</code> (check car subfolders too), then select the laps to import.',
    'Choose lap A and optionally lap B from the same layout. Select 2D replay or <b>3D replay</b>, then press ' +
      'Play. Position data is required; an old recording without it cannot show a driving line.',
  ];
  const LMU_REPLAY = [
    'Keep Velorin open while driving in LMU with Enable Plugins on. Velorin records your session and position ' +
      'data automatically; you do not need to import an iRacing .ibt file.',
    'Complete your lap and cross the line. Open Replay, press <b>Refresh laps</b>, then choose your recorded LMU ' +
      'lap as A. Choose B to compare another lap on the same layout.',
    'Choose 2D replay or <b>3D replay</b> and press Play. Use the camera controls to change the view. If no laps ' +
      'appear, check the live connection and complete another lap with Velorin open.',
  ];
  const F1_CONNECT = [
    'In F1, open Settings → Telemetry Settings. Enable UDP telemetry, disable broadcast and use IP 127.0.0.1 with ' +
      'the same port shown in Velorin.',
    'Use the UDP format for your game (2025 or 2026), 60 Hz and Your Telemetry: Public. Enter a driving session.',
  ];
  const AC_CONNECT = [
    'Launch Assetto Corsa on this PC and enter a driving session. Shared-memory telemetry connects automatically; ' +
      'no mod is required. ACC and EVO are not supported by this option.',
  ];

  function appliedGame() {
    try {
      const game = typeof VelorinGames !== 'undefined' && VelorinGames ? VelorinGames.current() : null;
      return game ? String(game) : 'iracing';
    } catch (_) {
      return 'iracing';
    }
  }

  function connectBlock(game) {
    if (game === 'lmu') return LMU_CONNECT;
    if (game === 'iracing') return IRACING_CONNECT;
    if (game === 'f1') return F1_CONNECT;
    return AC_CONNECT;
  }

  function guides(game) {
    const lmu = game === 'lmu';
    return [
      ['view-dashboard', 'Getting started with ' + (lmu ? 'Le Mans Ultimate' : 'iRacing'),
        (lmu ? LMU_CONNECT : IRACING_CONNECT).concat('Sessions appear in History as you drive. Open Corner Notes to ' +
          'choose a car and layout, then click a turn to save braking points, gears and notes.')],
      ['view-replay', 'How to record and replay ' + (lmu ? 'LMU' : 'iRacing') + ' laps', lmu ? LMU_REPLAY : IRACING_REPLAY],
      ['view-corners', 'How to use Corner Notes', [
        lmu ? 'Start LMU, then use Sync LMU content to refresh the available cars and layouts.'
          : 'Sync your iRacing account to load your owned cars.',
        'Type in the car and track selectors to filter choices. Select your combination, then click a turn number ' +
          'on the map.',
        'Add braking references, gear, line and exit notes. Changes save on this PC. Use Export for a backup.',
        'Use the zoom slider to fit the map. Add missing turns or use Place selected marker to move one. ' +
          (lmu ? 'LMU turn numbers are automatic suggestions, not official circuit numbering.' : ''),
      ]],
      ['view-overlays', 'Connecting ' + (LABELS[game] || game) + ' overlays', connectBlock(game).concat(
        'Enable an available overlay, unlock it to position it, then lock it for driving. Use a windowed or ' +
          'borderless game display if overlays are hidden behind the game.')],
    ];
  }

  // One guide per view, its direct child before the view's second child; an existing guide keeps whether
  // the user left it open.
  function writeGuide(view, title, items) {
    let guide = view.querySelector(':scope > details.gameHelp');
    if (!guide) {
      guide = document.createElement('details');
      guide.className = 'gameHelp';
      guide.append(document.createElement('summary'), document.createElement('div'));
      const second = view.children[1];
      if (second) view.insertBefore(guide, second);
      else view.appendChild(guide);
    }
    guide.querySelector(':scope > summary').textContent = title;
    guide.querySelector(':scope > div').innerHTML = '<ol>' + items.map((item) => '<li>' + item + '</li>').join('') + '</ol>';
  }

  function writeReplayEmpty(lmu) {
    const empty = document.getElementById('replayEmpty');
    if (!empty) return;
    const paragraphs = empty.querySelectorAll('p');
    if (paragraphs[0]) {
      paragraphs[0].textContent = lmu
        ? 'Choose a recorded LMU lap or import a shared Velorin lap with position data to see driving lines and moving cars.'
        : 'Import a recorded iRacing .ibt file or a shared Velorin lap with position data to see driving lines and moving cars.';
    }
    if (paragraphs[1]) {
      paragraphs[1].textContent = lmu
        ? 'Keep Velorin open while driving with LMU Enable Plugins on. Complete a lap, then refresh the lap list.'
        : 'Press Alt+L in iRacing before driving. Exit the car, then import the .ibt file from Documents/iRacing/telemetry.';
    }
  }

  function render() {
    if (!document.body) return;
    const game = appliedGame();
    for (const [id, title, items] of guides(game)) {
      const view = document.getElementById(id);
      if (view) writeGuide(view, title, items);
    }
    writeReplayEmpty(game === 'lmu');
  }

  let lastEventGame;
  document.addEventListener('velorin:game', () => {
    const game = appliedGame();
    if (game === lastEventGame) return;
    lastEventGame = game;
    render();
  });

  if (document.readyState === 'complete') render();
  else window.addEventListener('load', render);
})();
