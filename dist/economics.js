// Costs and margins: the reference cost of a product, the weighted-average (PMP) valuation of the
// stock journal, valuation conflicts between devices, the cost of sales frozen at validation, the
// margin summary, and the copy of any value with its cost data taken out. No page access, so node
// loads it unchanged; every incomplete figure becomes an unknown cost or a null, never an error.
(function (root) {
  'use strict';

  const EPSILON = Math.pow(2, -52);
  const MAX_AMOUNT = 10000000000;
  const FEE_NAMES = ['transport', 'packaging', 'handling', 'other'];
  const BASES = ['HT', 'TTC', 'net'];
  const SALE_KINDS = ['invoice', 'delivery', 'credit'];
  const INFLOWS = ['initial', 'entry', 'cost-correction'];
  const OUTFLOWS = ['sale', 'exit', 'reversal', 'credit-return', 'inventory'];
  const COST_KEYS = new Set(['costAccess', 'economics', 'purchasePrice', 'manualCost', 'fees', 'cost', 'costTotal',
    'unitCost', 'knownValue', 'margin', 'knownMargin', 'knownCost', 'estimatedCost', 'estimatedMargin']);
  const CURRENCY_MIX = 'Sélectionnez une devise ; les devises ne sont pas additionnées.';
  const collator = new Intl.Collator();

  // ---- numbers ---------------------------------------------------------------------------------

  function round(n, decimals = 3) {
    const scale = Math.pow(10, decimals);
    return Math.floor((n + EPSILON) * scale + 0.5) / scale;
  }

  function missing(v) {
    return v === undefined || v === null || (typeof v === 'string' && v.trim() === '');
  }

  // Numbers as the page stores and types them: JSON numbers or numeric text; anything else is none.
  function numeric(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : null;
    if (typeof v !== 'string' || v.trim() === '') return null;
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }

  function optional(v, label = 'Montant', maximum = MAX_AMOUNT) {
    if (missing(v)) return null;
    const n = numeric(v);
    if (n === null || n < 0 || n > maximum) throw new Error(`${label} invalide.`);
    return round(n, 6);
  }

  function text(v) {
    return typeof v === 'string' ? v : '';
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function copy(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  // ---- costs -----------------------------------------------------------------------------------

  function unknown(reason = 'missing') {
    return { amount: null, status: 'unknown', source: 'unknown', reason };
  }

  function amountOf(cost) {
    return isObject(cost) ? numeric(cost.amount) : null;
  }

  function statusWord(economics) {
    return economics.status === 'estimated' ? 'estimated' : 'actual';
  }

  function costCurrency(economics) {
    return text(economics.currency) || 'TND';
  }

  function normalize(input, previous, company) {
    const before = isObject(previous) ? previous : {};
    const given = isObject(input) ? input : {};
    const e = { ...before, ...given };
    const fees = isObject(e.fees) ? e.fees : {};
    const settings = isObject(company) ? company : {};
    const recovery = [given.vatRecovery, before.vatRecovery, settings.purchaseVatRecovery].find((v) => !missing(v));
    return {
      purchasePrice: optional(e.purchasePrice),
      manualCost: optional(e.manualCost),
      fees: Object.fromEntries(FEE_NAMES.map((name) => [name, optional(fees[name])])),
      status: e.status === 'estimated' ? 'estimated' : 'actual',
      basis: BASES.includes(e.basis) ? e.basis : 'net',
      vatRate: optional(e.vatRate, 'TVA', 100),
      vatRecovery: optional(recovery, 'TVA récupérable', 100),
      currency: text(e.currency).trim() || text(settings.currency).trim() || 'TND',
    };
  }

  // The non-recoverable part of the purchase VAT is a cost; the recoverable part is not.
  function reference(economics) {
    const e = isObject(economics) ? economics : {};
    if (!missing(e.manualCost)) {
      return { amount: optional(e.manualCost), status: statusWord(e), source: 'manual', currency: costCurrency(e) };
    }
    const price = numeric(e.purchasePrice);
    if (price === null) return unknown();
    const fees = isObject(e.fees) ? e.fees : {};
    const amount = price + FEE_NAMES.reduce((sum, name) => sum + (numeric(fees[name]) || 0), 0);
    let net = amount;
    if (!missing(e.basis) && e.basis !== 'net') {
      const rate = numeric(e.vatRate);
      const recoveryRate = numeric(e.vatRecovery);
      if (rate === null || (rate > 0 && recoveryRate === null)) return unknown('tax-profile');
      const vat = rate / 100;
      const recovery = (recoveryRate || 0) / 100;
      const kept = 1 + vat * (1 - recovery);
      net = e.basis === 'TTC' ? (amount / (1 + vat)) * kept : amount * kept;
    }
    return { amount: round(net, 6), status: statusWord(e), source: 'purchase', currency: costCurrency(e) };
  }

  // ---- the journal's order and observation -------------------------------------------------------

  function lineProduct(line, productId) {
    return isObject(line) && line.productId === productId;
  }

  function movementLines(movement) {
    return isObject(movement) && Array.isArray(movement.lines) ? movement.lines : [];
  }

  function quantityKnown(product, movements) {
    if (!product || product.stockQuantityKnown !== false) return true;
    return (movements || []).some((movement) => (movement.kind === 'initial' || movement.kind === 'inventory')
      && movementLines(movement).some((line) => lineProduct(line, product.uuid)));
  }

  function sequenceOf(movement) {
    const n = movement.stockSequence;
    return Number.isInteger(n) && n >= 1 ? n : null;
  }

  function deviceOf(movement) {
    if (typeof movement.device_id === 'string' && movement.device_id !== '') return movement.device_id;
    return isObject(movement._sync) ? text(movement._sync.deviceId) : '';
  }

  function clockEntry(movement, device) {
    const n = isObject(movement.stockClock) ? Number(movement.stockClock[device]) : NaN;
    return Number.isFinite(n) ? n : 0;
  }

  function observes(a, b) {
    if (!isObject(a) || !isObject(b)) return false;
    if (Array.isArray(a.basis) && a.basis.includes(b.id)) return true;
    const sequence = sequenceOf(b);
    return sequence !== null && clockEntry(a, deviceOf(b)) >= sequence;
  }

  function orderOf(movement) {
    const n = Number(movement.stockOrder);
    return Number.isFinite(n) ? n : 0;
  }

  function chronological(a, b) {
    const byOrder = orderOf(a.movement) - orderOf(b.movement);
    if (byOrder !== 0) return byOrder;
    const byTime = collator.compare(String(a.movement.createdAt ?? ''), String(b.movement.createdAt ?? ''));
    return byTime !== 0 ? byTime : a.position - b.position;
  }

  // What the valuation needs from a journal, built once: the corrections in force and every other
  // movement's lines grouped by product in stock chronology. The journal is append-only, so an
  // array whose length has not changed still holds the same movements.
  const journalIndexes = new WeakMap();

  function journalIndex(movements) {
    const cached = journalIndexes.get(movements);
    if (cached && cached.length === movements.length) return cached;
    const ordered = movements
      .map((movement, position) => ({ movement, position }))
      .filter((entry) => isObject(entry.movement))
      .sort(chronological);
    const corrections = new Map();
    const byProduct = new Map();
    for (const { movement } of ordered) {
      if (movement.kind === 'cost-correction') {
        const first = movementLines(movement)[0];
        corrections.set(movement.corrects, isObject(first) && isObject(first.cost) ? first.cost : unknown());
        continue;
      }
      for (const line of movementLines(movement)) {
        if (!isObject(line) || missing(line.productId)) continue;
        if (!byProduct.has(line.productId)) byProduct.set(line.productId, []);
        byProduct.get(line.productId).push({ movement, line });
      }
    }
    const index = { length: movements.length, corrections, byProduct };
    journalIndexes.set(movements, index);
    return index;
  }

  // ---- valuation conflicts ---------------------------------------------------------------------

  function qualifies(l, r) {
    if (l.kind === 'cost-correction' && r.kind === 'cost-correction') return l.corrects === r.corrects;
    return (INFLOWS.includes(l.kind) && OUTFLOWS.includes(r.kind)) || (OUTFLOWS.includes(l.kind) && INFLOWS.includes(r.kind));
  }

  function productIds(movement) {
    const ids = [];
    for (const line of movementLines(movement)) {
      if (isObject(line) && !ids.includes(line.productId)) ids.push(line.productId);
    }
    return ids;
  }

  // Earlier movements that r does not observe. Every pair of the journal is a candidate by
  // definition, but r observes all movements of a device up to its clock entry, so only those
  // above it, and those without a sequence that are missing from r's basis, need a look.
  function unobservedBefore(r, seen) {
    const basis = new Set(r.basis);
    const found = [];
    for (const entry of seen.unsequenced) {
      if (!basis.has(entry.movement.id)) found.push(entry);
    }
    for (const [device, entries] of seen.byDevice) {
      const clock = clockEntry(r, device);
      let low = 0;
      let high = entries.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (entries[middle].sequence <= clock) low = middle + 1; else high = middle;
      }
      for (let i = low; i < entries.length; i += 1) {
        if (!basis.has(entries[i].movement.id)) found.push(entries[i]);
      }
    }
    return found;
  }

  function remember(entry, seen) {
    const sequence = sequenceOf(entry.movement);
    if (sequence === null) {
      seen.unsequenced.push(entry);
      return;
    }
    const device = deviceOf(entry.movement);
    if (!seen.byDevice.has(device)) seen.byDevice.set(device, []);
    const entries = seen.byDevice.get(device);
    let at = entries.length;
    while (at > 0 && entries[at - 1].sequence > sequence) at -= 1;
    entries.splice(at, 0, { ...entry, sequence });
  }

  function resolvedByReset(resets, l, r, productId) {
    return (resets.get(productId) || []).some((reset) => observes(reset, l) && observes(reset, r));
  }

  const conflictCache = new WeakMap();

  function valuationConflicts(movements) {
    const cached = conflictCache.get(movements);
    if (cached && cached.length === movements.length) return cached.conflicts;
    const resets = new Map();
    for (const movement of movements) {
      if (!isObject(movement) || movement.kind !== 'inventory' || movement.valuationReset !== true) continue;
      for (const id of productIds(movement)) {
        if (!resets.has(id)) resets.set(id, []);
        resets.get(id).push(movement);
      }
    }
    const pairs = [];
    const seen = { unsequenced: [], byDevice: new Map() };
    movements.forEach((r, position) => {
      if (!isObject(r) || !Array.isArray(r.basis)) return;
      for (const { movement: l, position: lPosition } of unobservedBefore(r, seen)) {
        if (observes(l, r) || !qualifies(l, r)) continue;
        const shared = productIds(r);
        for (const productId of productIds(l)) {
          if (!shared.includes(productId) || resolvedByReset(resets, l, r, productId)) continue;
          pairs.push({ lPosition, rPosition: position, l, r, productId });
        }
      }
      remember({ movement: r, position }, seen);
    });
    // The order of a walk over every pair: earlier movement first, then later, then l's lines.
    pairs.sort((a, b) => a.lPosition - b.lPosition || a.rPosition - b.rPosition);
    const conflicts = pairs.map(({ l, r, productId }) => ({
      id: `valuation:${productId}:${[String(l.id), String(r.id)].sort().join(':')}`,
      productId,
      local: l,
      remote: r,
    }));
    conflictCache.set(movements, { length: movements.length, conflicts });
    return conflicts;
  }

  // ---- weighted-average valuation ----------------------------------------------------------------

  function stockCurrency(product) {
    const economics = isObject(product.economics) ? product.economics : {};
    return text(product.costCurrency) || text(economics.currency) || 'TND';
  }

  // Outflows leave at the current average, so an exit never moves the unit cost; inflows at their
  // own cost move the average; a count with a cost starts the valuation again.
  function inventory(item, movements) {
    const product = isObject(item) ? item : {};
    const journal = Array.isArray(movements) ? movements : [];
    const currency = stockCurrency(product);
    const index = journalIndex(journal);
    const v = { qty: 0, value: 0, unknown: 0, estimated: false, known: product.stockQuantityKnown !== false };
    const reset = () => {
      v.value = 0;
      v.unknown = 0;
      v.estimated = false;
    };
    for (const { movement, line } of index.byProduct.get(product.uuid) || []) {
      let delta = numeric(line.quantity) || 0;
      const corrected = index.corrections.get(movement.id);
      const cost = corrected || (isObject(line.cost) ? line.cost : unknown());
      const amount = amountOf(cost);
      if (movement.kind === 'initial') v.known = true;
      const counted = movement.kind === 'inventory' ? numeric(movement.countedQuantity) : null;
      if (counted !== null) {
        if (movement.valuationReset === true || !v.known || amount !== null) {
          v.qty = counted;
          v.known = true;
          v.value = amount === null ? 0 : counted * amount;
          v.unknown = amount === null ? counted : 0;
          v.estimated = cost.status === 'estimated';
          continue;
        }
        delta = counted - v.qty;
        v.known = true;
      }
      if (delta > 0) {
        if (v.qty < 0) {
          const covered = Math.min(delta, -v.qty);
          v.qty += covered;
          delta -= covered;
          if (v.qty === 0) reset();
        }
        if (delta > 0) {
          const foreign = text(cost.currency) !== '' && cost.currency !== currency;
          if (amount === null || foreign) {
            v.unknown += delta;
          } else {
            v.value += delta * amount;
            if (cost.status === 'estimated') v.estimated = true;
          }
          v.qty += delta;
        }
      } else if (delta < 0) {
        const removed = Math.min(-delta, Math.max(0, v.qty));
        const fraction = v.qty > 0 ? removed / v.qty : 0;
        v.value *= 1 - fraction;
        v.unknown *= 1 - fraction;
        v.qty += delta;
        if (v.qty <= 0) reset();
      }
      if (v.qty === 0) reset();
    }
    const conflicted = valuationConflicts(journal).some((conflict) => conflict.productId === product.uuid);
    const complete = v.known && v.qty >= 0 && v.unknown < 0.0000001 && !conflicted;
    return {
      quantity: round(v.qty),
      quantityKnown: v.known,
      knownValue: round(v.value),
      unknownQuantity: round(v.unknown, 6),
      value: complete ? round(v.value) : null,
      unitCost: complete && v.qty > 0 ? round(v.value / v.qty, 6) : null,
      status: complete ? (v.estimated ? 'estimated' : 'actual') : 'unknown',
      currency,
    };
  }

  function stockManaged(product) {
    return product.kind !== 'Service' && product.trackStock === true;
  }

  // Costs are never converted: a cost in another currency than the one asked for is unknown.
  function applicable(product, movements, currency = 'TND') {
    if (!isObject(product)) return unknown();
    let cost;
    if (stockManaged(product)) {
      const valuation = inventory(product, movements);
      cost = {
        amount: valuation.unitCost,
        status: valuation.status,
        source: 'pmp',
        currency: valuation.currency,
        reason: valuation.quantityKnown ? 'incomplete-stock' : 'unknown-quantity',
      };
    } else {
      cost = reference(product.economics);
    }
    if (text(cost.currency) !== '' && cost.currency !== currency) return unknown('currency');
    return cost;
  }

  // ---- revenue and the cost of sales -----------------------------------------------------------

  function netLine(line, settings) {
    if (!isObject(line) || missing(line.price)) return null;
    const taxes = isObject(settings) ? settings : {};
    if (taxes.version === 2) return OndrixFiscal.netLine(line, taxes);
    const qty = numeric(line.qty) || 0;
    const price = numeric(line.price) || 0;
    let total = qty * price * (1 - (numeric(line.discountPercent) || 0) / 100);
    if (line.priceBasis === 'TTC') {
      const duty = taxes.fodec && line.fodecApplicable !== false ? (numeric(taxes.fodecRate) || 0) / 100 : 0;
      const vat = taxes.vat ? (numeric(line.vat) || 0) / 100 : 0;
      total /= (1 + duty) * (1 + vat);
    }
    return round(total);
  }

  // The cost at which a sale's goods left: the weighted mean of the issued lines' costs.
  function issuedCost(lines) {
    let quantity = 0;
    let value = 0;
    let estimated = false;
    for (const line of lines) {
      const amount = amountOf(line.cost);
      if (amount === null) return unknown('historical');
      const weight = Math.abs(numeric(line.quantity) || 0);
      quantity += weight;
      value += weight * amount;
      if (line.cost.status === 'estimated') estimated = true;
    }
    if (quantity === 0) return unknown('historical');
    return { ...copy(lines[0].cost), amount: round(value / quantity, 6), status: estimated ? 'estimated' : 'actual' };
  }

  function saleLinesOf(saleMovements, productId) {
    const lines = [];
    for (const movement of saleMovements) {
      for (const line of movementLines(movement)) if (lineProduct(line, productId)) lines.push(line);
    }
    return lines;
  }

  function lineKey(line) {
    return line.saleLineId ?? line.lineId;
  }

  // Everything a capture reads from the collections, looked up once per document.
  function captureContext(record, products, movements, documents) {
    const journal = Array.isArray(movements) ? movements : [];
    const docs = Array.isArray(documents) ? documents : [];
    const origin = record.type === 'credit' ? docs.find((doc) => isObject(doc) && doc.id === record.creditOf) : undefined;
    const linked = docs.find((doc) => isObject(doc) && doc.uuid !== record.uuid && doc.saleId === record.saleId
      && (doc.type === 'invoice' || doc.type === 'delivery') && isObject(doc.economics));
    const saleMovements = journal.filter((movement) => isObject(movement) && movement.kind === 'sale'
      && movement.saleId === record.saleId);
    const own = saleMovements.filter((movement) => movement.documentUuid === record.uuid);
    const commercial = record.type === 'credit' && record.creditMode === 'commercial';
    const saleMovement = journal.find((movement) => isObject(movement) && movement.id === `sale:${record.saleId}`);
    const returned = journal.find((movement) => isObject(movement)
      && (movement.id === `credit-return:${record.uuid}` || movement.id === `return:${record.saleId}`));
    let movementId = '';
    if (record.type !== 'credit') movementId = saleMovement ? saleMovement.id : '';
    else if (!commercial) movementId = returned ? returned.id : '';
    return {
      journal,
      productsById: new Map((Array.isArray(products) ? products : []).filter(isObject).map((p) => [p.uuid, p])),
      originLines: origin && isObject(origin.economics) && Array.isArray(origin.economics.lines) ? origin.economics.lines : [],
      linkedLines: linked && Array.isArray(linked.economics.lines) ? linked.economics.lines : [],
      issuing: record.type === 'delivery' && own.length ? own : saleMovements,
      commercial,
      movementId,
    };
  }

  function unitCost(record, line, product, originLine, context) {
    if (record.type === 'credit') return originLine && isObject(originLine.cost) ? copy(originLine.cost) : unknown('historical');
    const issued = saleLinesOf(context.issuing, line.productId);
    if (issued.length) return issuedCost(issued);
    const key = lineKey(line);
    const linkedLine = context.linkedLines.find((candidate) => isObject(candidate) && lineKey(candidate) === key);
    if (linkedLine && isObject(linkedLine.cost)) return copy(linkedLine.cost);
    return applicable(product, context.journal, text(record.currency) || 'TND');
  }

  function costLine(record, line, position, context) {
    const product = context.productsById.get(line.productId);
    const originLine = line.sourceLineId === undefined ? undefined
      : context.originLines.find((candidate) => isObject(candidate) && candidate.lineId === line.sourceLineId);
    const cost = unitCost(record, line, product, originLine, context);
    const quantity = numeric(line.qty) || 0;
    const revenue = netLine(line, record.taxSettings);
    const amount = amountOf(cost);
    let costTotal = amount === null ? null : round(quantity * amount);
    if (context.commercial) costTotal = 0;
    return {
      lineId: line.lineId || `${record.uuid || record.id}:${position}`,
      saleLineId: line.saleLineId ?? line.lineId ?? null,
      productId: line.productId || '',
      product: line.product,
      category: (product && product.category) || (originLine && originLine.category) || '',
      kind: line.kind || (product && product.kind) || 'free',
      quantity,
      price: line.price ?? null,
      discountPercent: numeric(line.discountPercent) || 0,
      revenue,
      cost,
      costTotal,
      margin: revenue !== null && costTotal !== null ? round(revenue - costTotal) : null,
      movementId: context.movementId,
      sourceLineId: line.sourceLineId || '',
    };
  }

  // Every issued cost is a snapshot: the record keeps what the goods cost when they left.
  function capture(record, products, movements, documents) {
    if (!isObject(record) || record.status === 'draft' || !SALE_KINDS.includes(record.type)) return null;
    const context = captureContext(record, products, movements, documents);
    const lines = (Array.isArray(record.lines) ? record.lines : []).filter(isObject);
    return {
      version: 1,
      saleId: record.saleId ?? null,
      currency: text(record.currency) || 'TND',
      capturedAt: record.createdAt || new Date().toISOString(),
      type: record.type,
      lines: lines.map((line, position) => costLine(record, line, position, context)),
    };
  }

  // ---- margins ---------------------------------------------------------------------------------

  function currencyOf(doc) {
    return text(doc.currency) || 'TND';
  }

  function uncapturedRows(doc) {
    return (Array.isArray(doc.lines) ? doc.lines : []).filter(isObject).map((line, position) => ({
      lineId: line.lineId || String(position),
      saleLineId: line.saleLineId ?? line.lineId ?? null,
      productId: line.productId || '',
      product: line.product,
      category: '',
      kind: line.kind || 'free',
      quantity: numeric(line.qty) || 0,
      price: line.price ?? null,
      discountPercent: numeric(line.discountPercent) || 0,
      revenue: netLine(line, doc.taxSettings),
      cost: unknown('historical'),
      costTotal: null,
      margin: null,
      movementId: '',
      sourceLineId: line.sourceLineId || '',
    }));
  }

  function documentRows(doc) {
    const captured = isObject(doc.economics) && Array.isArray(doc.economics.lines);
    const rows = captured ? doc.economics.lines.filter(isObject) : uncapturedRows(doc);
    const sign = doc.type === 'credit' ? -1 : 1;
    return rows.map((row) => ({
      ...row, documentId: doc.id, date: doc.dateIso, sign, currency: currencyOf(doc), creditMode: doc.creditMode,
    }));
  }

  function emptyTotals() {
    return {
      revenue: 0, knownRevenue: 0, knownCost: 0, knownMargin: 0, unknownRevenue: 0, unknownSales: 0, unknownCredits: 0,
      estimatedSales: 0, estimatedRevenue: 0, estimatedCost: 0, estimatedMargin: 0, quantity: 0, unknownAmounts: 0,
    };
  }

  function groupOf(groups, row) {
    const key = row.productId || `free:${row.product}`;
    if (!groups.has(key)) {
      groups.set(key, {
        product: row.product, productId: row.productId || '', category: row.category || '', revenue: 0, cost: 0, margin: 0,
        unknownRows: 0, knownRows: 0, unknownRevenue: 0, estimated: false, quantity: 0,
      });
    }
    return groups.get(key);
  }

  // A delivery note moves stock and cost, never a second turnover: only invoices and credit notes.
  function selectedDocuments(documents, filters) {
    const counted = (Array.isArray(documents) ? documents : [])
      .filter((doc) => isObject(doc) && (doc.type === 'invoice' || doc.type === 'credit') && doc.status !== 'draft');
    if (!filters.currency && new Set(counted.map(currencyOf)).size > 1) throw new Error(CURRENCY_MIX);
    const when = (doc) => String(doc.createdAt || doc.dateIso || '');
    return counted
      .map((doc, position) => ({ doc, position }))
      .sort((a, b) => (when(a.doc) < when(b.doc) ? -1 : when(a.doc) > when(b.doc) ? 1 : a.position - b.position))
      .map((entry) => entry.doc);
  }

  function skipsDocument(doc, filters) {
    if (filters.from && String(doc.dateIso || '') < filters.from) return true;
    if (filters.to && String(doc.dateIso || '') > filters.to) return true;
    return Boolean(filters.currency) && currencyOf(doc) !== filters.currency;
  }

  function skipsRow(row, filters) {
    if (filters.product && row.productId !== filters.product) return true;
    return Boolean(filters.category) && row.category !== filters.category;
  }

  function addRow(totals, groups, unknownDocs, row) {
    const revenue = numeric(row.revenue);
    const commercial = row.sign < 0 && row.creditMode === 'commercial';
    const signed = row.sign * (revenue || 0);
    const quantity = commercial ? 0 : row.sign * (numeric(row.quantity) || 0);
    const group = groupOf(groups, row);
    if (revenue === null) totals.unknownAmounts += 1;
    totals.revenue += signed;
    totals.quantity += quantity;
    group.revenue += signed;
    group.quantity += quantity;
    const margin = numeric(row.margin);
    if (margin === null) {
      totals.unknownRevenue += signed;
      group.unknownRows += 1;
      group.unknownRevenue += signed;
      unknownDocs[row.sign < 0 ? 'credits' : 'sales'].add(row.documentId);
      return;
    }
    const cost = row.sign * (numeric(row.costTotal) || 0);
    group.knownRows += 1;
    group.cost += cost;
    group.margin += row.sign * margin;
    if (isObject(row.cost) && row.cost.status === 'estimated' && !commercial) {
      totals.estimatedSales += 1;
      totals.estimatedRevenue += signed;
      totals.estimatedCost += cost;
      totals.estimatedMargin += row.sign * margin;
      group.estimated = true;
      return;
    }
    totals.knownRevenue += signed;
    totals.knownCost += cost;
    totals.knownMargin += row.sign * margin;
  }

  function summary(documents, filters = {}) {
    const chosen = isObject(filters) ? filters : {};
    const totals = emptyTotals();
    const groups = new Map();
    const unknownDocs = { sales: new Set(), credits: new Set() };
    const rows = [];
    const excluded = [];
    const taken = new Set();
    for (const doc of selectedDocuments(documents, chosen)) {
      const identity = doc.uuid || doc.id;
      if (doc.type === 'invoice' && taken.has(identity)) {
        excluded.push(doc.id);
        continue;
      }
      taken.add(identity);
      if (skipsDocument(doc, chosen)) continue;
      for (const row of documentRows(doc)) {
        if (skipsRow(row, chosen)) continue;
        rows.push(row);
        addRow(totals, groups, unknownDocs, row);
      }
    }
    for (const key of Object.keys(totals)) totals[key] = round(totals[key]);
    totals.unknownSales = unknownDocs.sales.size;
    totals.unknownCredits = unknownDocs.credits.size;
    const partial = totals.unknownSales + totals.unknownCredits > 0 || totals.estimatedSales > 0 || totals.unknownAmounts > 0;
    const products = [...groups.values()].map((group) => ({
      ...group, revenue: round(group.revenue), cost: round(group.cost), margin: round(group.margin),
      unknownRevenue: round(group.unknownRevenue), quantity: round(group.quantity),
    }));
    return {
      ...totals,
      rows,
      products,
      excluded,
      partial,
      margin: partial ? null : totals.knownMargin,
      markupOnRevenue: totals.knownRevenue ? round((totals.knownMargin / totals.knownRevenue) * 100, 2) : null,
      markupOnCost: totals.knownCost ? round((totals.knownMargin / totals.knownCost) * 100, 2) : null,
    };
  }

  // ---- leaving the cost lock -------------------------------------------------------------------

  function publicValue(value) {
    if (Array.isArray(value)) return value.map(publicValue);
    if (!isObject(value)) return value;
    const result = {};
    for (const key of Object.keys(value)) {
      if (!COST_KEYS.has(key)) result[key] = publicValue(value[key]);
    }
    return result;
  }

  // ---- schema 8 --------------------------------------------------------------------------------

  // A stored price that no longer passes the amount rule must not keep the company from opening:
  // the product keeps it as it is, and its new economics start without a price.
  function storedAmount(v) {
    try {
      return optional(v);
    } catch {
      return null;
    }
  }

  function migrate(snapshot) {
    const data = copy(snapshot);
    const company = isObject(data.company) ? data.company : {};
    if (Array.isArray(data.products)) {
      data.products = data.products.map((product) => {
        if (!isObject(product)) return product;
        const economics = isObject(product.economics) ? product.economics
          : normalize({ purchasePrice: storedAmount(product.purchasePrice), basis: 'net', currency: text(company.currency) || 'TND' }, {}, company);
        const price = missing(product.price) ? null : numeric(product.price);
        return {
          ...product,
          economics,
          price,
          stockQuantityKnown: product.stockQuantityKnown !== false,
          costCurrency: text(product.costCurrency) || text(economics.currency),
        };
      });
    }
    data.schemaVersion = 8;
    return data;
  }

  root.OndrixEconomics = Object.freeze({
    round, missing, optional, unknown, normalize, reference, quantityKnown, observes, valuationConflicts,
    inventory, applicable, netLine, capture, summary, publicValue, migrate,
  });
})(globalThis);
