/* Pure helpers of the page shell: text escaping, image URL filtering, dates,
   icons and the small counting rules the shell shows. No page access, so the
   same file runs under node for the tests. */
(function (root) {
  'use strict';

  const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&#39;', '"': '&quot;' };

  function escapeHtml(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>'"]/g, (ch) => HTML_ESCAPES[ch]);
  }

  // Only inline raster images may reach an <img src>: anything else could load
  // a remote resource or run script (SVG).
  const SAFE_IMAGE_PREFIX = /^data:image\/(png|jpeg|webp);base64,/i;

  function safeImageUrl(value) {
    return typeof value === 'string' && SAFE_IMAGE_PREFIX.test(value) ? value : '';
  }

  function isoDateOf(instant) {
    return instant.toISOString().slice(0, 10);
  }

  function todayIso(now = new Date()) {
    return isoDateOf(now);
  }

  function localNoon(iso) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(iso || ''));
    if (!match) return null;
    const [year, month, day] = match.slice(1).map(Number);
    const date = new Date(year, month - 1, day, 12, 0, 0, 0);
    // Reject dates the calendar does not have (2026-02-30 would roll over).
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
    return date;
  }

  function datePlusDaysIso(value, days, now = new Date()) {
    const base = value ? localNoon(value) : localNoon(todayIso(now));
    if (!base) return String(value);
    base.setDate(base.getDate() + Number(days || 0));
    return isoDateOf(base);
  }

  // The calendar day the user sees on the wall clock, for the dates a user picks as "today"
  // (a payment made at 00:30 in Tunis belongs to that day, not to the day before in UTC).
  function localDateIso(now = new Date()) {
    const pad = (n) => String(n).padStart(2, '0');
    return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  }

  // Day and month always on two digits and no direction marks: the Arabic locale's marks turn
  // "16/12/2026" into "2026/12/16" inside right-to-left text, and its single-digit days and months
  // gave a second form on the same screen. A date then reads the same in every place of a page.
  const DIRECTION_MARKS = /[\u200E\u200F\u061C]/g;

  function localeOf(lang) {
    return lang === 'ar' ? 'ar-TN' : 'fr-TN';
  }

  function dayLabel(date, lang) {
    const format = new Intl.DateTimeFormat(localeOf(lang), { day: '2-digit', month: '2-digit', year: 'numeric' });
    return format.format(date).replace(DIRECTION_MARKS, '');
  }

  function todayLabel(now = new Date()) {
    return dayLabel(now, 'fr');
  }

  function dateLabel(value, { lang = 'fr', dateFormat = '', now = new Date() } = {}) {
    if (!value) return todayLabel(now);
    const date = localNoon(value);
    if (!date || dateFormat === 'AAAA-MM-JJ') return value;
    return dayLabel(date, lang);
  }

  // A moment (a save, a creation) as its local day in the page's date form and a 24-hour time.
  function dateTimeLabel(instant, { lang = 'fr', dateFormat = '' } = {}) {
    const when = instant instanceof Date ? instant : new Date(instant);
    if (Number.isNaN(when.getTime())) return '';
    const time = new Intl.DateTimeFormat(localeOf(lang), { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    return `${dateLabel(localDateIso(when), { lang, dateFormat })} ${time.format(when).replace(DIRECTION_MARKS, '')}`;
  }

  function companyInitials(company) {
    const name = String((company && (company.tradeName || company.legalName)) || '').trim();
    const words = name.split(/\s+/).filter(Boolean);
    if (!words.length) return 'OQ';
    return words.slice(0, 2).map((word) => Array.from(word)[0]).join('').toUpperCase();
  }

  function productMatches(product, query) {
    const haystack = [product.ref, product.name, product.ar].map((part) => part || '').join(' ').toLowerCase();
    return haystack.includes(String(query).toLowerCase());
  }

  const FOLLOW_UP_STATUSES = new Set(['pending', 'partial', 'overdue', 'sent']);

  function followUp(docs) {
    const open = docs.filter((doc) => FOLLOW_UP_STATUSES.has(doc.status));
    return { count: open.length, overdue: open.filter((doc) => doc.status === 'overdue').length };
  }

  const DAY_MS = 86400000;

  function backupReminderDue(autoBackup, lastBackupAt, now = Date.now()) {
    if (!autoBackup) return false;
    const last = lastBackupAt ? Date.parse(lastBackupAt) : NaN;
    return Number.isNaN(last) || now - last > DAY_MS;
  }

  // Drawings on a 24 x 24 grid, stroked in the current text colour.
  const ICONS = {
    assistance: '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7v.5"/><path d="M12 17h.01"/>',
    dashboard: '<rect x="3" y="3" width="7" height="9" rx="1.5"/><rect x="14" y="3" width="7" height="5" rx="1.5"/><rect x="14" y="12" width="7" height="9" rx="1.5"/><rect x="3" y="16" width="7" height="5" rx="1.5"/>',
    documents: '<path d="M8 3h7l4 4v12a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"/><path d="M15 3v4h4"/><path d="M9 12h6M9 16h6"/>',
    users: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7"/><path d="M18 14a6 6 0 0 1 3.5 6"/>',
    box: '<path d="M21 8l-9-5-9 5v8l9 5 9-5z"/><path d="M3 8l9 5 9-5"/><path d="M12 13v8"/>',
    truck: '<path d="M2 6h11v10H2z"/><path d="M13 10h4l4 4v2h-8"/><circle cx="6" cy="18" r="2"/><circle cx="17" cy="18" r="2"/>',
    chart: '<path d="M3 3v18h18"/><path d="M7 15l4-4 3 3 6-7"/>',
    blocks: '<rect x="3" y="3" width="8" height="8" rx="1.5"/><rect x="13" y="3" width="8" height="8" rx="1.5"/><rect x="3" y="13" width="8" height="8" rx="1.5"/><path d="M17 13v8M13 17h8"/>',
    settings: '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
    backup: '<ellipse cx="12" cy="5" rx="8" ry="3"/><path d="M4 5v6c0 1.7 3.6 3 8 3s8-1.3 8-3V5"/><path d="M4 11v6c0 1.7 3.6 3 8 3"/><path d="M17 16v5M14.5 18.5 17 21l2.5-2.5"/>',
    search: '<circle cx="11" cy="11" r="7"/><path d="M21 21l-4.3-4.3"/>',
    bell: '<path d="M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9"/><path d="M10.3 21a1.9 1.9 0 0 0 3.4 0"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    file: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/>',
    quote: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M9 13h2v3H9zM13 13h2v3h-2z"/>',
    order: '<path d="M9 4h6v3H9z"/><path d="M9 5H6a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V6a1 1 0 0 0-1-1h-3"/><path d="M9 12h6M9 16h4"/>',
    invoice: '<path d="M6 2h12v20l-3-2-3 2-3-2-3 2z"/><path d="M9 7h6M9 11h6M9 15h4"/>',
    receipt: '<path d="M5 3h14v18l-2.3-1.5L14.3 21 12 19.5 9.7 21l-2.4-1.5L5 21z"/><path d="M9 12l2 2 4-4"/>',
    credit: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M9 14h6"/>',
    delivery: '<path d="M2 6h11v10H2z"/><path d="M13 10h4l4 4v2h-8"/><circle cx="6" cy="18" r="2"/><circle cx="17" cy="18" r="2"/><path d="M5 11l2 2 3-3"/>',
    arrowUp: '<path d="M12 19V5M6 11l6-6 6 6"/>',
    arrowDown: '<path d="M12 5v14M6 13l6 6 6-6"/>',
    money: '<rect x="2" y="6" width="20" height="12" rx="2"/><circle cx="12" cy="12" r="2.5"/><path d="M6 10v4M18 10v4"/>',
    wallet: '<path d="M20 7V5a1 1 0 0 0-1-1H5a2 2 0 0 0 0 4h15v12H5a2 2 0 0 1-2-2V6"/><path d="M16 14h.01"/>',
    clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
    wifi: '<path d="M5 12.5a10 10 0 0 1 14 0"/><path d="M8.5 16a5 5 0 0 1 7 0"/><path d="M2 9a15 15 0 0 1 20 0"/><path d="M12 19.5h.01"/>',
    cloudOff: '<path d="M2 2l20 20"/><path d="M5.8 8.3A5 5 0 0 0 7 18h10"/><path d="M21 15.7A4.5 4.5 0 0 0 17.5 10h-.8A7 7 0 0 0 9.6 5.2"/>',
    eye: '<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
    download: '<path d="M12 3v12M7 10l5 5 5-5"/><path d="M4 19h16"/>',
    printer: '<path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="2"/><path d="M6 14h12v7H6z"/>',
    send: '<path d="M22 2L11 13"/><path d="M22 2l-7 20-4-9-9-4z"/>',
    copy: '<rect x="8" y="8" width="13" height="13" rx="2"/><path d="M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3"/>',
    transform: '<path d="M4 7h13l-3-3M20 17H7l3 3"/>',
    trash: '<path d="M3 6h18"/><path d="M8 6V4h8v2"/><path d="M6 6l1 15h10l1-15"/><path d="M10 11v6M14 11v6"/>',
    lock: '<rect x="4" y="10" width="16" height="11" rx="2"/><path d="M8 10V7a4 4 0 0 1 8 0v3"/>',
    check: '<path d="M5 12.5l4.5 4.5L19 7"/>',
    shield: '<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><path d="M9 12l2 2 4-4"/>',
    laptop: '<rect x="4" y="4" width="16" height="11" rx="1.5"/><path d="M2 19h20"/>',
    phone: '<rect x="7" y="2" width="10" height="20" rx="2"/><path d="M11 18h2"/>',
    database: '<ellipse cx="12" cy="5" rx="8" ry="3"/><path d="M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5"/><path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>',
    userPlus: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/><path d="M19 8v6M16 11h6"/>',
    menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
    building: '<path d="M4 21V4a1 1 0 0 1 1-1h9a1 1 0 0 1 1 1v17"/><path d="M15 9h4a1 1 0 0 1 1 1v11"/><path d="M2 21h20"/><path d="M8 7h3M8 11h3M8 15h3"/>',
    palette: '<path d="M12 3a9 9 0 1 0 0 18c1 0 1.5-.8 1.5-1.6 0-1.2-1-1.5-1-2.4 0-.8.7-1.5 1.5-1.5H16a5 5 0 0 0 5-5c0-4.1-4-7.5-9-7.5z"/><circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7.5" r="1"/>',
    hash: '<path d="M4 9h16M4 15h16M10 3L8 21M16 3l-2 18"/>',
    tax: '<path d="M19 5L5 19"/><circle cx="7" cy="7" r="2.5"/><circle cx="17" cy="17" r="2.5"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5h.01"/>',
    x: '<path d="M6 6l12 12M18 6L6 18"/>',
    chevron: '<path d="M9 6l6 6-6 6"/>',
    archive: '<rect x="3" y="4" width="18" height="5" rx="1"/><path d="M5 9v10a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V9"/><path d="M10 13h4"/>',
    filter: '<path d="M3 5h18l-7 8v6l-4 2v-8z"/>',
    fileText: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/><path d="M9 13h6M9 17h6M9 9h2"/>',
    play: '<path d="M7 4l13 8-13 8z"/>',
    upload: '<path d="M12 21V9M7 14l5-5 5 5"/><path d="M4 5h16"/>',
    refresh: '<path d="M20 11a8 8 0 0 0-14.6-4.5L4 8"/><path d="M4 3v5h5"/><path d="M4 13a8 8 0 0 0 14.6 4.5L20 16"/><path d="M20 21v-5h-5"/>',
    link: '<path d="M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1"/><path d="M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1"/>',
    certificate: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M7 8h10M7 12h5"/><circle cx="16" cy="16" r="3"/><path d="M14.5 18.5 14 22l2-1 2 1-.5-3.5"/>',
    barcode: '<path d="M4 5v14M7 5v14M10.5 5v14M13 5v14M17 5v14M20 5v14"/>',
    tag: '<path d="M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z"/><circle cx="7.5" cy="7.5" r="1.5"/>',
  };

  function icon(name, size = 18) {
    const drawing = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : ICONS.file;
    return `<svg width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${drawing}</svg>`;
  }

  // ---- CSV files ----

  // One cell of any CSV file the program writes. A text a spreadsheet would read as a formula gets an
  // apostrophe in front; numbers never do, so -5 stays -5.
  function csvCell(value) {
    const text = value === null || value === undefined ? '' : String(value);
    const guarded = typeof value === 'string' && /^\s*[=+@-]/.test(text) ? "'" + text : text;
    return /[;"\n\r]/.test(guarded) ? '"' + guarded.replace(/"/g, '""') + '"' : guarded;
  }

  // Cells joined by ";", rows by CR LF, the whole after a byte-order mark.
  function csvText(rows) {
    return '\uFEFF' + rows.map((row) => row.map(csvCell).join(';')).join('\r\n');
  }

  // ---- The data folder and the host's errors ----

  const READ_ONLY_TEXTS = Object.freeze({
    fr: 'Dossier de données en lecture seule : aucune modification ne peut être enregistrée.',
    ar: 'مجلد البيانات للقراءة فقط: لا يمكن حفظ أي تعديل.',
  });

  // What every change is refused with while the data folder cannot be written.
  function readOnlyText(lang) {
    return lang === 'ar' ? READ_ONLY_TEXTS.ar : READ_ONLY_TEXTS.fr;
  }

  // The host says the causes a user can act on in French and puts their code
  // after them in brackets ("Écriture locale impossible : disque plein [ENOSPC]").
  const HOST_CAUSES = Object.freeze({
    ENOSPC: 'القرص ممتلئ',
    EROFS: 'المجلد للقراءة فقط',
    EACCES: 'الإذن مرفوض',
    EPERM: 'الإذن مرفوض',
    EFBIG: 'الملف كبير جدًا',
    ENOENT: 'المجلد أو الملف غير موجود',
  });
  const HOST_CAUSE_CODE = /\[(E[A-Z]+)\]/;

  // A host's text as the page shows it: in Arabic, a known cause is said in
  // Arabic first, the host's own words kept after it for whoever helps.
  function hostErrorText(lang, message) {
    const text = message === null || message === undefined ? '' : String(message);
    if (lang !== 'ar') return text;
    const code = HOST_CAUSE_CODE.exec(text);
    if (!code || !Object.prototype.hasOwnProperty.call(HOST_CAUSES, code[1])) return text;
    return `تعذّرت العملية: ${HOST_CAUSES[code[1]]}. التفاصيل: \u2068${text}\u2069`;
  }

  const api = Object.freeze({
    escapeHtml,
    safeImageUrl,
    todayIso,
    todayLabel,
    localDateIso,
    datePlusDaysIso,
    dateLabel,
    dateTimeLabel,
    companyInitials,
    productMatches,
    followUp,
    backupReminderDue,
    csvCell,
    csvText,
    readOnlyText,
    hostErrorText,
    icon,
    iconNames: Object.freeze(Object.keys(ICONS)),
  });

  root.OndrixShell = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
