/* The screen history behind the Back action, the local refresh and the
   navigation actions of the screens, then the stock alerts. Back exists as
   a button only on Android; on the desktop nothing binds it, and the
   history only serves the return to the editor. */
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

/* ---- Stock alerts ---- */

// Low and exhausted stock: the alert rule and its change detection are a namespace without page
// access; the page keeps the baseline of the last observation, the tone and the banner.
(function (root) {
  function threshold(product) {
    const n = Number(product.lowStockThreshold);
    return product.lowStockThreshold === null || product.lowStockThreshold === undefined || !Number.isFinite(n) ? 0 : n;
  }

  // Archived products, services, untracked products and quantities never counted do not alert.
  function alerts(products, movements) {
    const list = Array.isArray(products) ? products : [];
    const journal = Array.isArray(movements) ? movements : [];
    const sums = root.OndrixStock.balances(journal);
    const found = [];
    for (const product of list) {
      if (!root.OndrixStock.managed(product) || product.active === false) continue;
      if (!root.OndrixEconomics.quantityKnown(product, journal)) continue;
      const quantity = sums.get(product.uuid) || 0;
      let level = '';
      if (quantity <= 0) level = 'empty';
      else if (quantity <= threshold(product)) level = 'low';
      if (level) found.push({ product, quantity, level });
    }
    return found;
  }

  function levels(list) {
    return new Map(list.map((alert) => [alert.product.uuid, alert.level]));
  }

  // A new alert or a move between "low" and "empty" is a change; an alert that went away is not.
  function changed(baseline, next) {
    for (const [id, level] of next) if (baseline.get(id) !== level) return true;
    return false;
  }

  root.OndrixStockAlerts = Object.freeze({ threshold, alerts, levels, changed });
})(globalThis);

let stockAlertBaseline = new Map();
// Set by the silent observation after the first render: a save before it (the write-back of a
// migrated company while the page opens) is not the user's action and never sounds.
let stockAlertsStarted = false;
let stockAudioContext = null;

function stockAlerts() {
  return OndrixStockAlerts.alerts(products, stockMovements);
}

function observeStockAlerts(audible = false) {
  const next = OndrixStockAlerts.levels(stockAlerts());
  const changed = OndrixStockAlerts.changed(stockAlertBaseline, next);
  stockAlertBaseline = next;
  if (!audible) stockAlertsStarted = true;
  if (audible && stockAlertsStarted && changed && state.toggles.stockSound !== false) playStockSound();
  return changed;
}

function unlockStockAudio() {
  try {
    const AudioContextType = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AudioContextType) return;
    if (!stockAudioContext) stockAudioContext = new AudioContextType();
    if (stockAudioContext.state === 'suspended') stockAudioContext.resume().catch(() => {});
  } catch {
    // Without audio the banner still tells.
  }
}

function playStockSound() {
  unlockStockAudio();
  const context = stockAudioContext;
  if (!context || context.state !== 'running') return;
  try {
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    const now = context.currentTime;
    oscillator.frequency.value = 740;
    gain.gain.setValueAtTime(0.12, now);
    gain.gain.exponentialRampToValueAtTime(0.001, now + 0.22);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(now);
    oscillator.stop(now + 0.23);
  } catch {
    // A tone that cannot play is not an error of the user's action.
  }
}

function stockAlertItem(alert) {
  const { product } = alert;
  const name = [product.ref, product.name].filter(Boolean).join(' · ');
  const level = alert.level === 'empty' ? tr('ÉPUISÉ', 'نفد') : tr('FAIBLE', 'ضعيف');
  const figures = `${OndrixNumberText.decimal(alert.quantity)} / ${tr('seuil', 'الحد')} ${OndrixNumberText.decimal(OndrixStockAlerts.threshold(product))} · ${level}`;
  return `<li><strong dir="auto">${escapeHtml(name)}</strong> — <span>${escapeHtml(figures)}</span></li>`;
}

function renderStockAlertBanner() {
  const list = stockAlerts();
  if (!list.length) return '';
  const low = list.filter((alert) => alert.level === 'low').length;
  const summary = `${tr('Stock faible', 'مخزون ضعيف')} : ${low} · ${tr('Stock épuisé', 'نفاد المخزون')} : ${list.length - low}`;
  return `<details class="stock-alert-banner"><summary>${icon('info')}<span>${escapeHtml(summary)}</span></summary>
    <ul class="stock-alert-list">${list.map(stockAlertItem).join('')}</ul>
    <button type="button" class="button ghost" data-route="stock">${escapeHtml(L('stock'))}</button></details>`;
}

if (typeof document !== 'undefined') document.addEventListener('pointerdown', unlockStockAudio, { passive: true });
