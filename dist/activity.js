/* The home screen and the activity report. Every money figure is the settlement
   projection's (turnover from invoices and credit notes, cash from the payment
   journal), so an invoice and its receipt are never counted twice; this script
   only selects, formats and lays them out. The rules at the top have no page
   access, so node runs them unchanged; the screens, the CSV and the report PDFs
   below apply them to the page's collections. */
(function (root) {
  'use strict';

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function numberOr0(value) {
    const number = Number(value);
    return value !== null && value !== '' && Number.isFinite(number) ? number : 0;
  }

  function settlements() {
    return root.OndrixSettlements;
  }

  function round(value) {
    return settlements().round(value);
  }

  function linesOf(record) {
    return isObject(record) && Array.isArray(record.lines) ? record.lines.filter(isObject) : [];
  }

  function inPeriod(dateIso, { from, to }) {
    const date = text(dateIso);
    return (!from || date >= from) && (!to || date <= to);
  }

  /* ---- The report period ---- */

  // Periods run from their first day to today; "custom" takes the typed dates as they stand.
  function period(kind, { from = '', to = '', today }) {
    if (kind === 'custom') return { from: text(from), to: text(to) };
    if (kind === 'all') return { from: '', to: '' };
    const [year, month] = text(today).split('-');
    if (kind === 'year') return { from: `${year}-01-01`, to: today };
    if (kind === 'quarter') {
      const first = Math.floor((Number(month) - 1) / 3) * 3 + 1;
      return { from: `${year}-${String(first).padStart(2, '0')}-01`, to: today };
    }
    return { from: `${year}-${month}-01`, to: today };
  }

  // Valid documents of every kind in the period whose party is the chosen one; no currency filter.
  function selectedDocuments(docs, { from, to, reportClient, clientName }) {
    return (Array.isArray(docs) ? docs : []).filter((doc) => {
      if (!settlements().valid(doc) || !inPeriod(doc.dateIso, { from, to })) return false;
      if (reportClient === 'all') return true;
      return doc.clientId === reportClient || (!doc.clientId && doc.client === clientName) || doc.client === reportClient;
    });
  }

  /* ---- Best sellers ---- */

  function sameParty(filter, doc) {
    if (filter.clientId && doc.clientId) return filter.clientId === doc.clientId;
    return !filter.client || filter.client === doc.client;
  }

  function rowKey(line) {
    return text(line.productId) || text(line.ref) || `free:${text(line.product)}`;
  }

  function newRow(line, product) {
    return {
      key: rowKey(line),
      ref: text(line.ref) || text(product && product.ref) || '—',
      name: text(line.product) || text(product && product.name),
      quantity: 0,
      revenue: 0,
    };
  }

  function addTo(map, key, amount) {
    map.set(key, (map.get(key) || 0) + amount);
  }

  // What each sale's credit notes and credit returns hold, by product: read once, not per movement.
  function saleIndex(docs, movements, currency, filter) {
    const invoices = new Map();
    const credited = new Map();
    const returned = new Map();
    for (const doc of docs) {
      if (!settlements().valid(doc) || !doc.saleId) continue;
      if (doc.type === 'invoice' && !invoices.has(doc.saleId) && (text(doc.currency) || filter.companyCurrency) === currency
        && sameParty(filter, doc)) {
        invoices.set(doc.saleId, doc);
      }
      if (doc.type === 'credit' && doc.creditMode !== 'commercial') {
        for (const line of linesOf(doc)) addTo(credited, `${doc.saleId}\u0000${text(line.productId)}`, numberOr0(line.qty));
      }
    }
    for (const movement of movements) {
      if (!isObject(movement) || movement.kind !== 'credit-return' || !movement.saleId) continue;
      for (const line of linesOf(movement)) addTo(returned, `${movement.saleId}\u0000${text(line.productId)}`, numberOr0(line.quantity));
    }
    return { invoices, credited, returned };
  }

  // Goods taken back in stock before their credit note: the quantity drops now, the revenue waits.
  function deductUncreditedReturns(rows, movements, products, sales, when) {
    let uncredited = 0;
    for (const movement of movements) {
      if (!isObject(movement) || movement.kind !== 'reversal' || !movement.saleId) continue;
      if (!inPeriod(text(movement.createdAt).slice(0, 10), when)) continue;
      const invoice = sales.invoices.get(movement.saleId);
      if (!invoice) continue;
      for (const line of linesOf(movement)) {
        const quantity = numberOr0(line.quantity);
        if (quantity <= 0) continue;
        const key = `${movement.saleId}\u0000${text(line.productId)}`;
        const coveredByCredit = Math.max(0, (sales.credited.get(key) || 0) - (sales.returned.get(key) || 0));
        const remaining = Math.max(0, quantity - coveredByCredit);
        if (remaining <= 0) continue;
        const invoiceLine = linesOf(invoice).find((entry) => text(entry.productId) === text(line.productId)) || { productId: line.productId };
        const rowId = rowKey(invoiceLine);
        if (!rows.has(rowId)) rows.set(rowId, newRow(invoiceLine, products.get(text(line.productId))));
        rows.get(rowId).quantity -= remaining;
        uncredited += remaining;
      }
    }
    return uncredited;
  }

  function bestSellers(docs, movements, productList, options = {}) {
    const filter = {
      from: text(options.from), to: text(options.to), client: text(options.client), clientId: text(options.clientId),
      companyCurrency: text(options.companyCurrency) || 'TND',
    };
    const currency = text(options.currency) || filter.companyCurrency;
    const allDocs = Array.isArray(docs) ? docs : [];
    const journal = Array.isArray(movements) ? movements : [];
    const products = new Map();
    for (const product of Array.isArray(productList) ? productList : []) {
      if (isObject(product) && product.uuid && !products.has(product.uuid)) products.set(product.uuid, product);
    }
    const netLine = root.OndrixEconomics.netLine;
    const rows = new Map();
    const seen = new Set();
    for (const doc of allDocs) {
      if (!settlements().valid(doc) || (doc.type !== 'invoice' && doc.type !== 'credit')) continue;
      const identity = text(doc.uuid) || text(doc.id);
      if (seen.has(identity)) continue;
      seen.add(identity);
      if ((text(doc.currency) || filter.companyCurrency) !== currency || !inPeriod(doc.dateIso, filter) || !sameParty(filter, doc)) continue;
      const sign = doc.type === 'credit' ? -1 : 1;
      const countsQuantity = !(doc.type === 'credit' && doc.creditMode === 'commercial');
      for (const line of linesOf(doc)) {
        const key = rowKey(line);
        if (!rows.has(key)) rows.set(key, newRow(line, products.get(text(line.productId))));
        const row = rows.get(key);
        if (countsQuantity) row.quantity += sign * numberOr0(line.qty);
        row.revenue += sign * numberOr0(netLine(line, doc.taxSettings));
      }
    }
    const sales = saleIndex(allDocs, journal, currency, filter);
    const uncreditedReturns = deductUncreditedReturns(rows, journal, products, sales, filter);
    const ranked = [...rows.values()].map((row) => ({ ...row, quantity: round(row.quantity), revenue: round(row.revenue) }));
    const byRevenue = options.sort === 'revenue';
    ranked.sort((a, b) => (byRevenue ? b.revenue - a.revenue || b.quantity - a.quantity : b.quantity - a.quantity || b.revenue - a.revenue));
    return { rows: ranked, uncreditedReturns: round(uncreditedReturns) };
  }

  /* ---- The home screen's figures ---- */

  // Over all periods in the company currency. `commercial` is the page's list of valid invoices and
  // credit notes (first occurrence of each identity) in that currency.
  // `projection`, when given, is the settlement projection of these documents and payments.
  function dashboard(docs, payments, { currency, commercial, projection = settlements().project(Array.isArray(docs) ? docs : [], payments) }) {
    const allDocs = Array.isArray(docs) ? docs : [];
    const totals = settlements().summary(allDocs, payments, { currency }, projection);
    const quotes = allDocs.filter((doc) => isObject(doc) && doc.type === 'quote' && doc.status !== 'draft');
    const invoices = commercial.filter((doc) => doc.type === 'invoice');
    const invoiced = round(commercial.reduce((sum, doc) => sum + (doc.type === 'credit' ? -1 : 1) * numberOr0(doc.total), 0));
    const invoiceCash = round(invoices.reduce((sum, doc) => {
      const entry = projection.invoices.get(text(doc.id));
      return sum + (entry ? entry.paid : 0);
    }, 0));
    return {
      quotePending: quotes.length,
      quotesToFollow: quotes.filter((doc) => doc.status === 'sent').length,
      blToInvoice: allDocs.filter((doc) => isObject(doc) && doc.type === 'delivery' && doc.status !== 'draft' && !doc.invoicedBy).length,
      invoiced,
      invoiceCount: invoices.length,
      received: totals.received,
      invoiceCash,
      receivedRate: invoiced ? Math.round((invoiceCash / invoiced) * 100) : 0,
      independentCash: round(Math.max(0, totals.received - invoiceCash)),
      outstanding: totals.outstanding,
      overdue: invoices.filter((doc) => doc.status === 'overdue').length,
    };
  }

  const TASK_STATUSES = new Set(['overdue', 'sent', 'pending', 'partial']);

  function tasks(docs) {
    return (Array.isArray(docs) ? docs : []).filter((doc) => isObject(doc) && TASK_STATUSES.has(doc.status));
  }

  root.OndrixActivity = Object.freeze({ period, selectedDocuments, bestSellers, dashboard, tasks });
})(globalThis);

/* ---- The report period and filters ---- */

function reportDateRange() {
  return OndrixActivity.period(state.reportPeriod, { from: state.reportFrom, to: state.reportTo, today: todayIso() });
}

// Older companies stored the client's name rather than its identity; such a value still filters by name.
function reportClientFilter() {
  const chosen = state.reportClient || 'all';
  const contact = chosen === 'all' ? null : clients.find((entry) => entry.uuid && entry.uuid === chosen);
  if (contact) return { clientId: contact.uuid, client: contact.name || '' };
  return { client: chosen === 'all' ? '' : chosen };
}

function activityData() {
  return OndrixSettlements.summary(docs, payments, { ...reportDateRange(), ...reportClientFilter(), currency: companyCurrencyCode() }, settlementProjection());
}

function bestSellers({ from = '', to = '', client = '', clientId = '', currency = companyCurrencyCode(), sort = 'quantity' } = {}) {
  return OndrixActivity.bestSellers(docs, stockMovements, products, {
    from, to, client, clientId, currency, sort, companyCurrency: companyCurrencyCode(),
  });
}

function activityRanking() {
  return bestSellers({ ...reportDateRange(), ...reportClientFilter(), sort: state.rankingSort || 'quantity' });
}

function selectedReportDocuments() {
  const { from, to } = reportDateRange();
  return OndrixActivity.selectedDocuments(docs, { from, to, reportClient: state.reportClient || 'all', clientName: reportClientFilter().client });
}

/* ---- The report CSV ---- */

function exportReportCsv() {
  const chosen = selectedReportDocuments();
  if (!chosen.length) {
    showToast('Aucun document dans la sélection à exporter.', true);
    return;
  }
  const header = ['Type', 'Numéro', 'Date', 'Client', 'Statut', 'Total', 'Devise'];
  const rows = chosen.map((doc) => {
    const total = Number(doc.total);
    return [typeName(doc.type), doc.id, doc.date || doc.dateIso, doc.client, statusInfo(doc.status, doc.type).label,
      doc.total !== null && doc.total !== '' && Number.isFinite(total) ? total : 0, doc.currency || companyCurrencyCode()];
  });
  downloadFile(`ondrix-rapport-${todayIso()}.csv`, OndrixShell.csvText([header, ...rows]), 'text/csv;charset=utf-8');
  showToast('Rapport CSV téléchargé.');
}

/* ---- The home screen ---- */

function dashboardGreeting() {
  const name = state.company.tradeName || state.company.legalName;
  return escapeHtml(name ? `${L('hello')} ${name}` : L('hello'));
}

function editorRemembered() {
  return typeof suspendedEditor !== 'undefined' && Boolean(suspendedEditor);
}

function dashboardActions() {
  const resume = editorRemembered()
    ? `<button type="button" class="button" data-action="resume-editor">${icon('fileText', 17)}${escapeHtml(tr('Reprendre la saisie', 'استئناف التحرير'))}</button>` : '';
  const refreshTitle = escapeHtml(tr('Actualiser les données locales', 'تحديث البيانات المحلية'));
  return `${resume}<button type="button" class="icon-button" data-action="local-refresh" title="${refreshTitle}" aria-label="${refreshTitle}">${icon('refresh')}</button>
    <button type="button" class="button ghost" data-route="reports">${icon('chart', 17)}${escapeHtml(L('reports'))}</button>
    <button type="button" class="button primary" data-action="new-document">${icon('plus', 17)}${escapeHtml(L('newDocument'))}</button>`;
}

function firstStartPanel() {
  if (docs.length || clients.length || products.length) return '';
  const install = desktopBuild ? '' : tr(' Vous pouvez aussi installer l’application sur cet appareil.', ' يمكنك أيضاً تثبيت التطبيق على هذا الجهاز.');
  const installButton = desktopBuild ? ''
    : `<button type="button" class="button" data-action="install-app">${icon('download', 17)}${escapeHtml(tr('Installer l’app', 'تثبيت التطبيق'))}</button>`;
  return `<section class="card first-start">
    <h2>${escapeHtml(tr('Votre Ondrix est vierge', 'ابدأ بإعداد Ondrix'))}</h2>
    <p>${escapeHtml(tr('Commencez par les coordonnées de l’entreprise, puis ajoutez vos articles ou services.', 'أدخل بيانات المؤسسة، ثم أضف المنتجات أو الخدمات.') + install)}</p>
    <div class="page-actions"><button type="button" class="button primary" data-route="settings">${icon('settings', 17)}${escapeHtml(L('settings'))}</button>
      <button type="button" class="button" data-route="products">${icon('box', 17)}${escapeHtml(L('products'))}</button>${installButton}</div>
  </section>`;
}

function figureCard(key, value, note, iconName, tone) {
  return `<article class="card kpi-card" data-card="${escapeHtml(key)}">
    <span class="kpi-icon ${tone}">${icon(iconName, 20)}</span>
    <span class="kpi-label">${escapeHtml(L(key))}</span>
    <strong class="kpi-value"><bdi>${escapeHtml(value)}</bdi></strong>
    <small class="kpi-note">${escapeHtml(note)}</small>
  </article>`;
}

function countedWord(count, french, plural, arabic) {
  return tr(`${count}${count > 1 ? plural : french}`, `${count}${arabic}`);
}

function dashboardCards(figures) {
  const currency = companyCurrencyCode();
  const receivedNote = tr(`${OndrixNumberText.percent(figures.receivedRate)} du facturé`, `${OndrixNumberText.percent(figures.receivedRate)} من المفوتر`)
    + (figures.independentCash > 0 ? tr(' + encaissement indépendant', ' + خلاص مستقل') : '');
  return `<div class="kpi-grid dashboard-cards">
    ${figureCard('quotePending', String(figures.quotePending), tr(`${figures.quotesToFollow} à relancer`, `${figures.quotesToFollow} للمتابعة`), 'quote', 'tone-violet')}
    ${figureCard('blToInvoice', String(figures.blToInvoice), tr('Documents indépendants', 'وثائق مستقلة'), 'delivery', 'tone-blue')}
    ${figureCard('invoiced', formatMoney(figures.invoiced, currency), countedWord(figures.invoiceCount, ' facture', ' factures', ' فاتورة'), 'invoice', 'tone-amber')}
    ${figureCard('received', formatMoney(figures.received, currency), receivedNote, 'wallet', 'tone-mint')}
    ${figureCard('outstanding', formatMoney(figures.outstanding, currency),
      tr(`${figures.overdue} facture${figures.overdue > 1 ? 's' : ''} en retard`, `${figures.overdue} فاتورة متأخرة`), 'clock', 'tone-rose')}
  </div>`;
}

function taskTone(doc) {
  if (doc.status === 'overdue') return 'tone-rose';
  return doc.type === 'delivery' ? 'tone-mint' : 'tone-violet';
}

function taskRow(doc) {
  return `<button type="button" class="task-row" data-action="task-document" data-doc="${escapeHtml(doc.id)}">
    <span class="kpi-icon ${taskTone(doc)}">${icon(doc.type, 18)}</span>
    <span class="task-text"><strong>${escapeHtml(`${typeName(doc.type)} · ${statusInfo(doc.status, doc.type).label}`)}</strong>
      <small>${escapeHtml(`${doc.id || ''} · ${doc.client || ''}`)}</small></span>
    <span class="task-amount">${escapeHtml(docMoney(Number(doc.total) || 0, doc))}</span>
  </button>`;
}

function taskPanel() {
  const open = OndrixActivity.tasks(docs);
  const count = tr(`${open.length} action${open.length > 1 ? 's' : ''} en attente`, `${open.length} إجراء في الانتظار`);
  const list = open.length ? open.slice(0, 5).map(taskRow).join('')
    : `<p class="empty-note">${escapeHtml(tr('Aucune action en attente.', 'لا توجد إجراءات في الانتظار.'))}</p>`;
  return `<section class="card task-panel">
    <button type="button" class="task-toggle" data-action="toggle-tasks" aria-expanded="${state.tasksOpen ? 'true' : 'false'}">
      <strong>${escapeHtml(L('toProcess'))}</strong><span>${escapeHtml(count)}</span>${icon('chevron', 16)}</button>
    ${state.tasksOpen ? `<div class="task-list">${list}</div>` : ''}
  </section>`;
}

function lastBackupLabel() {
  const when = state.lastBackupAt ? new Date(state.lastBackupAt) : null;
  if (!when || Number.isNaN(when.getTime())) return tr('Pas encore', 'ليس بعد');
  return momentLabel(when);
}

function dashboardSideCards() {
  return `<aside class="dashboard-side">
    <section class="card quick-create"><h2>${escapeHtml(L('quickAction'))}</h2><p>${escapeHtml(L('quickCopy'))}</p>
      <button type="button" class="button primary" data-action="new-document">${icon('plus', 17)}${escapeHtml(L('newDocument'))}</button></section>
    <section class="card offline-card"><h2>${icon('cloudOff', 18)}${escapeHtml(L('offline'))}</h2><p>${escapeHtml(L('offlineCopy'))}</p>
      <p class="offline-backup"><span>${escapeHtml(L('lastBackup'))}</span> <strong>${escapeHtml(lastBackupLabel())}</strong></p></section>
  </aside>`;
}

function renderDashboard() {
  const figures = OndrixActivity.dashboard(docs, payments, { currency: companyCurrencyCode(), commercial: commercialDocuments(), projection: settlementProjection() });
  const audit = callOptional('renderSettlementAudit') || '';
  return `${pageHead(dashboardGreeting(), escapeHtml(L('overview')), dashboardActions())}
    ${firstStartPanel()}${audit}${dashboardCards(figures)}
    <div class="dashboard-grid"><div class="dashboard-main">${taskPanel()}</div>${dashboardSideCards()}</div>`;
}

/* ---- The activity report ---- */

const REPORT_PERIODS = [
  ['month', 'Ce mois', 'هذا الشهر'], ['quarter', 'Ce trimestre', 'هذا الثلاثي'], ['year', 'Cette année', 'هذه السنة'],
  ['all', 'Toutes les périodes', 'كل الفترات'], ['custom', 'Période personnalisée', 'فترة محددة'],
];
const RANKING_SORTS = [['quantity', 'Quantité vendue', 'الكمية المباعة'], ['revenue', 'Chiffre d’affaires', 'رقم المعاملات']];

function reportOption(value, label, selected) {
  return `<option value="${escapeHtml(value)}"${value === selected ? ' selected' : ''}>${escapeHtml(label)}</option>`;
}

function reportSelect(id, label, options) {
  return `<div class="field report-filter"><label for="${id}">${escapeHtml(label)}</label><select id="${id}">${options}</select></div>`;
}

function reportClientOptions() {
  const chosen = state.reportClient || 'all';
  const listed = clients.filter((contact) => /client/i.test(String(contact.role || '')) && contact.uuid);
  const options = [reportOption('all', tr('Tous les clients', 'كل الحرفاء'), chosen)];
  // A client name kept from an older company stays visible as the filter it is.
  if (chosen !== 'all' && !listed.some((contact) => contact.uuid === chosen)) options.push(reportOption(chosen, chosen, chosen));
  for (const contact of listed) options.push(reportOption(contact.uuid, [contact.phone, contact.name].filter(Boolean).join(' · '), chosen));
  return options.join('');
}

function reportFilters() {
  const period = state.reportPeriod || 'month';
  const periods = REPORT_PERIODS.map(([value, french, arabic]) => reportOption(value, tr(french, arabic), period)).join('');
  const dates = period === 'custom'
    ? field('report-from', tr('Début', 'من'), state.reportFrom || '', 'date') + field('report-to', tr('Fin', 'إلى'), state.reportTo || '', 'date') : '';
  return `<div class="card report-filters form-grid">
    ${reportSelect('report-period', tr('Période', 'الفترة'), periods)}${dates}
    ${reportSelect('report-client', L('customer'), reportClientOptions())}
  </div>`;
}

function reportCard(label, value) {
  return `<article class="card kpi-card"><span class="kpi-label">${escapeHtml(label)}</span><strong class="kpi-value"><bdi>${escapeHtml(value)}</bdi></strong></article>`;
}

function rankingTable(rows) {
  if (!rows.length) return `<p class="empty-note">${escapeHtml(tr('Aucune vente dans cette période.', 'لا توجد مبيعات في هذه الفترة.'))}</p>`;
  const currency = companyCurrencyCode();
  const head = [tr('Rang', 'الترتيب'), tr('Référence', 'المرجع'), tr('Désignation', 'التسمية'), tr('Quantité nette', 'الكمية الصافية'), tr('CA net HT', 'رقم المعاملات الصافي دون أداء')]
    .map((title) => `<th>${escapeHtml(title)}</th>`).join('');
  const body = rows.map((row, index) => `<tr><td>${index + 1}</td><td dir="ltr">${escapeHtml(row.ref)}</td><td>${escapeHtml(row.name)}</td>
      <td class="amount">${escapeHtml(OndrixNumberText.decimal(row.quantity))}</td><td class="amount">${escapeHtml(formatMoney(row.revenue, currency))}</td></tr>`).join('');
  return `<div class="table-wrap"><table class="data-table ranking-table"><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table></div>`;
}

function renderActivity() {
  const figures = activityData();
  const ranking = activityRanking();
  const currency = companyCurrencyCode();
  const actions = `<button type="button" class="button" data-action="export-report">${icon('download', 17)}CSV</button>
    <button type="button" class="button" data-action="activity-pdf">${icon('fileText', 17)}PDF</button>
    <button type="button" class="button primary" data-action="activity-print">${icon('printer', 17)}${escapeHtml(tr('Imprimer', 'طباعة'))}</button>`;
  const sorts = RANKING_SORTS.map(([value, french, arabic]) => reportOption(value, tr(french, arabic), state.rankingSort || 'quantity')).join('');
  const returns = ranking.uncreditedReturns > 0
    ? `<p class="settings-note report-returns">${escapeHtml(tr('Retours physiques pris en compte dans les quantités ; leur avoir reste à établir.', 'الإرجاع الفعلي محسوب في الكميات؛ فاتورة الإرجاع لم تحرّر بعد.'))}</p>` : '';
  const margins = hasCostAccess()
    ? `<p><button type="button" class="button ghost" data-route="profitability">${icon('chart', 17)}${escapeHtml(L('profitability'))}</button></p>` : '';
  return `${pageHead(escapeHtml(L('reports')), escapeHtml(tr('Factures, encaissements réels et meilleures ventes.', 'الفواتير والمقبوضات الفعلية والمنتجات الأكثر مبيعاً.')), actions)}
    ${reportFilters()}
    <div class="kpi-grid report-cards">${reportCard(L('invoiced'), formatMoney(figures.invoiced, currency))}${reportCard(L('received'), formatMoney(figures.received, currency))}
      ${reportCard(L('outstanding'), formatMoney(figures.outstanding, currency))}${reportCard('TVA', formatMoney(figures.vat, currency))}</div>
    <p class="settings-note">${escapeHtml(tr('Encaissements à la date de réception. Solde actuel des factures de la période.', 'المقبوضات بتاريخ استلامها. الرصيد الحالي لفواتير الفترة.'))}</p>
    <section class="card report-ranking">
      <div class="ranking-head"><h2>${escapeHtml(tr('Produits les plus vendus', 'المنتجات الأكثر مبيعاً'))}</h2>
        <select id="ranking-sort" aria-label="${escapeHtml(tr('Tri', 'الترتيب'))}">${sorts}</select></div>
      ${rankingTable(ranking.rows)}${returns}
    </section>${margins}`;
}

function renderReports() {
  return renderActivity();
}

/* ---- The activity and margins PDFs ---- */

const ACTIVITY_COLUMNS = [['Rang', 80], ['Référence', 180], ['Désignation', 470], ['Quantité', 150], ['CA net HT', 240]];
const MARGIN_COLUMNS = [['Produit', 400], ['Quantité', 120], ['CA net HT', 200], ['Coût réel', 200], ['Marge brute', 200]];

function marginsPdfContent(currency) {
  const report = callOptional('profitReport');
  if (!report) throw new Error('Le rapport des marges n’est pas disponible dans cette version.');
  const metrics = [['Chiffre d’affaires net HT', report.revenue], ['Coût des ventes — coûts réels', report.knownCost],
    ['Marge brute — coûts réels', report.knownMargin], ['CA à coût inconnu', report.unknownRevenue], ['CA à coût estimé', report.estimatedRevenue]];
  const rows = (report.products || []).map((product) => {
    const mark = product.unknownRows > 0 ? ' · Coût partiel' : product.estimated ? ' · Estimé' : '';
    return [`${product.product || ''}${mark}`, String(product.quantity), formatMoney(product.revenue, currency),
      product.unknownRows > 0 ? '—' : formatMoney(product.cost, currency), product.knownRows > 0 ? formatMoney(product.margin, currency) : '—'];
  });
  const section = report.partial ? 'Marges partielles — coûts inconnus ou estimés séparés' : 'Marges commerciales — charges générales non déduites';
  return { title: 'Rentabilité / Marges', metrics, section, columns: MARGIN_COLUMNS, rows, file: 'marges' };
}

function activityPdfContent(currency) {
  const figures = activityData();
  const metrics = [[L('invoiced'), figures.invoiced], [L('received'), figures.received], [L('outstanding'), figures.outstanding], ['TVA', figures.vat]];
  const rows = activityRanking().rows.map((row, index) => [String(index + 1), row.ref, row.name, String(row.quantity), formatMoney(row.revenue, currency)]);
  return { title: 'Rapport d’activité', metrics, section: 'Produits les plus vendus — avoirs déduits', columns: ACTIVITY_COLUMNS, rows, file: 'activite' };
}

function reportColumnBand(ctx, columns, y) {
  ctx.fillStyle = '#f2f0fc';
  ctx.fillRect(REPORT_PAGE.left, y, REPORT_PAGE.width, 45);
  let x = REPORT_PAGE.left;
  for (const [title, width] of columns) {
    reportText(ctx, title, x + 8, y + 8, width - 16, { weight: 700 });
    x += width;
  }
  return y + 55;
}

function reportRowHeight(ctx, columns, cells) {
  return Math.max(...cells.map((cell, i) => reportWrappedLines(ctx, cell, columns[i][1] - 16))) * 30 + 18;
}

function drawReportRow(ctx, columns, cells, y) {
  let x = REPORT_PAGE.left;
  cells.forEach((cell, i) => {
    reportText(ctx, cell, x + 8, y + 8, columns[i][1] - 16);
    x += columns[i][1];
  });
}

async function buildActivityPdf({ profit = false } = {}) {
  if (profit && !hasCostAccess()) throw new Error('Accès aux coûts interdit.');
  const range = profit ? callOptional('profitFilters') || {} : reportDateRange();
  const currency = (profit && range.currency) || companyCurrencyCode();
  const content = profit ? marginsPdfContent(currency) : activityPdfContent(currency);
  const pages = [];
  let page = reportPage();
  const { ctx } = page;
  const { left, width } = REPORT_PAGE;
  reportText(ctx, state.company.tradeName || state.company.legalName || 'ONDRIX', left, 55, width, { weight: 700, size: 28 });
  reportText(ctx, content.title, left, 105, width, { weight: 700, size: 30 });
  reportText(ctx, `${range.from || '—'} → ${range.to || '—'} · ${currency}`, left, 155, width);
  let y = 210;
  for (const [label, amount] of content.metrics) {
    reportText(ctx, label, left, y, 650);
    reportText(ctx, formatMoney(amount, currency), 750, y, 430);
    y += 38;
  }
  y += 18;
  reportText(ctx, content.section, left, y, width, { weight: 700 });
  y = reportColumnBand(ctx, content.columns, y + 70);
  if (!content.rows.length) reportText(ctx, 'Aucune vente dans la période.', left, y, width);
  for (const cells of content.rows) {
    const height = reportRowHeight(page.ctx, content.columns, cells);
    if (y + height > REPORT_PAGE.lastRow) {
      pages.push(page);
      finishReportPage(page, pages.length);
      page = reportPage();
      y = reportColumnBand(page.ctx, content.columns, 60);
    }
    drawReportRow(page.ctx, content.columns, cells, y);
    y += height;
  }
  pages.push(page);
  finishReportPage(page, pages.length);
  return reportPdfFile(pages, `Ondrix-${content.file}-${todayIso()}.pdf`, content.title);
}

/* ---- Report actions ---- */

const REPORT_OUTPUTS = new Set(['activity-pdf', 'activity-print', 'profit-pdf', 'profit-print', 'stock-pdf', 'stock-print']);

function reportOutput(action) {
  if (action.startsWith('stock-')) return buildStockPdf();
  return buildActivityPdf({ profit: action.startsWith('profit-') });
}

async function saveReportPdf(prepared) {
  if (!onDesktopHost()) {
    downloadFile(prepared.fileName, prepared.blob, 'application/pdf');
    return;
  }
  try {
    await OndrixStorage.savePdf(prepared.blob, prepared.fileName, L('reports'));
    showToast(tr('PDF téléchargé sur cet appareil.', 'تم تنزيل PDF على هذا الجهاز.'));
  } catch (error) {
    showSaveFailure(error, PDF_NOT_SAVED);
  }
}

// One report output at a time, shared with the documents' batch output: a second press is dropped.
async function activityAction(action) {
  if (!REPORT_OUTPUTS.has(action)) return false;
  if (state.batchBusy) return true;
  state.batchBusy = true;
  try {
    const prepared = await reportOutput(action);
    if (action.endsWith('-print')) await printPageImages(prepared.printPages);
    else await saveReportPdf(prepared);
  } finally {
    state.batchBusy = false;
  }
  return true;
}
