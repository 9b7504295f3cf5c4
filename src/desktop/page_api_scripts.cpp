#include "desktop/page_api_scripts.h"

namespace velorin::desktop {
namespace {

const char* const BRIDGE_SCRIPT = R"js(
const documentToken = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
const MAX_MESSAGE_CHARS = 32 * 1024 * 1024;
const pending = new Map();
const listeners = new Map();
const queued = [];
let port = null;
let nextCall = 1;
let nextListener = 1;

const settle = (doc, id, ok, text) => {
  if (doc !== documentToken) return;
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    call.reject(`Command answer is not JSON: ${error.message}`);
    return;
  }
  if (ok) call.resolve(value);
  else call.reject(value);
};

const deliver = (event, text) => {
  let payload;
  try {
    payload = JSON.parse(text);
  } catch (error) {
    return;
  }
  for (const [id, listener] of [...listeners]) {
    if (listener.event !== event) continue;
    try {
      listener.handler({ event, payload, id });
    } catch (error) {
      queueMicrotask(() => { throw error; });
    }
  }
};

openChannel((opened) => {
  port = opened;
  port.answered.connect(settle);
  port.delivered.connect(deliver);
  for (const text of queued.splice(0)) port.send(text);
});

const send = (text) => {
  if (port) port.send(text);
  else queued.push(text);
};

const invoke = (name, args) => new Promise((resolve, reject) => {
  const id = nextCall++;
  let text;
  try {
    text = JSON.stringify({ id, doc: documentToken, cmd: typeof name === 'string' ? name : null, name: String(name),
                            args: args === undefined ? {} : args });
  } catch (error) {
    reject(`Command ${String(name)} arguments are not JSON: ${error && error.message}`);
    return;
  }
  if (text.length > MAX_MESSAGE_CHARS) {
    reject('Command call too large: its arguments exceed 32 MiB');
    return;
  }
  pending.set(id, { resolve, reject });
  send(text);
});

const unlisten = (event, id) => {
  listeners.delete(id);
  return invoke('desktop:event|unlisten', { event, eventId: id });
};

const listen = (event, handler) => {
  if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
  const id = nextListener++;
  listeners.set(id, { event: String(event), handler });
  return invoke('desktop:event|listen', { event: String(event), handler: id }).then(
    () => () => unlisten(String(event), id),
    (error) => {
      listeners.delete(id);
      throw error;
    });
};

// fetch() cannot read the app scheme in this engine; app assets are read with XHR instead.
const readAsset = (path, as = 'text') => new Promise((resolve, reject) => {
  const address = new URL(String(path), location.href);
  if (address.origin !== location.origin) {
    reject(`Asset ${String(path)} is not an app asset`);
    return;
  }
  const request = new XMLHttpRequest();
  request.open('GET', address.href);
  request.responseType = as === 'arraybuffer' || as === 'blob' ? as : 'text';
  request.onload = () => {
    if (as !== 'json') {
      resolve(request.response);
      return;
    }
    try {
      resolve(JSON.parse(request.response));
    } catch (error) {
      reject(`Asset ${String(path)} is not JSON: ${error.message}`);
    }
  };
  request.onerror = () => reject(`Asset ${String(path)} could not be read`);
  request.send();
});

const bridge = {
  windowLabel,
  assets: { read: readAsset },
  core: { invoke },
  event: {
    listen,
    unlisten,
    emit: (event, payload) => invoke('desktop:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('desktop:event|emit_to', { target, event, payload }),
  },
  app: {
    getName: () => invoke('desktop:app|name'),
    getVersion: () => invoke('desktop:app|version'),
    getIdentifier: () => invoke('desktop:app|identifier'),
  },
  window: {
    isVisible: () => invoke('desktop:window|is_visible', { label: windowLabel }),
    isMinimized: () => invoke('desktop:window|is_minimized', { label: windowLabel }),
    title: () => invoke('desktop:window|title', { label: windowLabel }),
    scaleFactor: () => invoke('desktop:window|scale_factor', { label: windowLabel }),
    innerSize: () => invoke('desktop:window|inner_size', { label: windowLabel }),
    outerSize: () => invoke('desktop:window|outer_size', { label: windowLabel }),
    outerPosition: () => invoke('desktop:window|outer_position', { label: windowLabel }),
  },
};
Object.freeze(bridge.core);
Object.defineProperty(window, 'VelorinDesktop', { value: bridge, enumerable: true });
)js";

const char* const DIALOG_SCRIPT = R"js((() => {
  const bridge = window.VelorinDesktop;
  if (!bridge) return;
  const call = (command) => (options) => bridge.core.invoke(`desktop:dialog|${command}`, { options: options || {} });
  bridge.dialog = { ask: call('ask'), confirm: call('confirm'), message: call('message'), open: call('open'),
                    save: call('save') };
})();
)js";

const char* const GLOBAL_SHORTCUT_SCRIPT = R"js((() => {
  const bridge = window.VelorinDesktop;
  if (!bridge) return;
  // Presses come back as one internal event; each registration has its own handler id.
  const handlers = new Map();
  let nextHandler = 1;
  let listening = null;
  const ensureListening = () => {
    if (!listening) {
      listening = bridge.event.listen('desktop://global-shortcut', ({ payload }) => {
        const handler = payload && handlers.get(payload.handler);
        if (handler) handler({ shortcut: payload.shortcut, id: payload.id, state: payload.state });
      }).catch((error) => {
        listening = null;
        throw error;
      });
    }
    return listening;
  };
  const list = (accelerators) => [].concat(accelerators).map(String);
  bridge.globalShortcut = {
    register: (accelerators, handler) => ensureListening().then(() => {
      const id = nextHandler++;
      handlers.set(id, handler);
      return bridge.core.invoke('desktop:global-shortcut|register', { shortcuts: list(accelerators), handler: id })
        .catch((error) => {
          handlers.delete(id);
          throw error;
        });
    }),
    unregister: (accelerators) =>
      bridge.core.invoke('desktop:global-shortcut|unregister', { shortcuts: list(accelerators) }),
    unregisterAll: () => bridge.core.invoke('desktop:global-shortcut|unregister_all', {}),
    isRegistered: (accelerator) =>
      bridge.core.invoke('desktop:global-shortcut|is_registered', { shortcut: String(accelerator) }),
  };
})();
)js";

const char* const NOTIFICATION_SCRIPT = R"js((() => {
  const bridge = window.VelorinDesktop;
  if (!bridge) return;
  bridge.notification = {
    isPermissionGranted: () => bridge.core.invoke('desktop:notification|is_permission_granted', {}),
    requestPermission: () => bridge.core.invoke('desktop:notification|request_permission', {}),
    sendNotification: (options) => bridge.core.invoke('desktop:notification|notify',
      { options: typeof options === 'string' ? { title: options } : (options || {}) }),
  };
})();
)js";

}  // namespace

std::vector<std::string> page_api_scripts() {
  return {BRIDGE_SCRIPT, DIALOG_SCRIPT, GLOBAL_SHORTCUT_SCRIPT, NOTIFICATION_SCRIPT};
}

}  // namespace velorin::desktop
