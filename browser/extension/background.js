// Tells the Studymoat app on this computer which tabs are open and closes the ones it asks to
// close. It talks only to the app's host program; it keeps no history and sends nothing elsewhere.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
const HOST = 'org.studymoat.browser';
const PUSH_DELAY_MS = 50;
const FIRST_RETRY_MS = 1000;
const LONGEST_RETRY_MS = 60000;
// Every kind of window a browser has: a popup or an app window shows sites as well as a normal one.
const WINDOW_TYPES = ['normal', 'popup', 'panel', 'app', 'devtools'];

let port = null;
let retryMs = FIRST_RETRY_MS;
let pushTimer = null;

function urlOf(tab) {
  return tab.url || tab.pendingUrl || '';
}

// Private (incognito) windows are listed only where the user or a policy let the extension in.
async function privateWindowsAllowed() {
  try {
    return Boolean(await api.extension.isAllowedIncognitoAccess());
  } catch (e) {
    return false;
  }
}

async function snapshot() {
  const [windows, privateWindows] = await Promise.all([
    api.windows.getAll({ populate: true, windowTypes: WINDOW_TYPES }),
    privateWindowsAllowed(),
  ]);
  return {
    // None while the focus is in a window this extension may not see, or in another program.
    focusedWindow: windows.find((w) => w.focused)?.id ?? null,
    privateWindows,
    windows: windows.map((w) => ({
      id: w.id,
      focused: w.focused,
      incognito: w.incognito,
      tabs: (w.tabs || []).map((t) => ({ id: t.id, index: t.index, active: t.active, url: urlOf(t) })),
    })),
  };
}

async function answer(message) {
  switch (message.op) {
    case 'close': {
      const closed = [];
      const failed = [];
      for (const id of Array.isArray(message.tabIds) ? message.tabIds : []) {
        try {
          await api.tabs.remove(id);
          closed.push(id);
        } catch (e) {
          failed.push({ id, error: String(e?.message ?? e) });
        }
      }
      return { closed, failed };
    }
    default:
      throw new Error('unknown operation');
  }
}

function post(message) {
  try {
    port?.postMessage(message);
  } catch (e) {
    // The port closed meanwhile; onDisconnect reconnects.
  }
}

// Changes come in bursts (a page load updates a tab many times): one list after they settle.
function pushSoon() {
  if (!port || pushTimer) return;
  pushTimer = setTimeout(async () => {
    pushTimer = null;
    try {
      post({ event: 'tabs', tabs: await snapshot() });
    } catch (e) {
      // Windows went away while being listed; the change that follows pushes again.
    }
  }, PUSH_DELAY_MS);
}

function connect() {
  port = api.runtime.connectNative(HOST);
  port.onMessage.addListener(async (message) => {
    retryMs = FIRST_RETRY_MS;
    if (typeof message !== 'object' || message === null) return;
    try {
      post({ id: message.id, ok: true, result: await answer(message) });
    } catch (e) {
      post({ id: message.id, ok: false, error: String(e?.message ?? e) });
    }
  });
  port.onDisconnect.addListener(() => {
    // The host ended or could not start (the app is not installed for this browser): try again later.
    port = null;
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, LONGEST_RETRY_MS);
  });
  post({ event: 'hello', manifestVersion: api.runtime.getManifest().manifest_version });
  pushSoon();
}

for (const event of [api.tabs.onCreated, api.tabs.onRemoved, api.tabs.onUpdated, api.tabs.onActivated,
                     api.tabs.onReplaced, api.tabs.onAttached, api.tabs.onDetached,
                     api.windows.onCreated, api.windows.onFocusChanged, api.windows.onRemoved]) {
  event.addListener(pushSoon);
}
connect();
