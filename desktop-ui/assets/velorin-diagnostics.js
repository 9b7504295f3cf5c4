// Page error log of the main window: hands log lines, uncaught errors and unhandled rejections to the core's
// log file. Loaded first so it sees the errors of every later script. A repeating text is sent at most once
// per 5 s per level, so an error inside a render loop cannot flood the file.
//
// window.VelorinDiagnostics
//   log(level, message)            write_client_log, at most once per level and text every 5 s; never throws
// Uses: VelorinDesktop (the bridge; without it nothing is sent).
(() => {
  const THROTTLE_MS = 5000;
  const MAX_CHARS = 8000;
  const lastSent = new Map();

  function log(level, message) {
    try {
      const text = (message === undefined || message === null ? '' : String(message)).slice(0, MAX_CHARS);
      const key = level + ':' + text;
      const now = Date.now();
      const previous = lastSent.get(key);
      if (previous !== undefined && now - previous < THROTTLE_MS) return;
      lastSent.set(key, now);
      const bridge = window.VelorinDesktop;
      if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return;
      const answer = bridge.core.invoke('write_client_log', { level, message: text });
      if (answer && typeof answer.catch === 'function') answer.catch(() => {});
    } catch (_) {
      // Logging must never raise into the caller.
    }
  }

  window.addEventListener('error', (event) => {
    const error = event.error;
    log('error', (event.message || '') + ' @ ' + (event.filename || 'app') + ':' + (event.lineno || 0) + ':' +
      (event.colno || 0) + '\n' + ((error && error.stack) || ''));
  });

  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    log('error', 'Unhandled promise rejection: ' + ((reason && reason.stack) || reason || 'unknown'));
  });

  window.VelorinDiagnostics = { log };
})();
