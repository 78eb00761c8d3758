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

  // The unknown cost of a line that carries none, only ever read.
  const NO_COST = Object.freeze(unknown());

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

  function chronological(a, b, positionA, positionB) {
    const byOrder = orderOf(a) - orderOf(b);
    if (byOrder !== 0) return byOrder;
    const byTime = collator.compare(String(a.createdAt ?? ''), String(b.createdAt ?? ''));
    return byTime !== 0 ? byTime : positionA - positionB;
  }

  // Movements are appended in stock order, so a journal is nearly always in chronology already:
  // one look at each neighbour spares the sort, and the journal is then walked as it stands.
  function inChronology(movements) {
    let previous = -1;
    let previousOrder = -Infinity;
    for (let i = 0; i < movements.length; i += 1) {
      const movement = movements[i];
      if (!isObject(movement)) continue;
      const order = orderOf(movement);
      if (order < previousOrder) return false;
      if (order === previousOrder && chronological(movements[previous], movement, previous, i) > 0) return false;
      previous = i;
      previousOrder = order;
    }
    return true;
  }

  function chronologicalPositions(movements) {
    const positions = [];
    for (let i = 0; i < movements.length; i += 1) if (isObject(movements[i])) positions.push(i);
    return positions.sort((x, y) => chronological(movements[x], movements[y], x, y));
  }

  // What the valuation needs from a journal, built once and kept while the journal keeps its
  // length (it is append-only, so the same array of the same length holds the same movements):
  // every line of every movement but the corrections, in stock chronology, with the correction
  // in force already applied to its cost, read into flat lists and chained per product. A
  // valuation then walks its product's lines without touching the movements again.
  const KIND_OTHER = 0;
  const KIND_INITIAL = 1;
  const KIND_COUNT = 2;
  const FLAG_ESTIMATED = 4;
  const FLAG_RESET = 8;
  const journalIndexes = new WeakMap();

  function journalIndex(movements) {
    const cached = journalIndexes.get(movements);
    if (cached && cached.length === movements.length) return cached;
    const positions = inChronology(movements) ? null : chronologicalPositions(movements);
    const count = positions ? positions.length : movements.length;
    const at = (i) => movements[positions ? positions[i] : i];
    const corrections = new Map();
    let lineCount = 0;
    for (let i = 0; i < count; i += 1) {
      const movement = at(i);
      if (!isObject(movement)) continue;
      if (movement.kind !== 'cost-correction') {
        lineCount += movementLines(movement).length;
        continue;
      }
      const first = movementLines(movement)[0];
      corrections.set(movement.corrects, isObject(first) && isObject(first.cost) ? first.cost : NO_COST);
    }
    const index = {
      length: movements.length,
      quantity: new Float64Array(lineCount),
      amount: new Float64Array(lineCount),
      counted: new Float64Array(lineCount),
      flags: new Uint8Array(lineCount),
      next: new Int32Array(lineCount).fill(-1),
      currency: new Array(lineCount),
      chains: new Map(),
      counts: new Set(),
    };
    let k = 0;
    for (let i = 0; i < count; i += 1) {
      const movement = at(i);
      if (!isObject(movement) || movement.kind === 'cost-correction') continue;
      const corrected = corrections.size ? corrections.get(movement.id) : undefined;
      const counted = movement.kind === 'inventory' ? numeric(movement.countedQuantity) : null;
      let kind = KIND_OTHER;
      if (movement.kind === 'initial') kind = KIND_INITIAL;
      if (counted !== null) kind = KIND_COUNT;
      const reset = movement.valuationReset === true ? FLAG_RESET : 0;
      const counts = movement.kind === 'initial' || movement.kind === 'inventory';
      for (const line of movementLines(movement)) {
        if (!isObject(line) || missing(line.productId)) continue;
        if (counts) index.counts.add(line.productId);
        const cost = corrected || (isObject(line.cost) ? line.cost : NO_COST);
        const amount = amountOf(cost);
        index.quantity[k] = numeric(line.quantity) || 0;
        index.amount[k] = amount === null ? NaN : amount;
        index.counted[k] = counted === null ? NaN : counted;
        index.flags[k] = kind | reset | (cost.status === 'estimated' ? FLAG_ESTIMATED : 0);
        index.currency[k] = text(cost.currency);
        const chain = index.chains.get(line.productId);
        if (chain) {
          index.next[chain.last] = k;
          chain.last = k;
        } else {
          index.chains.set(line.productId, { first: k, last: k });
        }
        k += 1;
      }
    }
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

  // The movements already walked that carry a basis: per device their sequences in ascending
  // order beside their journal positions (typed lists, a journal holds many), and apart those
  // without a sequence.
  function walked() {
    return { unsequenced: [], devices: [], byDevice: new Map() };
  }

  function grown(list, size) {
    const larger = new Float64Array(Math.max(16, size * 2));
    larger.set(list);
    return larger;
  }

  function remember(movement, position, seen) {
    const sequence = sequenceOf(movement);
    if (sequence === null) {
      seen.unsequenced.push(position);
      return;
    }
    const device = deviceOf(movement);
    let record = seen.byDevice.get(device);
    if (!record) {
      record = { device, size: 0, sequences: new Float64Array(16), positions: new Float64Array(16) };
      seen.byDevice.set(device, record);
      seen.devices.push(record);
    }
    if (record.size === record.sequences.length) {
      record.sequences = grown(record.sequences, record.size);
      record.positions = grown(record.positions, record.size);
    }
    // A device writes its sequences in order, so almost every one goes at the end.
    let at = record.size;
    while (at > 0 && record.sequences[at - 1] > sequence) {
      record.sequences[at] = record.sequences[at - 1];
      record.positions[at] = record.positions[at - 1];
      at -= 1;
    }
    record.sequences[at] = sequence;
    record.positions[at] = position;
    record.size += 1;
  }

  function firstAbove(sequences, size, clock) {
    let low = 0;
    let high = size;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (sequences[middle] <= clock) low = middle + 1; else high = middle;
    }
    return low;
  }

  // Positions of the earlier movements that r does not observe. Every pair of the journal is a
  // candidate by definition, but r observes all movements of a device up to its clock entry, so
  // only those above it, and those without a sequence missing from r's basis, need a look.
  function unobservedBefore(r, movements, seen) {
    let found = null;
    const basis = r.basis.length ? new Set(r.basis) : null;
    for (const position of seen.unsequenced) {
      if (basis && basis.has(movements[position].id)) continue;
      (found || (found = [])).push(position);
    }
    for (const record of seen.devices) {
      const last = record.size - 1;
      const clock = clockEntry(r, record.device);
      if (record.sequences[last] <= clock) continue;
      for (let i = firstAbove(record.sequences, record.size, clock); i <= last; i += 1) {
        const position = record.positions[i];
        if (basis && basis.has(movements[position].id)) continue;
        (found || (found = [])).push(position);
      }
    }
    return found;
  }

  function resolvedByReset(resets, l, r, productId) {
    return (resets.get(productId) || []).some((reset) => observes(reset, l) && observes(reset, r));
  }

  const conflictCache = new WeakMap();

  function valuationConflicts(movements) {
    if (!Array.isArray(movements)) return [];
    const cached = conflictCache.get(movements);
    if (cached && cached.length === movements.length) return cached.conflicts;
    const resets = new Map();
    const candidates = [];
    const seen = walked();
    for (let position = 0; position < movements.length; position += 1) {
      const r = movements[position];
      if (!isObject(r)) continue;
      if (r.kind === 'inventory' && r.valuationReset === true) {
        for (const id of productIds(r)) {
          if (!resets.has(id)) resets.set(id, []);
          resets.get(id).push(r);
        }
      }
      if (!Array.isArray(r.basis)) continue;
      for (const lPosition of unobservedBefore(r, movements, seen) || []) {
        const l = movements[lPosition];
        if (observes(l, r) || !qualifies(l, r)) continue;
        const shared = productIds(r);
        for (const productId of productIds(l)) {
          if (shared.includes(productId)) candidates.push({ lPosition, rPosition: position, l, r, productId });
        }
      }
      remember(r, position, seen);
    }
    // A count that resolves a pair may come anywhere in the journal, so resets are applied once
    // all are known; then the order of a walk over every pair: earlier, later, l's lines.
    const pairs = candidates.filter(({ l, r, productId }) => !resolvedByReset(resets, l, r, productId));
    pairs.sort((a, b) => a.lPosition - b.lPosition || a.rPosition - b.rPosition);
    const conflicts = pairs.map(({ l, r, productId }) => ({
      id: `valuation:${productId}:${[String(l.id), String(r.id)].sort().join(':')}`,
      productId,
      local: l,
      remote: r,
    }));
    conflictCache.set(movements, { length: movements.length, conflicts, products: new Set(conflicts.map((c) => c.productId)) });
    return conflicts;
  }

  // Asked once per product by every valuation, so the answer is a set kept beside the list.
  function conflictedProducts(movements) {
    valuationConflicts(movements);
    return conflictCache.get(movements).products;
  }

  // ---- weighted-average valuation ----------------------------------------------------------------

  function stockCurrency(product) {
    const economics = isObject(product.economics) ? product.economics : {};
    return text(product.costCurrency) || text(economics.currency) || 'TND';
  }

  // A product not yet counted has a known quantity once an initial stock or a count names it.
  function quantityKnown(product, movements) {
    if (!isObject(product) || product.stockQuantityKnown !== false) return true;
    return journalIndex(Array.isArray(movements) ? movements : []).counts.has(product.uuid);
  }

  // Outflows leave at the current average, so an exit never moves the unit cost; inflows at their
  // own cost move the average; a count with a cost starts the valuation again.
  function inventory(item, movements) {
    const product = isObject(item) ? item : {};
    const journal = Array.isArray(movements) ? movements : [];
    const currency = stockCurrency(product);
    const index = journalIndex(journal);
    let qty = 0;
    let value = 0;
    let unknownQty = 0;
    let estimated = false;
    let known = product.stockQuantityKnown !== false;
    const emptied = () => {
      value = 0;
      unknownQty = 0;
      estimated = false;
    };
    const chain = index.chains.get(product.uuid);
    for (let k = chain ? chain.first : -1; k !== -1; k = index.next[k]) {
      const flags = index.flags[k];
      const kind = flags & 3;
      const amount = index.amount[k];
      const priced = !Number.isNaN(amount);
      let delta = index.quantity[k];
      if (kind === KIND_INITIAL) known = true;
      if (kind === KIND_COUNT) {
        const counted = index.counted[k];
        if ((flags & FLAG_RESET) !== 0 || !known || priced) {
          qty = counted;
          known = true;
          value = priced ? counted * amount : 0;
          unknownQty = priced ? 0 : counted;
          estimated = (flags & FLAG_ESTIMATED) !== 0;
          continue;
        }
        delta = counted - qty;
        known = true;
      }
      if (delta > 0) {
        if (qty < 0) {
          const covered = Math.min(delta, -qty);
          qty += covered;
          delta -= covered;
          if (qty === 0) emptied();
        }
        if (delta > 0) {
          const foreign = index.currency[k] !== '' && index.currency[k] !== currency;
          if (!priced || foreign) {
            unknownQty += delta;
          } else {
            value += delta * amount;
            if ((flags & FLAG_ESTIMATED) !== 0) estimated = true;
          }
          qty += delta;
        }
      } else if (delta < 0) {
        const removed = Math.min(-delta, Math.max(0, qty));
        const fraction = qty > 0 ? removed / qty : 0;
        value *= 1 - fraction;
        unknownQty *= 1 - fraction;
        qty += delta;
        if (qty <= 0) emptied();
      }
      if (qty === 0) emptied();
    }
    const v = { qty, value, unknown: unknownQty, estimated, known };
    const conflicted = conflictedProducts(journal).has(product.uuid);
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

  // The record with these members: itself when it holds each of them
  // already, so a step makes new only the records it changes.
  function withMembers(record, members) {
    for (const [key, value] of Object.entries(members)) {
      if (!Object.prototype.hasOwnProperty.call(record, key) || !Object.is(record[key], value)) return { ...record, ...members };
    }
    return record;
  }

  // The snapshot given is not changed: what differs is new, the rest is shared with it.
  function migrate(snapshot) {
    const data = { ...snapshot };
    const company = isObject(data.company) ? data.company : {};
    if (Array.isArray(data.products)) {
      data.products = data.products.map((product) => {
        if (!isObject(product)) return product;
        const economics = isObject(product.economics) ? product.economics
          : normalize({ purchasePrice: storedAmount(product.purchasePrice), basis: 'net', currency: text(company.currency) || 'TND' }, {}, company);
        const price = missing(product.price) ? null : numeric(product.price);
        return withMembers(product, {
          economics,
          price,
          stockQuantityKnown: product.stockQuantityKnown !== false,
          costCurrency: text(product.costCurrency) || text(economics.currency),
        });
      });
    }
    data.schemaVersion = 8;
    return data;
  }

  root.OndrixEconomics = Object.freeze({
    round, missing, optional, unknown, normalize, reference, quantityKnown, observes, valuationConflicts,
    inventory, applicable, netLine, capture, summary, publicValue, migrate, withMembers,
  });
})(globalThis);
