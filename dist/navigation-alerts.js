/* The screen history behind the Back action, the local refresh and the
   navigation actions of the screens. Back exists as a button only on
   Android; on the desktop nothing binds it, and the history only serves
   the return to the editor. */
'use strict';

/* ---- Rules: the screen history and the double Back ---- */

const OndrixBackNavigation = Object.freeze({
  HISTORY_LIMIT: 30,
  EXIT_WINDOW_MS: 2000,

  // The history after a full render showed `route`; a move made by Back adds nothing.
  observe(history, route, fromBack) {
    const stack = history.stack.slice();
    if (history.lastRoute && history.lastRoute !== route && !fromBack) {
      stack.push(history.lastRoute);
      if (stack.length > OndrixBackNavigation.HISTORY_LIMIT) stack.shift();
    }
    return { stack, lastRoute: route };
  },

  // Back on the dashboard with nothing behind it: a second press soon enough leaves.
  dashboardPress(lastBackAt, now) {
    if (lastBackAt !== null && now - lastBackAt < OndrixBackNavigation.EXIT_WINDOW_MS) return { exit: true, lastBackAt: null };
    return { exit: false, lastBackAt: now };
  },
});

/* ---- Screen history ---- */

let screenHistory = { stack: [], lastRoute: null };
let lastDashboardBackAt = null;

function observeNavigation() {
  screenHistory = OndrixBackNavigation.observe(screenHistory, state.route, state.navigatingBack === true);
  state.navigatingBack = false;
}

function captureEditorQuietly() {
  try {
    callOptional('captureDocumentForm');
  } catch {
    // The editor's own save reports a field that does not read.
  }
}

function navigationBusy() {
  return Boolean(state.entityBusy || state.validationBusy || state.batchBusy || state.archiveBusy || state.photoBusy);
}

// Closes the update or support panel when one is open.
function closeOpenPanel() {
  const updates = window.OndrixUpdates;
  if (updates && typeof updates.isOpen === 'function' && updates.isOpen()) {
    updates.close();
    return true;
  }
  const support = typeof OndrixSupport !== 'undefined' ? OndrixSupport : null;
  if (support && typeof support.isOpen === 'function' && support.isOpen()) {
    support.close();
    return true;
  }
  return false;
}

function goBackOneScreen() {
  const stack = screenHistory.stack.slice();
  const route = stack.pop() || 'dashboard';
  screenHistory = { ...screenHistory, stack };
  state.route = route;
  state.navigatingBack = true;
  if (route === 'editor') restoreSuspendedEditor();
  renderShell();
}

function navigationBack(now = Date.now()) {
  if (navigationBusy()) return 'handled';
  if (closeOpenPanel()) return 'handled';
  if (state.overlay) {
    rememberEntityForm();
    captureEditorQuietly();
    state.overlay = null;
    renderShell();
    return 'handled';
  }
  if (state.drawer) {
    state.drawer = null;
    renderShell();
    return 'handled';
  }
  rememberEditor();
  if (screenHistory.stack.length || state.route !== 'dashboard') {
    goBackOneScreen();
    return 'handled';
  }
  const press = OndrixBackNavigation.dashboardPress(lastDashboardBackAt, now);
  lastDashboardBackAt = press.lastBackAt;
  if (press.exit) return 'exit';
  showToast(tr('Appuyez encore sur Retour pour fermer ONDRIX.', 'اضغط رجوع مرة أخرى لغلق ONDRIX.'));
  return 'handled';
}

// The Android shell's Back button; the desktop shell offers none.
function bindBackButton() {
  const bridge = window.__ONDRIX__;
  if (state.device.platform !== 'android' || !bridge || typeof bridge.onBackButton !== 'function') return;
  bridge.onBackButton(() => {
    if (navigationBack() === 'exit' && typeof bridge.exit === 'function') bridge.exit(0);
  });
}

function initNavigation() {
  loadSuspendedEditor();
  bindBackButton();
}

/* ---- Local refresh and the navigation actions ---- */

async function localRefresh() {
  if (state.entityBusy || state.validationBusy) return;
  captureEditorQuietly();
  await callOptional('loadLocalData');
  callOptional('observeStockAlerts', true);
  renderShell();
}

// Offered only while an editor is remembered.
function resumeEditor() {
  if (!restoreSuspendedEditor()) return;
  if (state.route === 'editor') renderShell();
  else navigate('editor');
}

async function toggleStockSound() {
  const before = state.toggles;
  state.toggles = { ...before, stockSound: before.stockSound === false };
  try {
    await persistData({ strict: true });
  } catch (error) {
    state.toggles = before;
    throw error;
  } finally {
    renderShell();
  }
}

const navigationActions = {
  'local-refresh': localRefresh,
  'resume-editor': resumeEditor,
  'toggle-stock-sound': toggleStockSound,
};

async function navigationAction(action) {
  if (!Object.prototype.hasOwnProperty.call(navigationActions, action)) return false;
  await navigationActions[action]();
  return true;
}
