/* The page shell: the one UI state, the shared page helpers, the shell and its
   layers (overlay, drawer, toasts), the delegated event dispatch and boot.
   Screens, dialogs and handlers of the other areas are looked up by name when
   they are needed, so an area that is not part of this build is simply absent. */
'use strict';

const enabledBlocks = Object.freeze({ invoicing: true, fiscal: true, stock: true, labels: false });

// Business collections, filled from the company snapshot when it is applied.
let docs = [];
let clients = [];
let products = [];
let withholdings = [];
let stockMovements = [];
let syncConflicts = [];
let payments = [];
let settlementAudit = [];
let supplierInvoices = [];
// The issuer's logo and stamp images that documents name by key.
let issuerImages = {};

const desktopBuild = typeof OndrixStorage !== 'undefined'
  ? OndrixStorage.isNative === true
  : Boolean(window.__ONDRIX__);

function pageFunction(name) {
  const fn = globalThis[name];
  return typeof fn === 'function' ? fn : null;
}

function callOptional(name, ...args) {
  const fn = pageFunction(name);
  return fn ? fn(...args) : undefined;
}

const state = {
  route: 'dashboard',
  settingsTab: 'company',
  overlay: null,
  drawer: null,
  tasksOpen: false,
  navigatingBack: false,
  lang: 'fr',
  docFilter: 'all',
  documentTypeFilter: 'all',
  documentSearch: '',
  partnerFilter: 'all',
  reportPeriod: 'month',
  reportClient: 'all',
  profitPeriod: 'month',
  profitProduct: '',
  profitCategory: '',
  docType: 'invoice',
  documentStatus: 'editing',
  documentNumber: 'Attribué à la validation',
  editingDocumentId: null,
  sourceDocumentId: null,
  draft: {
    date: OndrixShell.todayIso(),
    client: '',
    clientId: '',
    language: 'Français',
    currency: 'TND',
    reference: '',
    recipientPhone: '',
    driverName: '',
    vehicleRegistration: '',
    paymentTerms: '',
    dueDate: '',
    paymentAmount: 0,
    paymentMethod: 'Espèces',
    paymentReference: '',
    linkedDocumentId: '',
    footerNote: 'Merci pour votre confiance.',
    pricesOnBl: false,
  },
  lines: [{ product: '', qty: 1, price: 0, vat: 19, ar: '' }],
  previewDocument: null,
  previewPdf: null,
  previewPdfError: '',
  previewPdfPreparing: false,
  shareDocument: null,
  sharePdf: null,
  sharePdfError: '',
  sharePdfPreparing: false,
  installPrompt: null,
  account: { companyId: callOptional('newSyncEntityId') || '', registered: false },
  connect: { grant: null, busy: false, members: [], error: '', invitation: null },
  numberingOffline: {},
  numberingConnect: {},
  pendingValidations: [],
  costAccess: { allowed: !desktopBuild, configured: false },
  validationBusy: false,
  entityBusy: false,
  storageBlocked: false,
  storageReadOnly: false,
  storageRevision: 0,
  device: { id: '', platform: 'web', prefix: '', label: 'Navigateur', native: false },
  lastSavedAt: null,
  lastBackupAt: null,
  company: {
    legalName: '', tradeName: '', legalForm: '', activity: '', taxId: '', register: '',
    address: '', phone: '', whatsapp: '', email: '', bank: '',
    country: 'Tunisie', currency: 'TND', decimals: 3, defaultVat: 19, fodecRate: 1, stampAmount: 1,
    priceMode: 'HT', dateFormat: 'JJ/MM/AAAA', logo: '', stamp: '', documentColor: '#6554e8',
  },
  numbering: { order: 1, quote: 1, delivery: 1, invoice: 1, receipt: 1, credit: 1 },
  labels: { format: '70x37', showCompany: true, showReference: true, showPrice: true, priceMode: 'TTC' },
  labelCopies: {},
  fiscal: { period: OndrixShell.localDateIso().slice(0, 7), nextCertificate: 1, electronicInvoiceMode: 'preparation' },
  toggles: { vat: true, fodec: false, stamp: true, autoBackup: true, pin: false, pricesOnBl: false },
};

/* ---- Shared helpers of every screen ---- */

function $(selector, root = document) {
  return root.querySelector(selector);
}

function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

function escapeHtml(value) {
  return OndrixShell.escapeHtml(value);
}

function safeImageUrl(value) {
  return OndrixShell.safeImageUrl(value);
}

function todayIso() {
  return OndrixShell.todayIso();
}

function todayLabel() {
  return OndrixShell.todayLabel();
}

function datePlusDaysIso(value, days) {
  return OndrixShell.datePlusDaysIso(value, days);
}

function tr(french, arabic) {
  return OndrixI18n.pair(state.lang, french, arabic);
}

function L(key) {
  return OndrixI18n.text(state.lang, key, copy);
}

function dateLabelFromIso(value) {
  return OndrixShell.dateLabel(value, { lang: state.lang, dateFormat: state.company.dateFormat });
}

function momentLabel(instant) {
  return OndrixShell.dateTimeLabel(instant, { lang: state.lang, dateFormat: state.company.dateFormat });
}

function icon(name, size = 18) {
  return OndrixShell.icon(name, size);
}

function errorMessage(error) {
  return error && typeof error === 'object' && error.message ? error.message : String(error);
}

function pageHead(title, subtitle, actions = '') {
  const eyebrow = desktopBuild ? 'ONDRIX' : escapeHtml(L('demo'));
  return `<header class="page-head">
    <div class="page-head-text"><span class="eyebrow">${eyebrow}</span><h1>${title}</h1><p class="page-sub">${subtitle}</p></div>
    <div class="page-actions">${actions}</div>
  </header>`;
}

// A field of type "number" is a decimal field (below): a number input would
// silently empty "45,900".
function field(id, label, value = '', type = 'text', extra = '') {
  const safeId = escapeHtml(id);
  const input = type === 'number' ? `${DECIMAL_FIELD} value="${escapeHtml(OndrixNumberText.fieldText(value))}"`
    : `type="${escapeHtml(type)}" value="${escapeHtml(value)}"`;
  return `<div class="field half"><label for="${safeId}">${escapeHtml(label)}</label><input id="${safeId}" ${input} ${extra}></div>`;
}

/* ---- Decimal fields ---- */

// Amounts, prices, quantities and rates are typed as text, with the comma
// most users here type and the phone's numeric keyboard; the rules still
// receive numbers, and a text that is no number is refused at its field, so
// nothing is ever saved blank in its place.
const DECIMAL_FIELD = 'type="text" inputmode="decimal" autocomplete="off" dir="ltr" data-decimal';

function decimalFieldLabel(element) {
  const label = element.id ? document.querySelector(`label[for="${CSS.escape(element.id)}"]`) : null;
  const text = label ? label.textContent : element.closest('label')?.textContent || element.getAttribute('aria-label') || '';
  return text.trim() || tr('Montant', 'المبلغ');
}

function decimalFieldMessage(element) {
  const label = decimalFieldLabel(element);
  return tr(`${label} : « ${element.value.trim()} » n’est pas un nombre. Saisissez des chiffres et une seule virgule, par exemple 45,900.`,
    `${label}: «${element.value.trim()}» ليس عددًا. أدخل أرقامًا مع فاصلة واحدة فقط، مثلاً 45,900.`);
}

// Marks the field while its text is no number; true when it reads.
function markDecimalField(element) {
  const valid = !Number.isNaN(OndrixNumberText.read(element.value));
  element.setCustomValidity(valid ? '' : decimalFieldMessage(element));
  element.setAttribute('aria-invalid', valid ? 'false' : 'true');
  return valid;
}

// The field's number as plain text ("45.900"), or '' when it is blank;
// throws the field's refusal, which names the field, and leaves the field
// marked. It takes no focus: live previews read fields too, and must not pull
// the caret out of another.
function decimalFieldValue(element) {
  if (!markDecimalField(element)) throw new Error(decimalFieldMessage(element));
  return OndrixNumberText.plain(element.value);
}

// A field's value as the rules read it; a decimal field's refusal is thrown.
function fieldValue(element) {
  return element.matches('[data-decimal]') ? decimalFieldValue(element) : element.value;
}

// What a form keeps of a field while it is being filled: a decimal field's
// plain number, or its text as typed while that is no number, so a redraw
// keeps it and the save refuses it.
function formFieldValue(element) {
  if (!element.matches('[data-decimal]')) return element.value;
  return markDecimalField(element) ? decimalFieldValue(element) : element.value;
}

function downloadFile(name, content, type = 'application/json') {
  const blob = content instanceof Blob ? content : new Blob([content], { type });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function csvCell(value) {
  return OndrixShell.csvCell(value);
}

function fileToDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error || new Error('Lecture impossible'));
    reader.readAsDataURL(file);
  });
}

function navigate(route) {
  const target = route === 'labels' && !enabledBlocks.labels ? 'modules' : route;
  callOptional('rememberEditor');
  state.route = target;
  state.overlay = null;
  state.drawer = null;
  renderShell();
  window.scrollTo({ top: 0, behavior: 'smooth' });
}

/* ---- The shell ---- */

const navItems = [
  { route: 'dashboard', icon: 'dashboard', key: 'dashboard' },
  { route: 'documents', icon: 'documents', key: 'documents' },
  { route: 'clients', icon: 'users', key: 'clients' },
  { route: 'products', icon: 'box', key: 'products' },
  { route: 'stock', icon: 'database', key: 'stock' },
  { route: 'profitability', icon: 'chart', key: 'profitability' },
  ...(enabledBlocks.labels ? [{ route: 'labels', icon: 'barcode', key: 'labels' }] : []),
  { route: 'reports', icon: 'chart', key: 'reports' },
  { route: 'fiscal', icon: 'tax', key: 'fiscal' },
  { route: 'modules', icon: 'blocks', key: 'modules' },
  { route: 'settings', icon: 'settings', key: 'settings' },
  { route: 'backup', icon: 'backup', key: 'backup' },
];
const workspaceItemCount = enabledBlocks.labels ? 9 : 8;

const screenRenderers = {
  dashboard: 'renderDashboard',
  documents: 'renderDocuments',
  editor: 'renderEditor',
  clients: 'renderClients',
  products: 'renderProducts',
  stock: 'renderStock',
  profitability: 'renderProfitability',
  suppliers: 'renderSuppliers',
  reports: 'renderReports',
  fiscal: 'renderFiscal',
  modules: 'renderModules',
  settings: 'renderSettings',
  backup: 'renderBackup',
};

function renderScreen() {
  const route = Object.prototype.hasOwnProperty.call(screenRenderers, state.route) ? state.route : 'dashboard';
  const renderer = pageFunction(screenRenderers[route]);
  if (renderer) return renderer();
  // A screen of an area that is not in this build shows only its heading.
  return pageHead(escapeHtml(L(route === 'editor' ? 'newDocument' : route)), '');
}

function renderNavItem(item) {
  const active = item.route === state.route ? ' active' : '';
  const current = active ? ' aria-current="page"' : '';
  const badge = item.route === 'modules' ? '<span class="nav-badge">1</span>' : '';
  return `<button type="button" class="nav-item${active}" data-route="${item.route}"${current}>${icon(item.icon)}<span class="nav-label">${escapeHtml(L(item.key))}</span>${badge}</button>`;
}

function companyName() {
  return state.company.tradeName || state.company.legalName || tr('Nouvelle entreprise', 'مؤسسة جديدة');
}

function renderSidebar() {
  const workspace = navItems.slice(0, workspaceItemCount).map(renderNavItem).join('');
  const system = navItems.slice(workspaceItemCount).map(renderNavItem).join('');
  const support = desktopBuild ? callOptional('renderSupportEntry', false) || '' : '';
  return `<aside class="sidebar">
    <div class="brand"><img class="brand-mark" src="./favicon.svg" alt=""><div><strong class="brand-name">ond<span>rix</span></strong><small>Dozezov V1</small></div></div>
    <nav class="nav" aria-label="${escapeHtml(tr('Navigation principale', 'التنقل الرئيسي'))}">
      <p class="nav-group">${escapeHtml(tr('Espace de travail', 'مساحة العمل'))}</p>${workspace}
      <p class="nav-group">${escapeHtml(tr('Système', 'النظام'))}</p>${system}${support}
    </nav>
    <div class="company-block"><span class="avatar">${escapeHtml(OndrixShell.companyInitials(state.company))}</span><div class="company-text"><strong>${escapeHtml(companyName())}</strong><small>${escapeHtml(L('companySpace'))}</small></div></div>
  </aside>`;
}

function statusPill() {
  // Nothing can be saved: the pill must not promise a safe local copy.
  if (state.storageReadOnly) {
    return `<span class="status-pill read-only">${icon('lock', 15)}${escapeHtml(tr('Lecture seule', 'للقراءة فقط'))}</span>`;
  }
  if (!state.account.registered) {
    return `<span class="status-pill">${icon('shield', 15)}${escapeHtml(L('localStatus'))}</span>`;
  }
  const mode = connectMode();
  let text = 'Connect à actualiser';
  if (mode === 'connect') text = state.connect.grant && state.connect.grant.role === 'viewer' ? 'Consultation' : 'Ondrix Connect';
  const tone = mode === 'connect' ? ' connected' : ' stale';
  return `<span class="status-pill${tone}">${icon(mode === 'connect' ? 'wifi' : 'cloudOff', 15)}${escapeHtml(text)}</span>`;
}

function renderTopbar() {
  return `<header class="topbar">
    <div class="mini-brand"><img src="./favicon.svg" alt=""><span>ondrix</span></div>
    <div class="search-box">${icon('search', 17)}<input id="global-search" type="search" placeholder="${escapeHtml(L('search'))}" aria-label="${escapeHtml(L('search'))}" autocomplete="off"><kbd class="search-hint"><span dir="ltr">⌘ K</span></kbd></div>
    ${statusPill()}
    <div class="top-actions">
      <button type="button" class="lang-button" data-action="toggle-lang" aria-label="Changer de langue">${state.lang === 'ar' ? 'FR' : 'عربي'}</button>
      <button type="button" class="icon-button notify-button" data-action="notify" aria-label="${escapeHtml(tr('Notifications', 'الإشعارات'))}">${icon('bell')}</button>
      <button type="button" class="icon-button settings-button" data-route="settings" aria-label="${escapeHtml(L('settings'))}">${icon('settings')}</button>
    </div>
  </header>`;
}

const routesUnderMore = new Set(['products', 'stock', 'reports', 'fiscal', 'modules', 'settings', 'backup']);

function renderBottomNav() {
  const activeIf = (flag) => (flag ? ' active' : '');
  const badge = desktopBuild ? callOptional('supportUnreadBadge') || '' : '';
  return `<nav class="bottom-nav" aria-label="${escapeHtml(tr('Navigation mobile', 'التنقل على الهاتف'))}">
    <button type="button" class="bottom-item${activeIf(state.route === 'dashboard')}" data-route="dashboard">${icon('dashboard', 20)}<span>${escapeHtml(tr('Accueil', 'الرئيسية'))}</span></button>
    <button type="button" class="bottom-item${activeIf(state.route === 'documents')}" data-route="documents">${icon('documents', 20)}<span>${escapeHtml(L('documents'))}</span></button>
    <button type="button" class="bottom-item bottom-new" data-action="new-document"><span class="bottom-new-mark">${icon('plus', 22)}</span><span>${escapeHtml(tr('Nouveau', 'جديد'))}</span></button>
    <button type="button" class="bottom-item${activeIf(state.route === 'clients')}" data-route="clients">${icon('users', 20)}<span>${escapeHtml(tr('Contacts', 'جهات الاتصال'))}</span></button>
    <button type="button" class="bottom-item${activeIf(routesUnderMore.has(state.route))}" data-action="mobile-menu">${icon('menu', 20)}<span>${escapeHtml(tr('Plus', 'المزيد'))}</span>${badge}</button>
  </nav>`;
}

// Enough rows to fill a tall screen: the parts of a windowed list that hold them are drawn at once.
const LIST_FIRST_ROWS = 60;

/* ---- Windowed lists: only the rows on and near the screen are in the DOM ---- */

// Lists drawn into the screen being built, waiting to be measured once they are in the DOM.
let windowsToOpen = [];
// Lists on screen: each part of `items` is drawn while it lies within a screen of the visible
// area, and held by its height otherwise; what is selected, searched or printed comes from the
// items, never from the rows drawn.
let openWindows = [];
let windowFrame = 0;
let windowSerial = 0;

function windowPart(list, index) {
  const [start, end] = OndrixListWindow.partRows(index, list.items.length);
  return `${list.open}${list.items.slice(start, end).map(list.rowHtml).join('')}${list.close}`;
}

// `items` drawn by `rowHtml`, each part inside `open` … `close` (which must lay out the same way
// in every part: fixed columns, a grid of equal cells); the first screenful is drawn at once.
function windowedList(items, rowHtml, { open = '', close = '' } = {}) {
  const list = { items, rowHtml, open, close, marker: String((windowSerial += 1)), measured: [], drawn: new Set(), container: null };
  windowsToOpen.push(list);
  const parts = Array.from({ length: OndrixListWindow.partCount(items.length) }, (_, index) => {
    const drawn = OndrixListWindow.partRows(index, items.length)[0] < LIST_FIRST_ROWS;
    if (drawn) list.drawn.add(index);
    return `<div class="list-part${drawn ? '' : ' list-gap'}" data-part="${index}">${drawn ? windowPart(list, index) : ''}</div>`;
  });
  return `<div class="list-parts" data-list-window="${list.marker}">${parts.join('')}</div>`;
}

// The element whose scrolling moves the list: a drawer's own panel, else the page.
function windowScroller(container) {
  for (let node = container.parentElement; node && node !== document.body; node = node.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(node).overflowY)) return node;
  }
  return null;
}

function windowView(list) {
  if (!list.scroller) return { top: 0, height: window.innerHeight };
  const box = list.scroller.getBoundingClientRect();
  return { top: Math.max(0, box.top), height: Math.min(window.innerHeight, box.bottom) - Math.max(0, box.top) };
}

// Notes the height of every part drawn and holds each other part's place.
function placeParts(list) {
  const parts = list.container.children;
  for (const index of list.drawn) list.measured[index] = parts[index].getBoundingClientRect().height;
  const heights = OndrixListWindow.partHeights(list.items.length, list.measured);
  // A height written again, though the same, would have the whole page laid out anew.
  for (let index = 0; index < parts.length; index += 1) {
    const height = `${heights[index]}px`;
    if (!list.drawn.has(index) && parts[index].style.height !== height) parts[index].style.height = height;
  }
}

// Draws the parts that came near the visible area and lets go of those that left it (never
// the one holding the focus, so the keyboard keeps its place); answers whether it drew any.
function updateWindow(list) {
  if (!list.container.getClientRects().length) return false;
  const parts = list.container.children;
  const view = windowView(list);
  const heights = OndrixListWindow.partHeights(list.items.length, list.measured);
  const top = list.container.getBoundingClientRect().top - view.top;
  const { first, last } = OndrixListWindow.shown({ heights, top, view: view.height, margin: view.height });
  for (const index of [...list.drawn]) {
    if ((index >= first && index < last) || parts[index].contains(document.activeElement)) continue;
    parts[index].replaceChildren();
    parts[index].classList.add('list-gap');
    list.drawn.delete(index);
  }
  let drew = false;
  for (let index = first; index < last; index += 1) {
    if (list.drawn.has(index)) continue;
    parts[index].innerHTML = windowPart(list, index);
    parts[index].classList.remove('list-gap');
    parts[index].style.height = '';
    list.drawn.add(index);
    drew = true;
  }
  placeParts(list);
  return drew;
}

// A part drawn may be shorter than its estimate, so a few rounds settle the window.
function settleWindow(list) {
  for (let round = 0; round < 4 && updateWindow(list); round += 1);
}

function updateWindows() {
  windowFrame = 0;
  openWindows = openWindows.filter((list) => list.container.isConnected);
  openWindows.forEach(settleWindow);
}

function scheduleWindowUpdate() {
  if (!windowFrame && openWindows.length) windowFrame = requestAnimationFrame(updateWindows);
}

// Measures the lists just drawn and gives every part not drawn its place. A redraw keeps the
// reader where they were (a row ticked far down the list): the page scrolls back and the rows
// there are drawn at once.
function openListWindows(scrolled) {
  for (const list of windowsToOpen) list.container = document.querySelector(`[data-list-window="${list.marker}"]`);
  const opened = windowsToOpen.filter((list) => list.container);
  windowsToOpen = [];
  for (const list of opened) {
    list.scroller = windowScroller(list.container);
    if (list.container.getClientRects().length) placeParts(list);
  }
  openWindows = [...openWindows.filter((list) => list.container.isConnected), ...opened];
  if (scrolled > 0 && opened.some((list) => !list.scroller)) window.scrollTo(0, scrolled);
  opened.forEach(settleWindow);
}

// Draws `holder`'s windowed list again over `items` (a search narrowed it), leaving the rest of
// the screen, and the field being typed in, as they are.
function redrawWindowedList(holder, items, rowHtml, options) {
  holder.innerHTML = windowedList(items, rowHtml, options);
  openListWindows(0);
}

document.addEventListener('scroll', scheduleWindowUpdate, { capture: true, passive: true });
window.addEventListener('resize', scheduleWindowUpdate);

// Above every screen while the data folder cannot be written.
function readOnlyNotice() {
  if (!state.storageReadOnly) return '';
  return `<div class="conflict-notice read-only-notice" role="status">${icon('lock')}<span>${escapeHtml(OndrixShell.readOnlyText(state.lang))}</span></div>`;
}

// The date the statuses on screen were drawn for.
let drawnDay = '';

// The screen and the language the shell on screen was drawn for.
let drawnFrame = '';

function shellFrame() {
  return `${state.route}\u0000${state.lang}`;
}

// The whole shell as a text, its windowed lists waiting in `windowsToOpen`.
function shellHtml() {
  const screen = renderScreen();
  const banner = readOnlyNotice() + (callOptional('renderStockAlertBanner') || '');
  return `<div class="app-shell">
    ${renderSidebar()}
    <div class="main">${renderTopbar()}<main class="content">${banner}${screen}</main></div>
    ${renderBottomNav()}
  </div>`;
}

function renderShell() {
  drawnDay = todayIso();
  drawnFrame = shellFrame();
  windowsToOpen = [];
  const scrolled = window.scrollY;
  callOptional('observeNavigation');
  callOptional('refreshDerivedState');
  document.documentElement.lang = state.lang;
  document.documentElement.dir = OndrixI18n.resolve(state.lang).direction;
  $('#app').innerHTML = shellHtml();
  openListWindows(scrolled);
  renderOverlay();
  renderDrawer();
  openListWindows(0);
}

/* ---- Redrawing what a change reached ---- */

// After a change on the screen drawn, the shell is built again as renderShell builds it and laid
// over the one on screen: only the nodes whose drawing differs are replaced, so a row, a total or
// a badge the change reached is redrawn while the rest, the lists' drawn parts and every scroll
// stay as they are. What the change reached is thus read from the drawing itself, never guessed
// from the records. Another screen, language or day draws the whole shell. The drawer is laid over
// as the shell is, so it keeps its scroll and does not slide in again; the overlay is drawn whole.
function renderChanges() {
  const shell = $('#app > .app-shell');
  if (!shell || drawnFrame !== shellFrame() || drawnDay !== todayIso()) {
    renderShell();
    return;
  }
  windowsToOpen = [];
  callOptional('observeNavigation');
  callOptional('refreshDerivedState');
  layOver(shell, parsedHtml(shellHtml()).firstElementChild);
  openListWindows(0);
  renderOverlay();
  const drawer = $('#overlay-root .drawer-backdrop > .drawer');
  const content = drawer && drawerContent();
  if (content) layOverChildren(drawer, parsedHtml(content));
  else renderDrawer();
  openListWindows(0);
  checkRedraw();
}

function parsedHtml(html) {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

const isListWindow = (node) => node.nodeType === Node.ELEMENT_NODE && node.hasAttribute('data-list-window');

// What a form control shows: the value typed or chosen, which a control just drawn takes from its
// attributes (its select's first option when none is marked).
function shownValue(control) {
  if (control instanceof HTMLOptionElement) return control.selected;
  if (control instanceof HTMLTextAreaElement) return control.value;
  if (!(control instanceof HTMLInputElement) || control.type === 'file') return null;
  return control.type === 'checkbox' || control.type === 'radio' ? control.checked : control.value;
}

function showValue(control, value) {
  if (control instanceof HTMLOptionElement) control.selected = value;
  else if (control.type === 'checkbox' || control.type === 'radio') control.checked = value;
  else control.value = value;
}

function layOverAttributes(live, fresh) {
  for (const { name } of [...live.attributes]) if (!fresh.hasAttribute(name)) live.removeAttribute(name);
  for (const { name, value } of fresh.attributes) if (live.getAttribute(name) !== value) live.setAttribute(name, value);
  const value = shownValue(fresh);
  if (value !== null && shownValue(live) !== value) showValue(live, value);
}

// Makes `live` draw as `fresh` does, keeping every node that already does; answers false when
// `live` is not of `fresh`'s kind, for its parent to put `fresh` in its place.
function layOverNode(live, fresh) {
  if (live.nodeType !== fresh.nodeType || live.nodeName !== fresh.nodeName) return false;
  if (live.nodeType !== Node.ELEMENT_NODE) {
    if (live.nodeValue !== fresh.nodeValue) live.nodeValue = fresh.nodeValue;
    return true;
  }
  if (isListWindow(fresh)) return isListWindow(live) && layOverList(live, fresh);
  layOverAttributes(live, fresh);
  layOverChildren(live, fresh);
  return true;
}

function layOverChildren(live, fresh) {
  const liveNodes = [...live.childNodes];
  const freshNodes = [...fresh.childNodes];
  if (liveNodes.length !== freshNodes.length) {
    live.replaceChildren(...freshNodes);
    return;
  }
  liveNodes.forEach((node, index) => {
    if (!layOverNode(node, freshNodes[index])) live.replaceChild(freshNodes[index], node);
  });
}

function layOver(live, fresh) {
  if (!layOverNode(live, fresh)) live.replaceWith(fresh);
}

// A windowed list on screen takes the items of the one just built when it has as many parts: its
// drawn parts are laid over by the new rows and the others keep their place, to be drawn from the
// new items as they scroll into view; then the parts that left the view while the focus held them
// are let go. Otherwise the new list takes its place, opened afresh. A part the new list drew
// already holds those rows.
function layOverList(live, fresh) {
  const list = openWindows.find((open) => open.container === live);
  const next = windowsToOpen.find((open) => open.marker === fresh.dataset.listWindow);
  if (!list || !next || live.children.length !== fresh.children.length) return false;
  windowsToOpen.splice(windowsToOpen.indexOf(next), 1);
  Object.assign(list, { items: next.items, rowHtml: next.rowHtml, open: next.open, close: next.close });
  for (const index of list.drawn) {
    layOverChildren(live.children[index], next.drawn.has(index) ? fresh.children[index] : parsedHtml(windowPart(list, index)));
  }
  settleWindow(list);
  return true;
}

/* ---- The test build's check of a partial redraw ---- */

// The shell and the drawer drawn whole off screen must be what the page shows after a partial
// redraw: every node, attribute and shown value, and of each windowed list its parts, the rows of
// the parts the page has drawn and the items it will draw the others from. What differs joins the
// change log's faults (the real window's tests read them there).
function checkRedraw() {
  if (globalThis.ONDRIX_CHECK_CHANGE_LOG !== true) return;
  const waiting = windowsToOpen;
  windowsToOpen = [];
  const shell = parsedHtml(shellHtml());
  const drawer = parsedHtml(drawerContent());
  const lists = windowsToOpen;
  windowsToOpen = waiting;
  const liveDrawer = $('#overlay-root .drawer-backdrop > .drawer');
  const found = childrenDifference($('#app'), shell, lists, '#app')
    || (liveDrawer ? childrenDifference(liveDrawer, drawer, lists, '.drawer') : (drawer.childNodes.length ? 'the drawer is missing' : ''));
  if (!found) return;
  const fault = `A partial redraw differs from a whole one: ${found}`;
  globalThis.ondrixChangeLogFaults = [...(globalThis.ondrixChangeLogFaults || []), fault];
  console.error(fault);
}

function nodeName(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return node.nodeName;
  const id = node.id ? `#${node.id}` : '';
  const kind = node.classList.length ? `.${node.classList[0]}` : '';
  return `${node.localName}${id}${kind}`;
}

function attributesText(element) {
  return [...element.attributes].map(({ name, value }) => `${name}="${value}"`).sort().join(' ');
}

function drawnDifference(live, whole, lists, where) {
  const here = `${where} > ${nodeName(whole)}`;
  if (live.nodeType !== whole.nodeType || live.nodeName !== whole.nodeName) return `${here}: ${nodeName(live)} drawn`;
  if (live.nodeType !== Node.ELEMENT_NODE) return live.nodeValue === whole.nodeValue ? '' : `${here}: "${live.nodeValue}" drawn`;
  if (isListWindow(whole)) return listDifference(live, whole, lists, here);
  if (attributesText(live) !== attributesText(whole)) return `${here}: [${attributesText(live)}] drawn, not [${attributesText(whole)}]`;
  if (shownValue(live) !== shownValue(whole)) return `${here}: shows "${shownValue(live)}"`;
  return childrenDifference(live, whole, lists, here);
}

function childrenDifference(live, whole, lists, where) {
  if (live.childNodes.length !== whole.childNodes.length) return `${where}: ${live.childNodes.length} nodes drawn, not ${whole.childNodes.length}`;
  for (let index = 0; index < live.childNodes.length; index += 1) {
    const found = drawnDifference(live.childNodes[index], whole.childNodes[index], lists, where);
    if (found) return found;
  }
  return '';
}

function listDifference(live, whole, lists, where) {
  const list = lists.find((candidate) => candidate.marker === whole.dataset.listWindow);
  const shown = openWindows.find((open) => open.container === live);
  if (!isListWindow(live) || !shown) return `${where}: no open list drawn`;
  if (live.children.length !== whole.children.length) return `${where}: ${live.children.length} parts drawn, not ${whole.children.length}`;
  if (shown.items.length !== list.items.length || shown.items.some((item, index) => item !== list.items[index])) return `${where}: other items`;
  for (let index = 0; index < live.children.length; index += 1) {
    const part = live.children[index];
    if (part.classList.contains('list-gap')) continue;
    const found = childrenDifference(part, parsedHtml(windowPart(list, index)), lists, `${where} part ${index}`);
    if (found) return found;
  }
  return '';
}

/* ---- Layers: overlay, drawer and toasts ---- */

const overlayRenderers = {
  search: renderSearchModal,
  install: renderInstallModal,
  'mobile-menu': renderMobileMenuModal,
  'archive-import': 'renderArchiveModal',
  'add-advance': 'renderAdvanceModal',
  'new-document': 'renderNewDocumentModal',
  preview: 'renderPreviewModal',
  share: 'renderShareModal',
  'add-client': 'renderQuickClientModal',
  'add-product': 'renderEconomicProductForm',
  'stock-movement': 'renderStockMovementModal',
  'sync-conflicts': 'renderSyncConflicts',
  'add-withholding': 'renderAddWithholdingModal',
  'view-withholding': 'renderWithholdingDetailModal',
  'confirm-validation': 'renderValidationConfirmModal',
  'entity-picker': 'renderPickerOverlay',
  onboarding: 'renderOnboardingModal',
};

const drawerRenderers = {
  document: ['renderDocumentDrawer', 'id'],
  client: ['renderClientDrawer', 'name'],
  product: ['renderProductDrawer', 'ref'],
};

function overlayContent(overlay) {
  if (!Object.prototype.hasOwnProperty.call(overlayRenderers, overlay.type)) return '';
  const renderer = overlayRenderers[overlay.type];
  const fn = typeof renderer === 'function' ? renderer : pageFunction(renderer);
  return fn ? fn() || '' : '';
}

function renderOverlay() {
  callOptional('rememberEntityForm');
  const root = $('#overlay-root');
  // An overlay-only redraw must not take away a drawer that lies under it.
  const drawer = state.drawer ? $('.drawer-backdrop', root) : null;
  const content = state.overlay ? overlayContent(state.overlay) : '';
  root.innerHTML = content ? `<div class="overlay-backdrop" data-action="overlay-backdrop">${content}</div>` : '';
  if (drawer) root.prepend(drawer);
  // Also notes which entity form is now drawn (none when the overlay closed).
  callOptional('restoreEntityForm');
  openListWindows(0);
}

function drawerContent() {
  const drawer = state.drawer;
  if (!drawer || !Object.prototype.hasOwnProperty.call(drawerRenderers, drawer.type)) return '';
  const [name, operand] = drawerRenderers[drawer.type];
  const renderer = pageFunction(name);
  return renderer ? renderer(drawer[operand]) || '' : '';
}

function renderDrawer() {
  const root = $('#overlay-root');
  const previous = $('.drawer-backdrop', root);
  if (previous) previous.remove();
  const content = drawerContent();
  if (!content) return;
  root.insertAdjacentHTML('afterbegin', `<div class="drawer-backdrop" data-action="drawer-backdrop"><aside class="drawer" role="dialog" aria-modal="true">${content}</aside></div>`);
}

function modal(title, body, footer = '', wide = false) {
  return `<section class="modal${wide ? ' modal-wide' : ''}" role="dialog" aria-modal="true" aria-labelledby="modal-title">
    <header class="modal-head"><h2 id="modal-title">${title}</h2><button type="button" class="icon-button modal-close" data-action="close-overlay" aria-label="${escapeHtml(tr('Fermer', 'إغلاق'))}">${icon('x', 17)}</button></header>
    <div class="modal-body">${body}</div>
    ${footer ? `<footer class="modal-foot">${footer}</footer>` : ''}
  </section>`;
}

const TOAST_LIFETIME_MS = 3400;

function showToast(message, error = false) {
  const toast = document.createElement('div');
  toast.className = error ? 'toast toast-error' : 'toast';
  const mark = document.createElement('span');
  mark.className = 'toast-icon';
  mark.setAttribute('aria-hidden', 'true');
  mark.textContent = error ? '!' : '✓';
  const text = document.createElement('span');
  text.className = 'toast-text';
  // A rule's French message on an Arabic page keeps its full stop at its end.
  text.dir = 'auto';
  text.textContent = OndrixShell.hostErrorText(state.lang, message);
  toast.append(mark, text);
  $('#toast-root').append(toast);
  setTimeout(() => toast.remove(), TOAST_LIFETIME_MS);
}

function searchResults(query) {
  const documentMatches = pageFunction('documentMatches');
  const contactMatches = pageFunction('contactMatches');
  return {
    documents: documentMatches ? docs.filter((doc) => documentMatches(doc, query)).slice(0, 3) : [],
    contacts: contactMatches ? clients.filter((contact) => contactMatches(contact, query)).slice(0, 3) : [],
    products: products.filter((product) => OndrixShell.productMatches(product, query)).slice(0, 3),
  };
}

function searchGroup(title, buttons) {
  if (!buttons.length) return '';
  return `<div class="search-group"><h3>${escapeHtml(title)}</h3>${buttons.join('')}</div>`;
}

function searchResult(action, attribute, value, iconName, title, detail) {
  return `<button type="button" class="search-result" data-action="${action}" ${attribute}="${escapeHtml(value)}">${icon(iconName)}<span class="search-result-text"><strong>${escapeHtml(title)}</strong><small>${escapeHtml(detail)}</small></span></button>`;
}

function renderSearchModal() {
  const query = String(state.overlay.query || '');
  const found = searchResults(query);
  const groups = [
    searchGroup(L('documents'), found.documents.map((doc) => searchResult('search-open-doc', 'data-doc', doc.id, doc.type, doc.id, doc.client))),
    searchGroup(tr('Clients', 'الحرفاء'), found.contacts.map((contact) => searchResult('search-open-client', 'data-client', contact.uuid || contact.name, 'users', contact.name, contact.phone))),
    searchGroup(L('products'), found.products.map((product) => searchResult('search-open-product', 'data-product', product.ref, 'box', product.name, product.ref))),
  ].join('');
  const intro = `<p class="search-intro">${escapeHtml(tr('Résultats locaux pour « ', 'نتائج محلية لـ « '))}<strong>${escapeHtml(query)}</strong> »</p>`;
  const empty = `<p class="empty-note">${escapeHtml(tr('Aucun résultat sur cet appareil.', 'لا توجد نتائج على هذا الجهاز.'))}</p>`;
  return modal(escapeHtml(tr('Recherche rapide', 'بحث سريع')), intro + (groups || empty));
}

const mobileMenuCards = [
  { route: 'products', icon: 'box', note: ['Catalogue produits et services', 'المنتجات والخدمات'] },
  { route: 'stock', icon: 'database', note: ['Entrées, sorties et inventaires', 'دخول وخروج وجرد المخزون'] },
  { route: 'fiscal', icon: 'tax', note: ['TEJ et préparation TEIF', 'TEJ والفاتورة الإلكترونية'] },
  { route: 'settings', icon: 'settings', note: ['Entreprise, fiscalité et langue', 'المؤسسة والجباية واللغة'] },
  { route: 'backup', icon: 'backup', note: ['Sauvegarder ou restaurer', 'حفظ واسترجاع البيانات'] },
  { route: 'reports', icon: 'chart', note: ['Indicateurs de l’activité', 'مؤشرات النشاط'] },
  { route: 'modules', icon: 'blocks', note: ['Blocs actifs et futurs', 'الوحدات الحالية والقادمة'] },
];

function menuCard(attributes, iconName, title, note) {
  return `<button type="button" class="mobile-menu-card" ${attributes}>${icon(iconName, 21)}<span class="mobile-menu-text"><strong>${escapeHtml(title)}</strong><small>${escapeHtml(note)}</small></span></button>`;
}

function renderMobileMenuModal() {
  const support = desktopBuild ? callOptional('renderSupportEntry', true) || '' : '';
  const cards = mobileMenuCards.map((card) => menuCard(`data-route="${card.route}"`, card.icon, L(card.route), tr(...card.note)));
  const install = desktopBuild ? '' : menuCard('data-action="install-app"', 'download', tr('Installer l’application', 'تثبيت التطبيق'), tr('Android ou Windows', 'Android أو Windows'));
  return modal(escapeHtml(tr('Toutes les fonctions', 'المزيد')), `<div class="mobile-menu-grid">${support}${cards.join('')}${install}</div>`);
}

function renderInstallModal() {
  const card = (title, text) => `<div class="install-card"><strong>${escapeHtml(title)}</strong><p>${escapeHtml(text)}</p></div>`;
  const body = `<div class="install-grid">
      ${card('Android · Chrome', tr('Ouvrez le menu ⋮ puis « Ajouter à l’écran d’accueil » ou « Installer l’application ».', 'افتح القائمة ⋮ ثم « الإضافة إلى الشاشة الرئيسية » أو « تثبيت التطبيق ».'))}
      ${card(tr('Windows · Chrome ou Edge', 'Windows · Chrome أو Edge'), tr('Cliquez sur l’icône d’installation dans la barre d’adresse, ou ouvrez le menu du navigateur puis « Installer Ondrix ».', 'انقر على أيقونة التثبيت في شريط العنوان، أو افتح قائمة المتصفح ثم « تثبيت Ondrix ».'))}
    </div>
    <p class="page-sub">${escapeHtml(tr('Ouvrez une première fois Ondrix avec Internet, puis testez-le en mode avion.', 'افتح Ondrix أول مرة مع الإنترنت، ثم جرّبه في وضع الطيران.'))}</p>`;
  const confirm = state.installPrompt ? `<button type="button" class="button primary" data-action="confirm-install">${escapeHtml(tr('Installer maintenant', 'ثبّت الآن'))}</button>` : '';
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>${confirm}`;
  return modal(escapeHtml(tr('Installer la version test', 'تثبيت النسخة التجريبية')), body, footer);
}

async function showInstallPrompt() {
  const prompt = state.installPrompt;
  try {
    await prompt.prompt();
    await prompt.userChoice;
  } catch {
    // The browser may refuse a second prompt; the dialog still explains the manual way.
  }
  state.installPrompt = null;
}

/* ---- Dispatch of clicks, changes, keys and window events ---- */

const actionHandlers = ['tejUiAction', 'fiscalUiAction', 'commerceAction', 'settingsAction'];
const changeHandlers = ['fiscalUiChange', 'tejUiChange', 'archiveChange', 'operationsChange', 'profitabilityChange', 'settingsChange'];
const listFilters = { 'document-type-filter': 'documentTypeFilter', 'report-period': 'reportPeriod', 'report-client': 'reportClient' };
const settingsFields = '[data-company], [data-numbering], [data-onboarding-company], [data-onboarding-numbering]';

function closeOverlay() {
  state.overlay = null;
  renderOverlay();
}

function openDrawer(drawer) {
  state.overlay = null;
  state.drawer = drawer;
  renderShell();
}

function followUpToast() {
  callOptional('refreshDerivedState');
  const { count, overdue } = OndrixShell.followUp(docs);
  if (!count) {
    showToast(tr('Tout est à jour. Aucune action urgente.', 'كل شيء محيّن. لا توجد متابعة عاجلة.'));
    return;
  }
  const french = `${count} document${count > 1 ? 's' : ''} à suivre${overdue ? `, dont ${overdue} en retard` : ''}.`;
  const arabic = `${count} وثيقة للمتابعة${overdue ? `، منها ${overdue} متأخرة` : ''}.`;
  showToast(tr(french, arabic));
}

async function toggleLanguage() {
  const other = (lang) => (lang === 'ar' ? 'fr' : 'ar');
  const persistLanguage = pageFunction('persistLanguage');
  if (persistLanguage) await persistLanguage(other);
  else state.lang = other(state.lang);
  renderShell();
  showToast(tr('Langue changée en français.', 'تم تغيير اللغة إلى العربية'));
}

// Actions answered before the permission gate; true ends the dispatch.
function ungatedAction(action, element) {
  if (action === 'document-theme') {
    callOptional('chooseDocumentTheme', element);
    return true;
  }
  if (action === 'open-support') {
    if (typeof OndrixSupport === 'undefined') return false;
    closeOverlay();
    OndrixSupport.open();
    return true;
  }
  return false;
}

// The labels block is off in this build: asking for labels, or to print them, says so.
function labelsSwitchedOff() {
  showToast(tr('Le bloc Étiquettes & codes-barres est désactivé.', 'وحدة الملصقات والباركود معطّلة.'), true);
}

const shellActions = {
  'new-document': () => callOptional('openNewDocument'),
  'select-doc-type': (element) => callOptional('beginDocument', element.dataset.type, element.dataset.origin || ''),
  'convert-document': (element) => callOptional('openNewDocument', element.dataset.doc),
  'edit-draft': (element) => callOptional('editDraftDocument', element.dataset.doc),
  'duplicate-document': (element) => callOptional('duplicateDocument', element.dataset.doc),
  'add-line': () => callOptional('addLine'),
  'remove-line': (element) => callOptional('removeLine', Number(element.dataset.line)),
  'validate-document': () => callOptional('askValidation'),
  'confirm-validate-document': () => {
    closeOverlay();
    return callOptional('validateDocument', false);
  },
  'save-draft': () => callOptional('validateDocument', true),
  'mobile-menu': () => {
    state.overlay = { type: 'mobile-menu' };
    renderOverlay();
  },
  'close-overlay': closeOverlay,
  'overlay-backdrop': (element, event) => {
    if (event.target === element) closeOverlay();
  },
  'close-drawer': () => {
    state.drawer = null;
    renderShell();
  },
  'drawer-backdrop': (element, event) => {
    if (event.target !== element) return;
    state.drawer = null;
    renderShell();
  },
  'toggle-lang': toggleLanguage,
  'doc-filter': (element) => {
    state.docFilter = element.dataset.filter;
    renderShell();
  },
  'partner-filter': (element) => {
    state.partnerFilter = element.dataset.filter;
    renderShell();
  },
  'toggle-tasks': () => {
    state.tasksOpen = !state.tasksOpen;
    renderShell();
  },
  'export-report': () => callOptional('exportReportCsv'),
  'task-document': (element) => openDrawer({ type: 'document', id: element.dataset.doc }),
  'view-document': (element) => openDrawer({ type: 'document', id: element.dataset.doc }),
  'open-related-document': (element) => openDrawer({ type: 'document', id: element.dataset.doc }),
  'task-documents': () => {
    state.docFilter = 'validated';
    navigate('documents');
    showToast(tr('Documents validés ouverts.', 'تم فتح الوثائق المثبتة.'));
  },
  'client-detail': (element) => openDrawer({ type: 'client', name: element.dataset.client }),
  'product-detail': (element) => openDrawer({ type: 'product', ref: element.dataset.product }),
  'open-fiscal-settings': () => {
    state.settingsTab = 'company';
    navigate('settings');
  },
  'install-app': async () => {
    if (desktopBuild) {
      showToast(tr('Ondrix est déjà installé sur cet appareil.', 'Ondrix مثبّت بالفعل على هذا الجهاز.'));
    } else if (state.installPrompt) {
      await showInstallPrompt();
    } else {
      state.overlay = { type: 'install' };
      renderOverlay();
    }
  },
  'confirm-install': async () => {
    if (state.installPrompt) await showInstallPrompt();
    closeOverlay();
  },
  'check-official-update': () => {
    if (window.OndrixUpdates) window.OndrixUpdates.open();
  },
  'suggest-improvement': async () => {
    if (typeof OndrixSupport === 'undefined') return;
    await OndrixSupport.openDraft({ category: 'improvement', title: tr('Proposition d’amélioration', 'اقتراح تحسين'), text: '' });
  },
  notify: followUpToast,
  'search-open-doc': (element) => openDrawer({ type: 'document', id: element.dataset.doc }),
  'search-open-client': (element) => openDrawer({ type: 'client', name: element.dataset.client }),
  'search-open-product': (element) => {
    navigate('products');
    openDrawer({ type: 'product', ref: element.dataset.product });
  },
  'label-product': labelsSwitchedOff,
  'labels-select-all': () => {},
  'labels-clear': () => {},
  'print-labels': labelsSwitchedOff,
};

async function dispatchAction(action, element, event) {
  for (const name of actionHandlers) {
    const handler = pageFunction(name);
    if (handler && (await handler(action, element))) return;
  }
  if (Object.prototype.hasOwnProperty.call(shellActions, action)) await shellActions[action](element, event);
}

document.addEventListener('click', async (event) => {
  const target = event.target instanceof Element ? event.target : event.target.parentElement;
  if (!target) return;
  const routeElement = target.closest('[data-route]');
  if (routeElement) {
    navigate(routeElement.dataset.route);
    return;
  }
  const element = target.closest('[data-action]');
  if (!element) return;
  const action = element.dataset.action;
  if (ungatedAction(action, element)) return;
  // The team account's own actions check their permissions themselves.
  if (action.startsWith('connect-') && pageFunction('connectUiAction')) {
    await pageFunction('connectUiAction')(action, element);
    return;
  }
  const permission = permissionForAction(action);
  // While a save or a validation is in flight, permissioned actions are dropped silently.
  if (permission && (state.entityBusy || state.validationBusy)) return;
  if (permission && !requirePermission(permission)) return;
  try {
    await dispatchAction(action, element, event);
  } catch (error) {
    showToast(errorMessage(error), true);
  }
});

function validateContactField(element) {
  if (typeof OndrixContacts !== 'undefined') OndrixContacts.validateField(element, state.lang);
}

document.addEventListener('change', async (event) => {
  const target = event.target;
  if (!(target instanceof Element)) return;
  validateContactField(target);
  callOptional('rememberEntityForm');
  if (target.id === 'tej-certificate-file') {
    const [file] = target.files || [];
    target.value = '';
    await callOptional('attachTejCertificate', file, target.dataset.record);
    return;
  }
  try {
    for (const name of changeHandlers) {
      const handler = pageFunction(name);
      if (handler && (await handler(event))) return;
    }
  } catch (error) {
    showToast(errorMessage(error), true);
    return;
  }
  if (Object.prototype.hasOwnProperty.call(listFilters, target.id)) {
    state[listFilters[target.id]] = target.value;
    renderShell();
    return;
  }
  if (target.matches(settingsFields) && !hasPermission('settings')) {
    requirePermission('settings');
    renderShell();
    return;
  }
  if (target.id === 'fiscal-period') {
    try {
      await callOptional('changeTejPeriod', target.value);
    } catch (error) {
      showToast(errorMessage(error), true);
    }
  }
  callOptional('documentColorChanged', target);
});

document.addEventListener('input', (event) => {
  const target = event.target;
  if (!(target instanceof Element)) return;
  validateContactField(target);
  if (target.matches('[data-decimal]')) markDecimalField(target);
  callOptional('rememberEntityForm');
  if (target.matches('[data-draft-field], [data-line-field]')) callOptional('rememberEditor');
  if (target.matches('[data-company="documentColor"]')) callOptional('showDocumentColorSample', target.value);
});

document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
    event.preventDefault();
    const search = $('#global-search');
    if (search) search.focus();
    return;
  }
  if (event.key === 'Escape') {
    if (!state.overlay && !state.drawer) return;
    state.overlay = null;
    state.drawer = null;
    renderShell();
    return;
  }
  if (event.key === 'Enter' && event.target.id === 'global-search') {
    const query = event.target.value.trim();
    if (!query) return;
    state.overlay = { type: 'search', query };
    renderOverlay();
  }
});

window.addEventListener('beforeinstallprompt', (event) => {
  event.preventDefault();
  state.installPrompt = event;
  if (state.overlay && state.overlay.type === 'install') renderOverlay();
});

window.addEventListener('appinstalled', () => {
  state.installPrompt = null;
  showToast(tr('Ondrix est installé sur cet appareil.', 'تم تثبيت Ondrix على هذا الجهاز.'));
});

window.addEventListener('afterprint', () => {
  document.body.classList.remove('printing-labels');
});

/* ---- Browser build: the service worker and the assistant tools ---- */

const SERVICE_WORKER_URL = './sw.js?v=30';

// The desktop window never registers the worker: its page comes from the program itself.
function registerServiceWorker() {
  if (desktopBuild || !('serviceWorker' in navigator)) return;
  const workers = navigator.serviceWorker;
  const controlledBefore = Boolean(workers.controller);
  let reloaded = false;
  workers.addEventListener('controllerchange', () => {
    if (!controlledBefore || reloaded) return;
    if (state.route === 'editor' || state.overlay) {
      showToast(tr('Mise à jour prête. Relancez Ondrix après avoir enregistré votre document.', 'تحديث جاهز. أعد فتح التطبيق بعد حفظ الوثيقة.'));
      return;
    }
    reloaded = true;
    window.location.reload();
  });
  workers.register(SERVICE_WORKER_URL, { scope: './', updateViaCache: 'none' })
    .then((registration) => registration.update())
    .catch(() => {});
}

// The assistant's draft, saved whole or not at all. The document open in the
// editor is remembered first, so the user can take it up again.
async function saveAssistantDraft({ type, customer, reference, lines }) {
  if (state.entityBusy || state.validationBusy) throw new Error(SAVE_FAILED_TEXT);
  callOptional('rememberEditor');
  const editorBefore = OndrixFormMemory.editorCopy(state);
  state.docType = type;
  state.editingDocumentId = null;
  state.sourceDocumentId = null;
  state.draft = { ...draftFromSource(type, null, false), client: customer, currency: companyCurrencyCode(), reference };
  state.lines = lines.map((line) => ({ ...line, ar: '' }));
  let record = null;
  try {
    record = await commerceTransaction(() => {
      const now = new Date().toISOString();
      const built = currentDocumentRecord({ id: nextDraftId(), status: 'draft', createdAt: now, updatedAt: now, draftId: null });
      replaceDocuments([built, ...docs], { added: [built] });
      return built;
    });
    if (!record) throw new Error(SAVE_FAILED_TEXT);
  } catch (error) {
    Object.assign(state, editorBefore);
    throw error;
  }
  state.docFilter = 'draft';
  state.route = 'documents';
  state.overlay = null;
  state.drawer = null;
  renderShell();
  return record;
}

function registerWebMCP() {
  const modelContext = document.modelContext;
  if (!modelContext || typeof modelContext.registerTool !== 'function') return;
  OndrixAssistantTools.register(modelContext, {
    documents: () => {
      callOptional('refreshDerivedState');
      return docs;
    },
    requirePermission,
    beginDocument: (type) => beginDocument(type),
    saveDraft: saveAssistantDraft,
  });
}

/* ---- Boot ---- */

const CONNECT_REFRESH_MS = 60000;
const BACKUP_REMINDER_DELAY_MS = 450;
const DAY_CHECK_MS = 60000;

async function openDeviceRecord() {
  if (typeof OndrixStorage === 'undefined') return;
  try {
    const device = await OndrixStorage.deviceInfo();
    if (device && device.id) Object.assign(state.device, device);
  } catch {
    showToast(tr('L’identité locale de cet appareil n’a pas pu être ouverte.', 'تعذّر فتح الهوية المحلية لهذا الجهاز.'), true);
  }
}

function refreshTeamAccount() {
  const refresh = pageFunction('refreshConnect');
  if (!refresh || !state.account.registered) return Promise.resolve();
  return Promise.resolve(refresh(true)).catch(() => {});
}

function startConnectRefresh() {
  if (!pageFunction('refreshConnect')) return;
  if (desktopBuild) {
    refreshTeamAccount();
    const tick = async () => {
      await refreshTeamAccount();
      setTimeout(tick, CONNECT_REFRESH_MS);
    };
    setTimeout(tick, CONNECT_REFRESH_MS);
  }
  window.addEventListener('online', refreshTeamAccount);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshTeamAccount();
  });
}

// A redraw would take the focus from a field being typed in, or the values
// of a form not yet saved; nor may it change records while a save is under way.
function redrawWouldDisturb() {
  const active = document.activeElement;
  return Boolean(state.overlay) || state.route === 'editor' || state.route === 'settings'
    || Boolean(active && active.matches('input, textarea, select, [contenteditable]'))
    || Boolean(callOptional('storeTurnOpen'));
}

// Statuses follow the date: a program left open past midnight, or woken from
// sleep, shows the new day's once nothing is being typed.
function redrawOnNewDay() {
  if (drawnDay !== todayIso() && !redrawWouldDisturb()) renderShell();
}

function watchTheDay() {
  setInterval(redrawOnNewDay, DAY_CHECK_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') redrawOnNewDay();
  });
}

function remindBackup() {
  if (!OndrixShell.backupReminderDue(state.toggles.autoBackup, state.lastBackupAt)) return;
  setTimeout(() => showToast(tr('Rappel : téléchargez aujourd’hui votre sauvegarde personnelle.', 'تذكير: احتفظ اليوم بنسخة احتياطية شخصية.')), BACKUP_REMINDER_DELAY_MS);
}

async function boot() {
  await openDeviceRecord();
  const loadLocalData = pageFunction('loadLocalData');
  try {
    if (loadLocalData) await loadLocalData();
  } catch (error) {
    // Whatever went wrong, no write may overwrite data the page could not read.
    state.storageBlocked = true;
    showToast(errorMessage(error), true);
  }
  await callOptional('acceptCachedConnectStatus');
  // The remembered editor is read before the first screen, which offers its
  // return ("Reprendre la saisie") and is not drawn again until a change.
  callOptional('initNavigation');
  renderShell();
  // Start-up is measured against this mark (bench/first-paint).
  performance.mark('ondrix-first-paint');
  callOptional('observeStockAlerts', false);
  registerWebMCP();
  startConnectRefresh();
  watchTheDay();
  remindBackup();
  registerServiceWorker();
}

boot();
