/* Costs in the page: the cost block of the product dialog, the margins screen
   and its CSV, the stock screen with its movement dialog and the way a typed
   movement or cost correction joins the journal, the resolution of valuation
   conflicts, and the security tab that drives the host's cost lock. The rules
   that need no page are the OndrixProfit namespace, so node loads them alone. */
'use strict';

(function (root) {
  const MOVEMENT_LABELS = Object.freeze({
    initial: ['Stock initial', 'مخزون أولي'],
    entry: ['Entrée', 'دخول'],
    exit: ['Sortie', 'خروج'],
    inventory: ['Inventaire', 'جرد'],
    sale: ['Vente', 'بيع'],
    reversal: ['Annulation / retour', 'إلغاء / إرجاع'],
    'credit-return': ['Retour sur avoir', 'إرجاع بفاتورة'],
    'cost-correction': ['Correction de coût', 'تصحيح التكلفة'],
  });
  const MOVEMENT_KINDS = Object.freeze(Object.keys(MOVEMENT_LABELS));
  const CORRECTABLE = ['entry', 'initial'];
  const RETURN_TOLERANCE = 0.00001;

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function pair(lang, french, arabic) {
    return lang === 'ar' ? arabic : french;
  }

  function trimmed(value) {
    return typeof value === 'string' ? value.trim() : '';
  }

  function numberOr(value, fallback) {
    const n = Number(value);
    return value === null || value === undefined || value === '' || !Number.isFinite(n) ? fallback : n;
  }

  function linesOf(movement) {
    return isObject(movement) && Array.isArray(movement.lines) ? movement.lines.filter(isObject) : [];
  }

  // ---- labels ----

  function movementLabel(kind, lang) {
    const label = MOVEMENT_LABELS[kind];
    return label ? pair(lang, label[0], label[1]) : String(kind === undefined || kind === null ? '' : kind);
  }

  // ---- the margin period ----

  function localIso(date) {
    const pad = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  }

  // On the machine's own calendar: the week starts on Monday, so a Sunday reaches back six days.
  function period(choice, custom, now) {
    const today = localIso(now);
    if (choice === 'custom') return { from: trimmed(custom && custom.from), to: trimmed(custom && custom.to) };
    if (choice === 'week') {
      const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
      return { from: localIso(monday), to: today };
    }
    if (choice === 'month') return { from: `${today.slice(0, 8)}01`, to: today };
    return { from: today, to: today };
  }

  // ---- returns without their credit note ----

  // What the non-commercial credit notes of each sale gave back, per product: one pass over the documents.
  function creditedBySale(documents) {
    const credited = new Map();
    for (const doc of Array.isArray(documents) ? documents : []) {
      if (!isObject(doc) || doc.type !== 'credit' || doc.status === 'draft' || doc.creditMode === 'commercial' || !doc.saleId) continue;
      if (!credited.has(doc.saleId)) credited.set(doc.saleId, new Map());
      const sums = credited.get(doc.saleId);
      for (const line of Array.isArray(doc.lines) ? doc.lines : []) {
        if (!isObject(line)) continue;
        sums.set(line.productId, (sums.get(line.productId) || 0) + numberOr(line.qty, 0));
      }
    }
    return credited;
  }

  // A stock return of a sale whose credit notes give back less than came back: the revenue side
  // of that return is still missing, so the margin cannot be told.
  function pendingReturns(movements, documents) {
    const credited = creditedBySale(documents);
    let count = 0;
    for (const movement of Array.isArray(movements) ? movements : []) {
      if (!isObject(movement) || movement.kind !== 'reversal' || !movement.saleId) continue;
      const sums = credited.get(movement.saleId) || new Map();
      const short = linesOf(movement).some((line) => {
        const quantity = numberOr(line.quantity, 0);
        return quantity > 0 && (sums.get(line.productId) || 0) + RETURN_TOLERANCE < quantity;
      });
      if (short) count += 1;
    }
    return count;
  }

  // ---- the margins CSV ----

  const CSV_HEADER = Object.freeze(['Document', 'Date', 'Article', 'Quantité signée', 'CA net HT', 'Coût des ventes', 'Marge brute', 'Fiabilité']);

  function signed(sign, value) {
    if (value === null || value === undefined || value === '') return '';
    const n = Number(value);
    return Number.isFinite(n) ? root.OndrixEconomics.round(sign * n) : '';
  }

  function csvRows(report) {
    const rows = (report && Array.isArray(report.rows) ? report.rows : []).map((row) => {
      const sign = row.sign < 0 ? -1 : 1;
      const margin = signed(sign, row.margin);
      const status = isObject(row.cost) ? row.cost.status : '';
      return [row.documentId, row.date, row.product, signed(sign, row.quantity), signed(sign, row.revenue),
        signed(sign, row.costTotal), margin, margin === '' ? 'Coût non renseigné' : status];
    });
    return [CSV_HEADER.slice(), ...rows];
  }

  // ---- movements typed in the stock dialog ----

  function stockCurrencyOf(product, companyCurrency) {
    return trimmed(product && product.costCurrency) || trimmed(companyCurrency) || 'TND';
  }

  // Costs are never converted: a priced cost must be in the currency the product's stock is valued in.
  function assertCostCurrency(cost, product, companyCurrency, lang) {
    if (!isObject(cost) || cost.amount === null || cost.amount === undefined) return;
    if (trimmed(cost.currency) !== stockCurrencyOf(product, companyCurrency)) {
      throw new Error(pair(lang, 'Utilisez la devise du stock ; aucune conversion automatique.', 'استعمل عملة المخزون؛ لا يوجد تحويل آلي.'));
    }
  }

  // A dated correction of an entry's cost: the entry itself stays as it was written.
  function correction(input, movements, lang) {
    const given = isObject(input) ? input : {};
    const journal = Array.isArray(movements) ? movements : [];
    const target = journal.find((movement) => isObject(movement) && movement.id === given.corrects);
    const reason = trimmed(given.reason);
    if (!target || !CORRECTABLE.includes(target.kind) || !reason) {
      throw new Error(pair(lang, 'Entrée et motif obligatoires.', 'الدخول والسبب إجباريان.'));
    }
    if (journal.some((movement) => isObject(movement) && movement.id === given.id)) return null;
    const first = linesOf(target)[0] || {};
    const cost = isObject(given.cost) ? JSON.parse(JSON.stringify(given.cost)) : root.OndrixEconomics.unknown();
    return { id: given.id, kind: 'cost-correction', corrects: target.id, reason, lines: [{ productId: first.productId, quantity: 0, cost }] };
  }

  // ---- the stock summary ----

  // Per currency, the known values at weighted-average cost (an unknown value counts 0).
  function valuation(tracked, movements) {
    const sums = new Map();
    let incomplete = 0;
    let estimated = false;
    for (const product of tracked) {
      const item = root.OndrixEconomics.inventory(product, movements);
      sums.set(item.currency, (sums.get(item.currency) || 0) + item.knownValue);
      if (item.status === 'unknown') incomplete += 1;
      if (item.status === 'estimated') estimated = true;
    }
    const totals = [...sums].map(([currency, value]) => ({ currency, value: root.OndrixEconomics.round(value) }));
    return { totals, incomplete, estimated };
  }

  function unitOf(product) {
    return trimmed(product.unit) || 'Pièce';
  }

  // Per unit, the summed known quantities; quantities never counted are only counted.
  function unitQuantities(tracked, movements, balances) {
    const sums = new Map();
    let unknownCount = 0;
    for (const product of tracked) {
      if (!root.OndrixEconomics.quantityKnown(product, movements)) {
        unknownCount += 1;
        continue;
      }
      const unit = unitOf(product);
      sums.set(unit, (sums.get(unit) || 0) + (balances.get(product.uuid) || 0));
    }
    return { units: [...sums].map(([unit, quantity]) => ({ unit, quantity: root.OndrixStock.round(quantity) })), unknownCount };
  }

  function matchesSearch(product, query) {
    const wanted = trimmed(query).toLowerCase();
    if (!wanted) return true;
    return [product.ref, product.name, product.ar].some((value) => String(value || '').toLowerCase().includes(wanted));
  }

  root.OndrixProfit = Object.freeze({
    MOVEMENT_KINDS, movementLabel, period, pendingReturns, csvRows, stockCurrencyOf, assertCostCurrency, correction,
    valuation, unitQuantities, unitOf, matchesSearch,
  });
})(globalThis);

/* ---- Shared texts ---- */

const COSTS_FORBIDDEN_TEXT = 'Accès aux coûts interdit.';

function movementLabel(kind) {
  return OndrixProfit.movementLabel(kind, state.lang);
}

function costLabel(cost) {
  const amount = cost ? cost.amount : null;
  if (amount === null || amount === undefined) return tr('Coût non renseigné', 'التكلفة غير مسجّلة');
  let status = tr('Coût réel renseigné', 'تكلفة فعلية مسجّلة');
  if (cost.status === 'estimated') status = tr('Coût estimé', 'تكلفة تقديرية');
  else if (Number(amount) === 0) status = tr('Coût nul confirmé', 'تكلفة صفر مؤكدة');
  return `${formatMoney(amount, cost.currency)} · ${status}`;
}

/* ---- The product dialog's cost block ---- */

function renderProductCostSection(product, kind) {
  const service = kind === 'Service';
  const e = product && product.economics ? product.economics : {};
  const fees = e.fees || {};
  const company = state.company;
  const currencies = [...new Set([company.currency || 'TND', product && product.costCurrency].filter(Boolean))];
  const recovery = e.vatRecovery ?? company.purchaseVatRecovery ?? '';
  const bases = [['net', tr('Coût supporté, hors TVA récupérable', 'التكلفة المتحمّلة دون الأداء القابل للاسترجاع')],
    ['HT', tr('HT — ajouter la TVA non récupérable', 'دون أداء — إضافة الأداء غير القابل للاسترجاع')],
    ['TTC', tr('TTC — retirer la TVA récupérable', 'بكل الأداءات — طرح الأداء القابل للاسترجاع')]];
  const feeFields = service ? '' : [
    ['cost-transport', tr('Transport d’approvisionnement / unité', 'نقل التزويد / وحدة'), fees.transport],
    ['cost-packaging', tr('Emballage d’achat / unité', 'تغليف الشراء / وحدة'), fees.packaging],
    ['cost-handling', tr('Manutention / unité', 'المناولة / وحدة'), fees.handling],
    ['cost-other', tr('Autres frais directs / unité', 'مصاريف مباشرة أخرى / وحدة'), fees.other],
  ].map(([id, label, value]) => field(id, label, value, 'number')).join('');
  const manualLabel = service ? tr('Coût direct unitaire (facultatif)', 'التكلفة المباشرة للوحدة (اختيارية)')
    : tr('Coût de revient manuel (prioritaire)', 'سعر التكلفة اليدوي (ذو أولوية)');
  const applicable = product ? `<p class="page-sub">${escapeHtml(`${tr('Coût applicable à une prochaine vente', 'التكلفة المطبّقة على البيع القادم')} : ${costLabel(OndrixEconomics.applicable(product, stockMovements, company.currency || 'TND'))}`)}</p>` : '';
  return `<details class="form-details cost-details"><summary>${escapeHtml(tr('Coûts et rentabilité — facultatif', 'التكاليف والربحية — اختياري'))}</summary>
    <p class="page-sub">${escapeHtml(tr('Les frais sont unitaires. Un coût inconnu ne vaut jamais zéro. Le coût manuel est le coût réellement supporté, TVA non récupérable incluse.', 'المصاريف للوحدة. التكلفة المجهولة لا تساوي صفراً أبداً. التكلفة اليدوية هي التكلفة المتحمّلة فعلاً، بما فيها الأداء غير القابل للاسترجاع.'))}</p>
    <div class="form-grid">
      ${service ? '' : field('new-product-purchase', tr('Prix d’achat unitaire', 'سعر الشراء للوحدة'), e.purchasePrice, 'number')}
      ${field('new-product-cost', manualLabel, e.manualCost, 'number')}
      ${entitySelectField('new-product-cost-status', tr('Fiabilité du coût', 'موثوقية التكلفة'), [['actual', tr('Réel renseigné', 'فعلي مسجّل')], ['estimated', tr('Estimé', 'تقديري')]], e.status === 'estimated' ? 'estimated' : 'actual')}
      ${entitySelectField('new-product-cost-basis', tr('Base des achats et frais', 'أساس المشتريات والمصاريف'), bases, ['HT', 'TTC'].includes(e.basis) ? e.basis : 'net')}
      ${field('cost-vat', tr('TVA achat (%)', 'أداء الشراء (%)'), e.vatRate === null || e.vatRate === undefined ? '' : String(e.vatRate), 'number')}
      ${field('cost-recovery', tr('TVA récupérable (%) — selon votre profil', 'الأداء القابل للاسترجاع (%) — حسب وضعيتك'), String(recovery), 'number')}
      ${entitySelectField('cost-currency', tr('Devise du coût', 'عملة التكلفة'), currencies.map((code) => [code, code]), e.currency || currencies[0])}
      ${feeFields}
    </div>
    <p id="cost-preview" class="cost-preview" aria-live="polite"></p>${applicable}
  </details>`;
}

function economicFormInput() {
  return {
    purchasePrice: inputValue('new-product-purchase'),
    manualCost: inputValue('new-product-cost'),
    fees: { transport: inputValue('cost-transport'), packaging: inputValue('cost-packaging'), handling: inputValue('cost-handling'), other: inputValue('cost-other') },
    status: inputValue('new-product-cost-status'),
    basis: inputValue('new-product-cost-basis'),
    vatRate: inputValue('cost-vat'),
    vatRecovery: inputValue('cost-recovery'),
    currency: inputValue('cost-currency') || state.company.currency || 'TND',
  };
}

const COST_PREVIEW_FIELDS = /^(cost-|new-product-purchase|new-product-cost)/;

function profitabilityInput(event) {
  const target = event && event.target;
  if (!target || !target.id || !COST_PREVIEW_FIELDS.test(target.id)) return;
  const preview = document.getElementById('cost-preview');
  if (!preview) return;
  try {
    preview.textContent = costLabel(OndrixEconomics.reference(OndrixEconomics.normalize(economicFormInput(), null, state.company)));
  } catch {
    // A field still being typed keeps the last preview.
  }
}

/* ---- Margins: filters, report and CSV ---- */

function profitFilters() {
  const range = OndrixProfit.period(state.profitPeriod || 'month', { from: state.profitFrom, to: state.profitTo }, new Date());
  return {
    from: range.from,
    to: range.to,
    product: state.profitProduct || '',
    category: state.profitCategory || '',
    currency: state.profitCurrency || state.company.currency || 'TND',
  };
}

function profitReport() {
  if (!hasCostAccess()) throw new Error(COSTS_FORBIDDEN_TEXT);
  const report = OndrixEconomics.summary(docs, profitFilters());
  const pendingReturns = OndrixProfit.pendingReturns(stockMovements, docs);
  if (pendingReturns > 0) return { ...report, pendingReturns, partial: true, margin: null };
  return { ...report, pendingReturns };
}

function exportProfitCsv() {
  if (!hasCostAccess()) throw new Error(COSTS_FORBIDDEN_TEXT);
  const text = OndrixShell.csvText(OndrixProfit.csvRows(profitReport()));
  downloadFile(`Ondrix-marges-${todayIso()}.csv`, text, 'text/csv;charset=utf-8');
}

/* ---- Margins: the screen ---- */

function profitCategories() {
  const found = new Set();
  for (const product of products) if (product && product.category) found.add(product.category);
  for (const doc of docs) {
    const lines = doc && doc.economics && Array.isArray(doc.economics.lines) ? doc.economics.lines : [];
    for (const line of lines) if (line && line.category) found.add(line.category);
  }
  return [...found];
}

function profitCurrencies() {
  const found = new Set([state.company.currency || 'TND']);
  for (const doc of docs) found.add((doc && doc.currency) || 'TND');
  return [...found];
}

function profitFiltersBar(filters) {
  const periods = [['today', tr('Aujourd’hui', 'اليوم')], ['week', tr('Cette semaine', 'هذا الأسبوع')],
    ['month', tr('Ce mois', 'هذا الشهر')], ['custom', tr('Période personnalisée', 'فترة محددة')]];
  const custom = state.profitPeriod === 'custom' ? `${field('profit-from', tr('Début', 'البداية'), state.profitFrom || '', 'date')}
      ${field('profit-to', tr('Fin', 'النهاية'), state.profitTo || '', 'date')}` : '';
  const productChoices = [['', tr('Tous les produits et services', 'كل المنتجات والخدمات')], ...products.map((product) => [product.uuid, product.name])];
  const categories = [['', tr('Toutes les catégories', 'كل الأصناف')], ...profitCategories().map((name) => [name, name])];
  const currencies = profitCurrencies().map((code) => [code, code]);
  return `<div class="form-grid profit-filters">
    ${entitySelectField('profit-period', tr('Période', 'الفترة'), periods, state.profitPeriod || 'month')}${custom}
    ${entitySelectField('profit-product', tr('Article', 'المنتج'), productChoices, filters.product)}
    ${entitySelectField('profit-category', tr('Catégorie', 'الصنف'), categories, filters.category)}
    ${entitySelectField('profit-currency', tr('Devise', 'العملة'), currencies, filters.currency)}
  </div>`;
}

function profitNotices(report) {
  const notices = [];
  if (report.partial) {
    notices.push(`<p class="cost-notice warning">${escapeHtml(tr('Rentabilité partielle ou non calculable : les ventes à coût inconnu et estimé sont séparées.', 'ربحية جزئية أو غير قابلة للحساب: المبيعات ذات التكلفة المجهولة أو التقديرية مفصولة.'))}</p>`);
  } else {
    notices.push(`<p class="cost-notice">${escapeHtml(tr('Rentabilité connue sur la période sélectionnée.', 'الربحية معروفة على الفترة المختارة.'))}</p>`);
  }
  if (report.excluded.length) {
    notices.push(`<p class="cost-notice">${escapeHtml(`${tr('Factures partageant une vente, exclues du double comptage', 'فواتير تشترك في بيع واحد، مستبعدة من الاحتساب المزدوج')} : ${report.excluded.join(', ')}`)}</p>`);
  }
  if (report.pendingReturns > 0) {
    notices.push(`<p class="cost-notice warning">${escapeHtml(`${report.pendingReturns}${tr(' retour(s) de stock sans avoir associé : régularisation commerciale à vérifier.', ' إرجاع مخزون دون فاتورة إرجاع مرتبطة: تسوية تجارية للتثبت.')}`)}</p>`);
  }
  return notices.join('');
}

function profitCard(label, value, note = '') {
  return `<article class="cost-card"><span>${escapeHtml(label)}</span><strong>${escapeHtml(value)}</strong>${note ? `<small>${escapeHtml(note)}</small>` : ''}</article>`;
}

function percentText(value) {
  return OndrixNumberText.percent(value);
}

function profitCards(report, currency) {
  const money = (value) => formatMoney(value, currency);
  const credits = report.unknownCredits ? `${report.unknownCredits}${tr(' avoir(s) à coût inconnu inclus dans le montant net', ' فاتورة إرجاع بتكلفة مجهولة مشمولة في المبلغ الصافي')}` : '';
  return `<div class="cost-cards">
    ${profitCard(tr('Chiffre d’affaires net HT', 'رقم المعاملات الصافي دون أداء'), money(report.revenue), report.unknownAmounts ? tr('Montants historiques incomplets', 'مبالغ تاريخية ناقصة') : '')}
    ${profitCard(tr('Coût des ventes renseigné', 'تكلفة المبيعات المسجّلة'), money(report.knownCost), tr('Périmètre à coût réel uniquement', 'نطاق التكلفة الفعلية فقط'))}
    ${profitCard(tr('Marge brute sur coûts réels', 'الهامش الإجمالي على التكاليف الفعلية'), money(report.knownMargin), report.partial ? tr('Marge partielle — ne vaut pas une marge globale', 'هامش جزئي — لا يساوي هامشاً إجمالياً') : '')}
    ${profitCard(tr('Taux de marque', 'نسبة الهامش من البيع'), percentText(report.markupOnRevenue), tr('Sur le CA à coût réel connu', 'على رقم المعاملات ذي التكلفة الفعلية المعروفة'))}
    ${profitCard(tr('Taux de marge sur coût', 'نسبة الهامش على التكلفة'), percentText(report.markupOnCost))}
    ${profitCard(tr('Quantités vendues nettes des retours', 'الكميات المباعة صافية من الإرجاع'), OndrixNumberText.decimal(report.quantity))}
    ${profitCard(tr('Ventes à rentabilité indéterminée', 'مبيعات بربحية غير محددة'), `${report.unknownSales} · ${money(report.unknownRevenue)}`, credits)}
    ${profitCard(tr('Ventes à coût estimé', 'مبيعات بتكلفة تقديرية'), money(report.estimatedRevenue), `${tr('Marge estimée', 'الهامش التقديري')} : ${money(report.estimatedMargin)}`)}
  </div>`;
}

function profitMarginNote(group) {
  if (group.unknownRows) return tr('Marge partielle', 'هامش جزئي');
  if (group.estimated) return tr('Estimation', 'تقدير');
  if (group.margin < 0) return tr('Vente à perte', 'بيع بخسارة');
  return tr('Coût réel', 'تكلفة فعلية');
}

function profitProductRow(group, currency) {
  const money = (value) => formatMoney(value, currency);
  const cost = group.unknownRows ? tr('Partiel / coût inconnu', 'جزئي / تكلفة مجهولة') : money(group.cost);
  const margin = group.knownRows ? money(group.margin) : tr('Rentabilité non calculable', 'ربحية غير قابلة للحساب');
  const category = group.category ? `<small>${escapeHtml(group.category)}</small>` : '';
  return `<tr${group.margin < 0 ? ' class="loss-row"' : ''}><td><strong dir="auto">${escapeHtml(group.product)}</strong>${category}</td>
    <td>${escapeHtml(OndrixNumberText.decimal(group.quantity))}</td><td>${escapeHtml(money(group.revenue))}</td><td>${escapeHtml(cost)}</td>
    <td>${escapeHtml(margin)}<small>${escapeHtml(profitMarginNote(group))}</small></td></tr>`;
}

function profitTable(title, headers, rows, empty) {
  const head = headers.map((label) => `<th>${escapeHtml(label)}</th>`).join('');
  const body = rows.length ? `<div class="table-wrap"><table class="data-table"><thead><tr>${head}</tr></thead><tbody>${rows.join('')}</tbody></table></div>`
    : `<p class="empty-note">${escapeHtml(empty)}</p>`;
  return `<section class="card cost-panel"><h2>${escapeHtml(title)}</h2>${body}</section>`;
}

function renderProfitability() {
  const title = escapeHtml(tr('Rentabilité / Marges', 'الربحية / الهوامش'));
  const subtitle = escapeHtml(tr('Marges commerciales. Les charges générales ne sont pas déduites : ce n’est pas un bénéfice net.', 'هوامش تجارية. الأعباء العامة غير مطروحة: ليست ربحاً صافياً.'));
  if (!hasCostAccess()) {
    return `${pageHead(title, subtitle)}<section class="card cost-panel"><p>${escapeHtml(tr('Coûts et rentabilité protégés.', 'التكاليف والربحية محمية.'))}</p>
      <button type="button" class="button primary" data-action="cost-security">${escapeHtml(tr('Déverrouiller / autorisations', 'فتح القفل / الصلاحيات'))}</button></section>`;
  }
  const actions = `<button type="button" class="button" data-action="profit-pdf">${icon('download', 16)}PDF</button>
    <button type="button" class="button" data-action="profit-print">${escapeHtml(tr('Imprimer', 'طباعة'))}</button>
    <button type="button" class="button primary" data-action="profit-export">${escapeHtml(tr('Exporter CSV', 'تصدير CSV'))}</button>`;
  const filters = profitFilters();
  const report = profitReport();
  const groups = [...report.products].sort((a, b) => b.margin - a.margin);
  const missing = report.rows.filter((row) => row.costTotal === null || row.costTotal === undefined);
  const money = (value) => formatMoney(value, filters.currency);
  const missingRows = missing.map((row) => `<tr><td dir="ltr">${escapeHtml(row.documentId)}</td><td dir="auto">${escapeHtml(row.product)}</td>
    <td>${escapeHtml(row.revenue === null || row.revenue === undefined ? '—' : money(row.sign * row.revenue))}</td>
    <td>${escapeHtml(tr('Coût non renseigné — rentabilité non calculable', 'التكلفة غير مسجّلة — الربحية غير قابلة للحساب'))}</td></tr>`);
  return `${pageHead(title, subtitle, actions)}${profitFiltersBar(filters)}${profitNotices(report)}${profitCards(report, filters.currency)}
    ${profitTable(tr('Produits : marge, pertes et coûts manquants', 'المنتجات: الهامش والخسائر والتكاليف الناقصة'),
    [tr('Produit', 'المنتج'), tr('Quantité', 'الكمية'), tr('CA HT', 'رقم المعاملات دون أداء'), tr('Coût', 'التكلفة'), tr('Marge brute', 'الهامش الإجمالي')],
    groups.map((group) => profitProductRow(group, filters.currency)), tr('Aucune vente dans cette sélection.', 'لا توجد مبيعات في هذا الاختيار.'))}
    ${profitTable(tr('Ventes dont le coût reste à déterminer', 'مبيعات لم تحدد تكلفتها بعد'),
    [tr('Document', 'الوثيقة'), tr('Article', 'المنتج'), tr('CA HT', 'رقم المعاملات دون أداء'), tr('Coût', 'التكلفة')],
    missingRows, tr('Aucun coût manquant.', 'لا توجد تكلفة ناقصة.'))}`;
}

/* ---- Stock: the screen ---- */

function trackedProducts() {
  return products.filter((product) => OndrixStock.managed(product));
}

function thresholdOf(product) {
  return OndrixStockAlerts.threshold(product);
}

function stockSummary(tracked, balances) {
  const known = tracked.filter((product) => OndrixEconomics.quantityKnown(product, stockMovements));
  const alerts = known.filter((product) => (balances.get(product.uuid) || 0) <= thresholdOf(product)).length;
  const cards = [profitCard(tr('Articles suivis', 'المنتجات المتابعة'), String(tracked.length)),
    profitCard(tr('Alertes de stock', 'تنبيهات المخزون'), String(alerts))];
  if (hasCostAccess()) {
    const value = OndrixProfit.valuation(tracked, stockMovements);
    const text = value.totals.length ? value.totals.map((total) => formatMoney(total.value, total.currency)).join(' · ') : '—';
    let note = tr('Coûts réels renseignés', 'تكاليف فعلية مسجّلة');
    if (value.incomplete) note = `${value.incomplete}${tr(' valorisation(s) incomplète(s) — total partiel', ' تقييم ناقص — مجموع جزئي')}`;
    else if (value.estimated) note = tr('Contient des coûts estimés', 'يتضمن تكاليف تقديرية');
    cards.push(profitCard(tr('Valorisation connue au CMP', 'التقييم المعروف بالتكلفة المتوسطة المرجحة'), text, note));
  }
  const quantities = OndrixProfit.unitQuantities(tracked, stockMovements, balances);
  const units = quantities.units.map((entry) => `${entry.unit} : ${OndrixNumberText.decimal(entry.quantity, 3)}`).join(' · ');
  const unknown = quantities.unknownCount ? ` ${quantities.unknownCount}${tr(' quantité(s) initiale(s) inconnue(s)', ' كمية أولية مجهولة')}` : '';
  return `<div class="cost-cards stock-summary">${cards.join('')}</div><p class="page-sub stock-units">${escapeHtml(units + unknown)}</p>`;
}

function stockFilterBar(categories) {
  const placeholder = tr('Référence ou désignation', 'المرجع أو التسمية');
  const filters = [['all', tr('Tous', 'الكل')], ['active', tr('Actifs', 'النشطة')], ['low', tr('Sous le seuil', 'تحت الحد')]];
  const categoryChoices = [['', tr('Toutes les catégories', 'كل الأصناف')], ...categories.map((name) => [name, name])];
  return `<div class="form-grid stock-filters">
    <div class="field half"><label for="stock-search">${escapeHtml(tr('Recherche', 'بحث'))}</label><input id="stock-search" type="search" value="${escapeHtml(state.stockSearch || '')}" placeholder="${escapeHtml(placeholder)}" autocomplete="off"></div>
    ${entitySelectField('stock-filter', tr('Affichage', 'العرض'), filters, state.stockFilter || 'all')}
    ${entitySelectField('stock-category', tr('Catégorie', 'الصنف'), categoryChoices, state.stockCategory || '')}
  </div>`;
}

function stockRowShown(product, balances) {
  if (state.stockCategory && product.category !== state.stockCategory) return false;
  if (state.stockFilter === 'active') return product.active !== false;
  if (state.stockFilter === 'low') {
    return OndrixEconomics.quantityKnown(product, stockMovements) && (balances.get(product.uuid) || 0) <= thresholdOf(product);
  }
  return true;
}

function stockValueCell(product) {
  const item = OndrixEconomics.inventory(product, stockMovements);
  const unit = item.unitCost === null ? '—' : formatMoney(item.unitCost, item.currency);
  let below = formatMoney(item.value, item.currency);
  if (item.status === 'estimated') below = tr('Estimé', 'تقديري');
  if (item.status === 'unknown') below = tr('Valorisation incomplète', 'تقييم ناقص');
  return `<td>${escapeHtml(unit)}<small>${escapeHtml(below)}</small></td>`;
}

function stockRow(product, balances, access) {
  const known = OndrixEconomics.quantityKnown(product, stockMovements);
  const quantity = known ? `${OndrixNumberText.decimal(balances.get(product.uuid) || 0)} ${OndrixProfit.unitOf(product)}` : tr('Quantité à confirmer', 'كمية للتأكيد');
  const threshold = OndrixNumberText.decimal(product.lowStockThreshold);
  return `<tr><td dir="ltr">${escapeHtml(product.ref || '')}</td><td><strong dir="auto">${escapeHtml(product.name || '')}</strong></td>
    <td>${escapeHtml(quantity)}</td><td>${escapeHtml(threshold)}</td>${access ? stockValueCell(product) : ''}
    <td class="row-actions"><button type="button" class="button" data-action="stock-movement" data-product="${escapeHtml(product.uuid)}">${escapeHtml(tr('Mouvement', 'حركة'))}</button>
      <button type="button" class="button ghost" data-action="edit-product" data-product="${escapeHtml(product.ref || '')}">${escapeHtml(tr('Modifier', 'تعديل'))}</button></td></tr>`;
}

function stockTable(tracked, balances, access) {
  const rows = tracked.filter((product) => stockRowShown(product, balances));
  const headers = [tr('Référence', 'المرجع'), tr('Produit', 'المنتج'), tr('Disponible', 'المتوفر'), tr('Seuil', 'الحد'),
    ...(access ? [`${tr('CMP', 'التكلفة المتوسطة')} / ${tr('Valeur', 'القيمة')}`] : []), ''];
  if (!rows.length) return `<p class="empty-note">${escapeHtml(tr('Aucun produit suivi.', 'لا يوجد منتج متابع.'))}</p>`;
  return `<div class="table-wrap"><table class="data-table stock-table">${stockColumns(access)}<thead><tr>${headers.map((label) => `<th>${escapeHtml(label)}</th>`).join('')}</tr></thead></table>
    <div id="stock-list">${windowedList(searchedStock(rows), (product) => stockRow(product, balances, access), stockParts(access))}</div></div>`;
}

// The head and each part of the rows are tables of their own, of the same fixed columns, so that they line up.
function stockColumns(access) {
  return `<colgroup>${'<col>'.repeat(access ? 6 : 5)}</colgroup>`;
}

function stockParts(access) {
  return { open: `<table class="data-table stock-table">${stockColumns(access)}<tbody>`, close: '</tbody></table>' };
}

function searchedStock(rows) {
  return rows.filter((product) => OndrixProfit.matchesSearch(product, state.stockSearch));
}

/* ---- Stock: the movement history ---- */

function historyKinds(access) {
  return OndrixProfit.MOVEMENT_KINDS.filter((kind) => access || kind !== 'cost-correction');
}

function historyLine(line, names, access) {
  const quantity = Number(line.quantity) || 0;
  const text = `${names.get(line.productId) || line.productId || ''} : ${quantity > 0 ? '+' : ''}${OndrixNumberText.decimal(quantity)}`;
  const cost = access ? ` <small>${escapeHtml(costLabel(line.cost))}</small>` : '';
  return `<li><span dir="auto">${escapeHtml(text)}</span>${cost}</li>`;
}

function historyButtons(movement, reversed, access) {
  const buttons = [];
  if (access && (movement.kind === 'entry' || movement.kind === 'initial')) {
    buttons.push(`<button type="button" class="button ghost" data-action="stock-cost-correct" data-movement="${escapeHtml(movement.id)}">${escapeHtml(tr('Corriger le coût', 'تصحيح التكلفة'))}</button>`);
  }
  if (!['reversal', 'credit-return', 'cost-correction'].includes(movement.kind) && !reversed.has(movement.id)) {
    const label = movement.kind === 'sale' ? tr('Retour restant', 'الإرجاع المتبقي') : tr('Annuler', 'إلغاء');
    buttons.push(`<button type="button" class="button ghost" data-action="stock-reverse" data-movement="${escapeHtml(movement.id)}">${escapeHtml(label)}</button>`);
  }
  return buttons.join('');
}

function historyRow(movement, names, reversed, access) {
  const source = movement.documentId || movement.deviceLabel || '';
  return `<tr><td dir="ltr">${escapeHtml(String(movement.createdAt || '').slice(0, 10))}</td>
    <td>${escapeHtml(movementLabel(movement.kind))}${source ? `<small dir="auto">${escapeHtml(source)}</small>` : ''}</td>
    <td><ul class="movement-lines">${(Array.isArray(movement.lines) ? movement.lines : []).filter(Boolean).map((line) => historyLine(line, names, access)).join('')}</ul></td>
    <td dir="auto">${escapeHtml(movement.reason || '')}</td><td class="row-actions">${historyButtons(movement, reversed, access)}</td></tr>`;
}

function stockHistory(access) {
  const names = new Map(products.map((product) => [product.uuid, product.name]));
  const reversed = new Set(stockMovements.map((movement) => movement && movement.reverses).filter(Boolean));
  const kinds = historyKinds(access);
  const wantedProduct = state.stockHistoryProduct || '';
  const wantedKind = kinds.includes(state.stockHistoryKind) ? state.stockHistoryKind : '';
  const shown = stockMovements.map((movement, position) => ({ movement, position })).filter(({ movement }) => movement
    && (access || movement.kind !== 'cost-correction')
    && (!wantedKind || movement.kind === wantedKind)
    && (!wantedProduct || (Array.isArray(movement.lines) && movement.lines.some((line) => line && line.productId === wantedProduct))));
  const when = (entry) => String(entry.movement.createdAt || '');
  shown.sort((a, b) => (when(a) < when(b) ? 1 : when(a) > when(b) ? -1 : b.position - a.position));
  const productChoices = [['', tr('Tous les produits', 'كل المنتجات')], ...trackedProducts().map((product) => [product.uuid, product.name])];
  const kindChoices = [['', tr('Tous les mouvements', 'كل الحركات')], ...kinds.map((kind) => [kind, movementLabel(kind)])];
  const filters = `<div class="form-grid">${entitySelectField('stock-history-product', tr('Produit', 'المنتج'), productChoices, wantedProduct)}
    ${entitySelectField('stock-history-kind', tr('Mouvement', 'الحركة'), kindChoices, wantedKind)}</div>`;
  const rows = shown.map(({ movement }) => historyRow(movement, names, reversed, access));
  const body = rows.length ? `<div class="table-wrap"><table class="data-table history-table"><tbody>${rows.join('')}</tbody></table></div>`
    : `<p class="empty-note">${escapeHtml(tr('Aucun mouvement.', 'لا توجد حركة.'))}</p>`;
  return `<section class="card cost-panel stock-history"><h2>${escapeHtml(tr('Historique des mouvements', 'سجل الحركات'))}</h2>${filters}${body}</section>`;
}

function renderStock() {
  const access = hasCostAccess();
  const tracked = trackedProducts();
  const balances = OndrixStock.balances(stockMovements);
  const sound = state.toggles.stockSound === false ? tr('désactivé', 'معطّل') : tr('activé', 'مفعّل');
  const toolbar = `<div class="list-toolbar stock-toolbar">
    <button type="button" class="button" data-action="stock-pdf">${icon('download', 16)}PDF</button>
    <button type="button" class="button" data-action="stock-print">${escapeHtml(tr('Imprimer le stock', 'طباعة المخزون'))}</button>
    <button type="button" class="button ghost" data-action="toggle-stock-sound">${escapeHtml(`${tr('Signal sonore', 'التنبيه الصوتي')} : ${sound}`)}</button>
    <button type="button" class="button ghost" data-action="local-refresh">${escapeHtml(tr('Actualiser', 'تحديث'))}</button></div>`;
  const primary = `<button type="button" class="button primary" data-action="stock-movement">${icon('plus', 16)}${escapeHtml(tr('Entrée / sortie / inventaire', 'دخول / خروج / جرد'))}</button>`;
  const categories = [...new Set(tracked.map((product) => product.category).filter(Boolean))];
  return `${toolbar}${pageHead(escapeHtml(tr('Stock essentiel', 'المخزون الأساسي')), escapeHtml(tr('Quantités, entrées et coût moyen pondéré.', 'الكميات والدخول والتكلفة المتوسطة المرجحة.')), primary)}
    ${renderConflictNotice()}${stockSummary(tracked, balances)}${stockFilterBar(categories)}${stockTable(tracked, balances, access)}${stockHistory(access)}`;
}

/* ---- Stock: the movement dialog ---- */

function movementById(id) {
  return stockMovements.find((movement) => movement && movement.id === id) || null;
}

function openStockMovement(options) {
  callOptional('rememberEditor');
  state.drawer = null;
  state.overlay = { type: 'stock-movement', productId: options.productId || '', reverseId: options.reverseId || '', corrects: options.corrects || '', operationId: newSyncEntityId() };
  renderShell();
}

function stockCostBlock(overlay, corrected) {
  const correcting = Boolean(overlay.corrects);
  const cost = corrected && corrected.cost ? corrected.cost : {};
  const currency = cost.currency || state.company.currency || 'TND';
  const currencies = [...new Set([state.company.currency || 'TND', currency])];
  const amount = correcting && cost.amount !== null && cost.amount !== undefined ? String(cost.amount) : '';
  return `<details class="form-details"${correcting ? ' open' : ''}><summary>${escapeHtml(tr('Coût unitaire — entrée ou stock compté (facultatif)', 'تكلفة الوحدة — دخول أو مخزون محسوب (اختياري)'))}</summary>
    <p class="page-sub">${escapeHtml(tr('Coût supporté, TVA non récupérable et frais directs inclus. Vide = coût inconnu. Lors d’un inventaire, un coût renseigné valorise toute la quantité comptée.', 'التكلفة المتحمّلة بما فيها الأداء غير القابل للاسترجاع والمصاريف المباشرة. فارغ = تكلفة مجهولة. عند الجرد، التكلفة المسجّلة تقيّم كل الكمية المحسوبة.'))}</p>
    <div class="form-grid">
      ${field('stock-cost', tr('Coût unitaire', 'تكلفة الوحدة'), amount, 'number')}
      ${entitySelectField('stock-cost-status', tr('Fiabilité du coût', 'موثوقية التكلفة'), [['actual', tr('Réel renseigné', 'فعلي مسجّل')], ['estimated', tr('Estimé', 'تقديري')]], correcting && cost.status === 'estimated' ? 'estimated' : 'actual')}
      ${entitySelectField('stock-cost-currency', tr('Devise du coût', 'عملة التكلفة'), currencies.map((code) => [code, code]), currency)}
    </div></details>`;
}

function stockDialogBody(overlay) {
  const reason = (label) => field('stock-reason', label, '', 'text', 'autocomplete="off"');
  if (overlay.reverseId) {
    const target = movementById(overlay.reverseId) || {};
    return `<p class="page-sub">${escapeHtml(tr('Cette opération ajoute un mouvement inverse et conserve l’original. Le document fiscal validé reste inchangé.', 'هذه العملية تضيف حركة معاكسة وتحافظ على الأصل. الوثيقة الجبائية المثبتة تبقى دون تغيير.'))}</p>
      <p><strong dir="auto">${escapeHtml(target.documentId || movementLabel(target.kind))}</strong> <span dir="auto">${escapeHtml(target.reason || '')}</span></p>
      <div class="form-grid">${reason(tr('Motif obligatoire du retour / de la correction', 'سبب الإرجاع / التصحيح إجباري'))}</div>`;
  }
  const access = hasCostAccess();
  if (overlay.corrects) {
    const target = movementById(overlay.corrects) || {};
    const line = (Array.isArray(target.lines) && target.lines[0]) || {};
    const product = products.find((item) => item.uuid === line.productId);
    return `<p class="page-sub">${escapeHtml(tr('Une correction datée est ajoutée. Le mouvement d’origine et les marges des ventes validées restent inchangés.', 'يُضاف تصحيح مؤرّخ. الحركة الأصلية وهوامش المبيعات المثبتة تبقى دون تغيير.'))}</p>
      <input id="stock-kind" type="hidden" value="cost-correction"><input id="stock-product" type="hidden" value="${escapeHtml(line.productId || '')}">
      <p><strong dir="auto">${escapeHtml(product ? product.name : line.productId || '')}</strong></p>
      ${access ? stockCostBlock(overlay, line) : ''}<div class="form-grid">${reason(tr('Motif obligatoire', 'السبب إجباري'))}</div>`;
  }
  const choices = trackedProducts().map((product) => [product.uuid, [product.ref, product.name].filter(Boolean).join(' · ')]);
  const kinds = [['entry', tr('Entrée', 'دخول')], ['exit', tr('Sortie', 'خروج')], ['inventory', tr('Inventaire — quantité comptée', 'جرد — الكمية المحسوبة')]];
  return `<div class="form-grid">
      ${entitySelectField('stock-product', tr('Produit', 'المنتج'), choices, overlay.productId)}
      ${entitySelectField('stock-kind', tr('Mouvement', 'الحركة'), kinds, 'entry')}
      ${field('stock-quantity', tr('Quantité', 'الكمية'), '', 'number')}
    </div>${access ? stockCostBlock(overlay, null) : ''}<div class="form-grid">${reason(tr('Motif obligatoire', 'السبب إجباري'))}</div>`;
}

function renderStockMovementModal() {
  const overlay = state.overlay || {};
  let title = tr('Mouvement de stock', 'حركة مخزون');
  if (overlay.reverseId) title = tr('Annulation / retour en stock', 'إلغاء / إرجاع إلى المخزون');
  else if (overlay.corrects) title = tr('Corriger le coût d’une entrée', 'تصحيح تكلفة دخول');
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>
    <button type="button" class="button primary" data-action="stock-save">${escapeHtml(tr('Valider le mouvement', 'تثبيت الحركة'))}</button>`;
  return modal(escapeHtml(title), stockDialogBody(overlay), footer);
}

function stockCostInput() {
  const amount = OndrixEconomics.optional(inputValue('stock-cost'), tr('Coût unitaire', 'تكلفة الوحدة'));
  if (amount === null) return OndrixEconomics.unknown();
  return {
    amount,
    status: inputValue('stock-cost-status') === 'estimated' ? 'estimated' : 'actual',
    source: 'entry',
    currency: inputValue('stock-cost-currency') || state.company.currency || 'TND',
  };
}

/* ---- Stock: the write path ---- */

function saveCostCorrectionRecord(input) {
  if (!hasCostAccess()) throw new Error('Coûts protégés.');
  const record = OndrixProfit.correction(input, stockMovements, state.lang);
  return record ? appendStockMovement(record) : null;
}

function saveStockMovement(input) {
  if (!requirePermission('catalog')) return Promise.resolve(null);
  return commerceTransaction(() => {
    if (openConflicts().length) throw new Error(tr('Résolvez les conflits avant de modifier le stock.', 'عالج تعارضات المزامنة قبل تعديل المخزون.'));
    const corrected = input.corrects ? movementById(input.corrects) : null;
    const correctedLine = corrected && Array.isArray(corrected.lines) ? corrected.lines[0] || {} : {};
    const productId = input.productId || correctedLine.productId;
    const product = products.find((item) => item.uuid === productId);
    OndrixProfit.assertCostCurrency(input.cost, product, state.company.currency, state.lang);
    if (input.kind === 'cost-correction') return saveCostCorrectionRecord(input);
    const produced = input.reverseId
      ? OndrixStock.reverse(movementById(input.reverseId), input.reason, stockMovements, products)
      : OndrixStock.movement(input, products, stockMovements);
    return appendStockMovement(produced);
  });
}

async function submitStockMovement() {
  const overlay = state.overlay;
  if (!overlay || overlay.type !== 'stock-movement') return;
  const input = {
    id: overlay.operationId,
    reverseId: overlay.reverseId || '',
    corrects: overlay.corrects || '',
    productId: inputValue('stock-product'),
    kind: overlay.reverseId ? 'reversal' : inputValue('stock-kind'),
    quantity: inputValue('stock-quantity'),
    reason: inputValue('stock-reason'),
  };
  if (hasCostAccess() && !overlay.reverseId) input.cost = stockCostInput();
  const saved = await saveStockMovement(input);
  if (!saved) return;
  callOptional('forgetEntityForm');
  state.overlay = null;
  renderShell();
  showToast(tr('Mouvement enregistré.', 'تم حفظ الحركة.'));
}

/* ---- Valuation conflicts ---- */

function conflictFieldText(conflictId, suffix) {
  return inputValue(`conflict-${syncHash(conflictId)}${suffix}`);
}

function resolveValuation(id, fields) {
  const conflict = syncConflicts.find((item) => item && item.id === id && item.kind === 'stock-valuation' && isOpenConflict(item));
  if (!conflict) throw new Error('Conflit introuvable.');
  if (fields.counted === '' || !fields.reason) throw new Error(tr('Quantité comptée et motif obligatoires.', 'الكمية المحسوبة والسبب إجباريان.'));
  const product = products.find((item) => item.uuid === conflict.productId);
  const amount = OndrixEconomics.optional(fields.cost, tr('Coût unitaire', 'تكلفة الوحدة'));
  const cost = amount === null ? OndrixEconomics.unknown()
    : { amount, status: 'actual', source: 'inventory', currency: OndrixProfit.stockCurrencyOf(product, state.company.currency) };
  const produced = OndrixStock.movement({ id: `resolution:${conflict.id}`, kind: 'inventory', productId: conflict.productId, quantity: fields.counted, reason: fields.reason, cost },
    products, stockMovements);
  if (produced) appendStockMovement({ ...produced, valuationReset: true });
  const now = new Date().toISOString();
  for (const other of syncConflicts) {
    if (other && other.kind === 'stock-valuation' && other.productId === conflict.productId && isOpenConflict(other)) {
      setRecordMembers('syncConflicts', other, { status: 'resolved', resolvedAt: now });
    }
  }
  return produced;
}

async function resolveValuationAction(element) {
  if (!requireCostAccess() || !requirePermission('catalog')) return;
  const id = element.dataset.conflict;
  const fields = { counted: conflictFieldText(id, ''), reason: conflictFieldText(id, '-reason'), cost: conflictFieldText(id, '-cost') };
  await commerceTransaction(() => resolveValuation(id, fields));
  renderShell();
}

/* ---- The security tab and the cost lock ---- */

function renderCostSecuritySettings(head) {
  const allowed = state.costAccess && state.costAccess.allowed === true;
  const configured = state.costAccess && state.costAccess.configured === true;
  const status = allowed ? tr('Consultation autorisée.', 'الاطلاع مسموح.')
    : tr('Coûts verrouillés. La création et la facturation restent disponibles.', 'التكاليف مقفلة. الإنشاء والفوترة يبقيان متاحين.');
  let lock = `<p class="page-sub">${escapeHtml(tr('Le verrouillage natif est disponible dans les applications Windows et Android.', 'القفل الأصلي متاح في تطبيقات Windows وAndroid.'))}</p>`;
  if (desktopBuild) {
    let second = '';
    if (configured && allowed) second = `<button type="button" class="button" data-action="cost-lock">${escapeHtml(tr('Verrouiller les coûts', 'قفل التكاليف'))}</button>`;
    else if (configured) second = `<button type="button" class="button primary" data-action="cost-unlock">${escapeHtml(tr('Déverrouiller', 'فتح القفل'))}</button>`;
    lock = `<div class="form-grid">${field('cost-pin', tr('Code confidentiel (6 caractères minimum)', 'الرمز السري (6 أحرف على الأقل)'), '', 'password', 'autocomplete="off"')}</div>
      <div class="settings-actions"><button type="button" class="button" data-action="cost-configure">${escapeHtml(tr('Définir / changer le code', 'تحديد / تغيير الرمز'))}</button>${second}</div>`;
  }
  return `<section class="settings-content">${head(tr('Coûts et rentabilité : accès', 'التكاليف والربحية: الوصول'), tr('Offline reste indépendant de Connect. Un code local facultatif protège les coûts sur cet appareil.', 'Offline يبقى مستقلاً عن Connect. رمز محلي اختياري يحمي التكاليف على هذا الجهاز.'))}
    <p class="cost-access-status"><strong>${escapeHtml(status)}</strong></p>${lock}
    <p class="page-sub">${escapeHtml(tr('Connect : propriétaire, administrateur et comptable peuvent consulter les coûts. Vente et lecture seule n’y ont pas accès. Les sauvegardes complètes et la synchronisation sont réservées aux utilisateurs habilités.', 'Connect: المالك والمشرف والمحاسب يمكنهم الاطلاع على التكاليف. البيع والقراءة فقط دون وصول. النسخ الكاملة والمزامنة مخصّصة للمستخدمين المخوّلين.'))}</p>
    <p class="page-sub">${escapeHtml(tr('Le verrou protège les accès de l’application. Un administrateur du système ayant accès aux fichiers de l’appareil peut lire la base locale.', 'القفل يحمي الوصول عبر التطبيق. مشرف النظام الذي يصل إلى ملفات الجهاز يمكنه قراءة القاعدة المحلية.'))}</p>
  </section>`;
}

async function changeCostAccess(operation) {
  try {
    state.costAccess = await OndrixStorage.costAccess(operation, inputValue('cost-pin'));
    await loadLocalData();
  } catch (error) {
    showToast(errorMessage(error), true);
  }
  renderShell();
}

/* ---- Actions and field changes ---- */

const profitabilityActions = {
  'profit-export': exportProfitCsv,
  'stock-movement': (element) => openStockMovement({ productId: element.dataset.product || '' }),
  'stock-reverse': (element) => openStockMovement({ reverseId: element.dataset.movement }),
  'stock-cost-correct': (element) => {
    if (requireCostAccess()) openStockMovement({ corrects: element.dataset.movement });
  },
  'stock-save': submitStockMovement,
  'resolve-valuation': resolveValuationAction,
  'cost-configure': () => changeCostAccess('configure'),
  'cost-unlock': () => changeCostAccess('unlock'),
  'cost-lock': () => changeCostAccess('lock'),
  'cost-security': () => {
    state.settingsTab = 'security';
    navigate('settings');
  },
};

async function profitabilityAction(action, element) {
  if (!Object.prototype.hasOwnProperty.call(profitabilityActions, action)) return false;
  await profitabilityActions[action](element);
  return true;
}

const PROFIT_FIELDS = {
  'profit-period': 'profitPeriod',
  'profit-product': 'profitProduct',
  'profit-category': 'profitCategory',
  'profit-from': 'profitFrom',
  'profit-to': 'profitTo',
  'profit-currency': 'profitCurrency',
  'stock-filter': 'stockFilter',
  'stock-category': 'stockCategory',
  'stock-history-product': 'stockHistoryProduct',
  'stock-history-kind': 'stockHistoryKind',
};

function profitabilityChange(event) {
  profitabilityInput(event);
  const target = event.target;
  if (Object.prototype.hasOwnProperty.call(PROFIT_FIELDS, target.id)) {
    state[PROFIT_FIELDS[target.id]] = target.value;
    renderShell();
    return true;
  }
  if (target.id === 'credit-source') {
    if (target.value) callOptional('beginDocument', 'credit', target.value);
    return true;
  }
  if (target.id === 'new-product-kind') {
    const block = document.getElementById('product-stock-fields');
    if (block) block.hidden = target.value === 'Service';
  }
  return false;
}

// The search draws the list again, never the screen under the cursor.
function filterStockRows(query) {
  state.stockSearch = query;
  const holder = document.getElementById('stock-list');
  if (!holder) return;
  const balances = OndrixStock.balances(stockMovements);
  const access = hasCostAccess();
  const rows = searchedStock(trackedProducts().filter((product) => stockRowShown(product, balances)));
  redrawWindowedList(holder, rows, (product) => stockRow(product, balances, access), stockParts(access));
}

if (typeof document !== 'undefined') {
  document.addEventListener('input', (event) => {
    profitabilityInput(event);
    if (event.target && event.target.id === 'stock-search') filterStockRows(event.target.value);
  });
}
