// The stock journal: stock is the sum of an append-only list of movements, never a number kept on
// the product. The namespace builds movements from documents and typed input and never writes the
// journal; the page functions at the end stamp each movement and append it. Refusals are thrown
// with the text the user sees; null means there is nothing to record.
'use strict';

(function (root) {
  const MAX_QUANTITY = 10000000000;
  const EPSILON = Math.pow(2, -52);
  const MANUAL_KINDS = ['entry', 'exit', 'inventory', 'initial'];
  const OVER_RETURN_TOLERANCE = 0.00001;

  function round(n) {
    return Math.floor((n + EPSILON) * 1000 + 0.5) / 1000;
  }

  function number(value, label, minimum = 0) {
    const n = typeof value === 'number' || (typeof value === 'string' && value.trim() !== '') ? Number(value) : NaN;
    if (!Number.isFinite(n) || n < minimum || Math.abs(n) > MAX_QUANTITY) throw new Error(`${label} invalide.`);
    return round(n);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function linesOf(movement) {
    return isObject(movement) && Array.isArray(movement.lines) ? movement.lines.filter(isObject) : [];
  }

  function quantityOf(line) {
    const n = Number(line.quantity);
    return Number.isFinite(n) ? n : 0;
  }

  function copy(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function trimmed(value) {
    return value === undefined || value === null ? '' : String(value).trim();
  }

  // Rule modules are script-wide bindings rather than properties of the global object, so each
  // is named where it is used; the settlement rules load later and may be absent.
  function economics() {
    return OndrixEconomics;
  }

  function settlements() {
    return typeof OndrixSettlements !== 'undefined' ? OndrixSettlements : null;
  }

  function managed(product) {
    return isObject(product) && product.kind !== 'Service' && product.trackStock === true;
  }

  function balance(productId, movements) {
    let sum = 0;
    for (const movement of movements || []) {
      for (const line of linesOf(movement)) if (line.productId === productId) sum += quantityOf(line);
    }
    return round(sum);
  }

  // Every product's balance in one pass over the journal; each equals balance() for that product.
  function balances(movements) {
    const sums = new Map();
    for (const movement of movements || []) {
      for (const line of linesOf(movement)) sums.set(line.productId, (sums.get(line.productId) || 0) + quantityOf(line));
    }
    for (const [id, sum] of sums) sums.set(id, round(sum));
    return sums;
  }

  function productIndex(products) {
    const index = new Map();
    for (const product of products || []) {
      if (isObject(product) && !index.has(product.uuid)) index.set(product.uuid, product);
    }
    return index;
  }

  // ---- quantities of document lines --------------------------------------------------------------

  function documentQuantities(lines, index) {
    const sums = new Map();
    for (const line of Array.isArray(lines) ? lines.filter(isObject) : []) {
      if (line.lineKind === 'free' || line.kind === 'Service' || !line.productId) continue;
      const product = index.get(line.productId);
      if (!product) throw new Error(`Article introuvable : ${line.product}.`);
      if (!managed(product)) continue;
      const qty = number(line.qty, 'Quantité', 0.001);
      sums.set(line.productId, round((sums.get(line.productId) || 0) + qty));
    }
    return [...sums].map(([productId, quantity]) => ({ productId, quantity }))
      .sort((a, b) => String(a.productId).localeCompare(String(b.productId)));
  }

  function quantities(lines, products) {
    return documentQuantities(lines, productIndex(products));
  }

  function absoluteByProduct(list) {
    const sums = new Map();
    for (const entry of list || []) {
      if (!isObject(entry)) continue;
      sums.set(entry.productId, round((sums.get(entry.productId) || 0) + Math.abs(quantityOf(entry))));
    }
    return sums;
  }

  function sameQuantities(a, b) {
    const left = absoluteByProduct(a);
    const right = absoluteByProduct(b);
    if (left.size !== right.size) return false;
    for (const [productId, quantity] of left) if (right.get(productId) !== quantity) return false;
    return true;
  }

  // ---- availability --------------------------------------------------------------------------------

  // One walk over the journal for every product a movement takes out, so a long document over a
  // long journal stays linear.
  function assertAvailable(lines, index, movements) {
    const outgoing = new Set(lines.filter((line) => line.quantity < 0).map((line) => line.productId));
    if (!outgoing.size) return;
    const sums = new Map();
    const counted = new Set();
    for (const movement of movements || []) {
      const countsQuantity = isObject(movement) && (movement.kind === 'initial' || movement.kind === 'inventory');
      for (const line of linesOf(movement)) {
        if (!outgoing.has(line.productId)) continue;
        sums.set(line.productId, (sums.get(line.productId) || 0) + quantityOf(line));
        if (countsQuantity) counted.add(line.productId);
      }
    }
    for (const line of lines) {
      if (!(line.quantity < 0)) continue;
      const product = index.get(line.productId);
      if (!product) continue;
      const known = product.stockQuantityKnown !== false || counted.has(line.productId);
      const available = round(sums.get(line.productId) || 0);
      if (known && available + line.quantity < 0) {
        const unit = product.unit ? ` ${product.unit}` : '';
        throw new Error(`Stock insuffisant : ${product.name || product.uuid} (${available}${unit} disponible).`);
      }
    }
  }

  // ---- the lines of a sale -----------------------------------------------------------------------

  function ofSale(movements, kind, saleIds) {
    return (movements || []).filter((movement) => isObject(movement) && movement.kind === kind && saleIds.has(movement.saleId));
  }

  function mergedCost(first, second, firstQuantity, secondQuantity) {
    const a = economics().round;
    const firstAmount = isObject(first) ? first.amount : null;
    const secondAmount = isObject(second) ? second.amount : null;
    const total = Math.abs(firstQuantity + secondQuantity);
    if (typeof firstAmount !== 'number' || typeof secondAmount !== 'number' || !Number.isFinite(firstAmount)
      || !Number.isFinite(secondAmount) || first.currency !== second.currency || total === 0) {
      return economics().unknown('historical');
    }
    const mean = (firstAmount * Math.abs(firstQuantity) + secondAmount * Math.abs(secondQuantity)) / total;
    const estimated = first.status === 'estimated' || second.status === 'estimated';
    return { ...first, amount: a(mean, 6), status: estimated ? 'estimated' : 'actual' };
  }

  // The lines of every exit of one sale, one per product in first-seen order, costs merged pairwise.
  function mergedSaleLines(saleId, movements) {
    const merged = new Map();
    for (const movement of ofSale(movements, 'sale', new Set([saleId]))) {
      for (const line of linesOf(movement)) {
        const quantity = quantityOf(line);
        const before = merged.get(line.productId);
        if (!before) {
          merged.set(line.productId, { productId: line.productId, quantity: round(quantity), cost: copy(line.cost ?? economics().unknown()) });
          continue;
        }
        before.cost = mergedCost(before.cost, line.cost, before.quantity, quantity);
        before.quantity = round(before.quantity + quantity);
      }
    }
    return merged;
  }

  function returnedBySale(saleId, movements) {
    return absoluteByProduct(ofSale(movements, 'credit-return', new Set([saleId])).flatMap(linesOf));
  }

  // ---- sale exit -------------------------------------------------------------------------------

  function saleFamily(record, documents) {
    const others = (candidate) => isObject(candidate) && candidate.status !== 'draft' && candidate.uuid !== record.uuid;
    const rules = settlements();
    if (!rules) {
      return documents.filter((candidate) => others(candidate) && candidate.saleId === record.saleId);
    }
    const at = documents.findIndex((candidate) => isObject(candidate) && candidate.uuid === record.uuid);
    const all = at < 0 ? [...documents, record] : documents.map((candidate, i) => (i === at ? record : candidate));
    return rules.family(all, record).filter(others);
  }

  function addQuantities(sums, order, list) {
    for (const { productId, quantity } of list) {
      if (!sums.has(productId)) order.push(productId);
      sums.set(productId, round((sums.get(productId) || 0) + quantity));
    }
  }

  // An invoice and its delivery note are two views of the same goods: the stock leaves once, for
  // the larger of the two quantities.
  function issue(record, products, movements, documents) {
    if (!isObject(record) || record.status === 'draft' || !['invoice', 'delivery'].includes(record.type)
      || record.stockLegacy === true) return null;
    if (!record.saleId) throw new Error('Identifiant de vente absent.');
    const journal = movements || [];
    if (journal.some((movement) => isObject(movement) && movement.kind === 'sale' && movement.documentUuid === record.uuid)) return null;
    const index = productIndex(products);
    const others = Array.isArray(documents) ? saleFamily(record, documents) : [];
    const saleIds = new Set([record.saleId, ...others.map((doc) => doc.saleId).filter(Boolean)]);
    if (ofSale(journal, 'reversal', saleIds).length) {
      throw new Error('Cette sortie a déjà été annulée avec retour en stock. Créez une nouvelle vente.');
    }
    const earlier = ofSale(journal, 'sale', saleIds);
    if (!Array.isArray(documents) && earlier.length) {
      if (!sameQuantities(linesOf(earlier[0]), documentQuantities(record.lines, index))) {
        throw new Error('Les quantités suivies diffèrent du document lié.');
      }
      return null;
    }
    const invoiced = new Map();
    const delivered = new Map();
    const order = [];
    const deliveryOrder = [];
    for (const doc of [...others, record]) {
      if (doc.type === 'invoice') addQuantities(invoiced, order, documentQuantities(doc.lines, index));
      if (doc.type === 'delivery') addQuantities(delivered, deliveryOrder, documentQuantities(doc.lines, index));
    }
    for (const productId of deliveryOrder) if (!invoiced.has(productId)) order.push(productId);
    const issued = absoluteByProduct(earlier.flatMap(linesOf));
    const currency = record.currency || 'TND';
    const lines = [];
    for (const productId of order) {
      const quantity = round(Math.max(invoiced.get(productId) || 0, delivered.get(productId) || 0) - (issued.get(productId) || 0));
      if (quantity <= 0) continue;
      lines.push({ productId, quantity: -quantity, cost: economics().applicable(index.get(productId), journal, currency) });
    }
    if (earlier.length && !lines.length) return null;
    assertAvailable(lines, index, journal);
    return {
      id: earlier.length ? `sale:${record.saleId}:${record.uuid}` : `sale:${record.saleId}`,
      kind: 'sale',
      saleId: record.saleId,
      documentId: record.id,
      documentUuid: record.uuid,
      reason: `Vente validée ${record.id}`,
      lines,
    };
  }

  // ---- manual movements --------------------------------------------------------------------------

  function movement(input, products, movements) {
    const { id, kind, productId, quantity, reason, cost } = isObject(input) ? input : {};
    const why = trimmed(reason);
    if (!why) throw new Error('Le motif est obligatoire.');
    const journal = movements || [];
    if (journal.some((existing) => isObject(existing) && existing.id === id)) return null;
    const index = productIndex(products);
    if (!managed(index.get(productId))) throw new Error('Choisissez un produit suivi en stock. Les services sont exclus.');
    if (!MANUAL_KINDS.includes(kind)) throw new Error('Mouvement invalide.');
    const value = number(quantity, 'Quantité', kind === 'inventory' || kind === 'initial' ? 0 : 0.001);
    const before = balance(productId, journal);
    let lineQuantity = value;
    if (kind === 'inventory') lineQuantity = round(value - before);
    if (kind === 'exit') lineQuantity = -value;
    const lines = [{ productId, quantity: lineQuantity, cost: isObject(cost) ? copy(cost) : economics().unknown() }];
    assertAvailable(lines, index, journal);
    const result = { id, kind, reason: why, lines };
    if (kind === 'inventory') {
      result.countedQuantity = value;
      result.previousQuantity = before;
    }
    return result;
  }

  // ---- reversal and credit-note return -------------------------------------------------------------

  // Reversing any exit of a sale takes back the whole sale at once, less what credit notes returned.
  function reverse(target, reason, movements, products) {
    if (!isObject(target)) throw new Error('Mouvement introuvable.');
    if (target.kind === 'reversal') throw new Error('Corrigez avec un nouveau mouvement motivé.');
    const why = trimmed(reason);
    if (!why) throw new Error('Le motif est obligatoire.');
    const journal = movements || [];
    const sale = target.kind === 'sale';
    const id = sale ? `return:${target.saleId}` : `reverse:${target.id}`;
    if (journal.some((existing) => isObject(existing) && existing.id === id)) throw new Error('Ce mouvement a déjà été annulé.');
    let lines;
    if (sale) {
      const returned = returnedBySale(target.saleId, journal);
      lines = [...mergedSaleLines(target.saleId, journal).values()].map((line) => ({
        productId: line.productId,
        quantity: round(-line.quantity - (returned.get(line.productId) || 0)),
        cost: line.cost,
      }));
    } else {
      lines = linesOf(target).map((line) => ({ productId: line.productId, quantity: round(-quantityOf(line)),
        cost: line.cost === undefined ? economics().unknown() : copy(line.cost) }));
    }
    lines = lines.filter((line) => line.quantity !== 0);
    if (!lines.length) throw new Error('Ces quantités ont déjà été retournées.');
    assertAvailable(lines, productIndex(products), journal);
    return {
      id,
      kind: 'reversal',
      reverses: target.id,
      saleId: target.saleId || '',
      documentId: target.documentId || '',
      reason: why,
      lines,
    };
  }

  function creditReturn(record, products, movements) {
    if (!isObject(record) || record.type !== 'credit' || record.status === 'draft' || record.creditMode === 'commercial'
      || record.stockLegacy === true) return null;
    const journal = movements || [];
    const done = new Set([`credit-return:${record.uuid}`, `return:${record.saleId}`]);
    if (journal.some((existing) => isObject(existing) && done.has(existing.id))) return null;
    const sold = mergedSaleLines(record.saleId, journal);
    if (!sold.size) return null;
    const returned = returnedBySale(record.saleId, journal);
    const lines = quantities(record.lines, products).map(({ productId, quantity }) => {
      const saleLine = sold.get(productId);
      const soldQuantity = saleLine ? Math.abs(saleLine.quantity) : 0;
      if (quantity + (returned.get(productId) || 0) > soldQuantity + OVER_RETURN_TOLERANCE) {
        throw new Error('La quantité retournée dépasse la sortie d’origine.');
      }
      return { productId, quantity, cost: saleLine ? copy(saleLine.cost) : economics().unknown('historical') };
    });
    return {
      id: `credit-return:${record.uuid}`,
      kind: 'credit-return',
      saleId: record.saleId,
      documentId: record.id,
      reason: record.creditReason ?? '',
      lines,
    };
  }

  // ---- schema 7 --------------------------------------------------------------------------------

  function storedNumber(value) {
    if (value === undefined || value === null || (typeof value === 'string' && value.trim() === '')) return null;
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }

  function migratedProduct(product) {
    if (!isObject(product)) return product;
    return economics().withMembers(product, {
      active: product.active !== false,
      trackStock: product.kind === 'Service' ? false : Boolean(product.trackStock),
      category: product.category || '',
      purchasePrice: storedNumber(product.purchasePrice),
      lowStockThreshold: storedNumber(product.lowStockThreshold) || 0,
    });
  }

  // A document without a sale takes its first ancestor's; the walk along sourceDocumentId is
  // remembered for every document it passes, so a long chain of conversions is walked once.
  function saleIdResolver(docs) {
    const byId = new Map();
    for (const doc of docs) if (isObject(doc) && !byId.has(doc.id)) byId.set(doc.id, doc);
    const resolved = new Map();
    return (start) => {
      const path = [];
      const visited = new Set();
      let doc = start;
      let result = null;
      let cycle = false;
      for (;;) {
        if (doc !== start && doc.saleId) { result = doc.saleId; break; }
        if (resolved.has(doc)) { result = resolved.get(doc); break; }
        visited.add(doc);
        path.push(doc);
        const parent = doc.sourceDocumentId ? byId.get(doc.sourceDocumentId) : undefined;
        if (!parent) break;
        if (visited.has(parent)) { cycle = true; break; }
        doc = parent;
      }
      if (result === null) result = `legacy:${doc.uuid || doc.id}`;
      // Inside a cycle the last document reached depends on where the walk began.
      if (cycle) return result;
      for (const passed of path) resolved.set(passed, result);
      return result;
    };
  }

  // The snapshot given is not changed: what differs is new, the rest is shared with it.
  function migrate(snapshot) {
    const data = { ...snapshot };
    const fromOlder = Number(data.schemaVersion) < 7;
    if (!Array.isArray(data.stockMovements)) data.stockMovements = [];
    if (!Array.isArray(data.syncConflicts)) data.syncConflicts = [];
    if (Array.isArray(data.products)) data.products = data.products.map(migratedProduct);
    if (Array.isArray(data.docs)) {
      const saleIdOf = saleIdResolver(data.docs);
      data.docs = data.docs.map((doc) => {
        if (!isObject(doc)) return doc;
        const stockLegacy = doc.stockLegacy !== undefined && doc.stockLegacy !== null ? doc.stockLegacy
          : fromOlder && doc.status !== 'draft';
        return economics().withMembers(doc, { saleId: doc.saleId || saleIdOf(doc), stockLegacy });
      });
    }
    data.schemaVersion = 7;
    return data;
  }

  root.OndrixStock = Object.freeze({
    round, number, managed, balance, balances, quantities, sameQuantities, issue, movement, reverse, creditReturn, migrate,
  });
})(globalThis);

/* ---- The journal in the page ---- */

function stockQuantity(product) {
  return OndrixStock.balance(product && product.uuid, stockMovements);
}

function stockMovementSequence(movement) {
  const n = movement && movement.stockSequence;
  return Number.isInteger(n) && n >= 1 ? n : null;
}

function stockMovementDevice(movement) {
  if (typeof movement.device_id === 'string' && movement.device_id !== '') return movement.device_id;
  return movement._sync && typeof movement._sync.deviceId === 'string' ? movement._sync.deviceId : '';
}

// The stamp tells later readers, on this device and on others, which movements this one saw.
// This device's sequence is counted under the same key that the record stamp writes as its
// device_id, so another device's clock of it always names this device.
function stockEvent(movement) {
  const basis = [];
  const stockClock = {};
  let highestOrder = 0;
  for (const existing of stockMovements) {
    if (!existing || typeof existing !== 'object') continue;
    const order = Number(existing.stockOrder);
    if (Number.isFinite(order) && order > highestOrder) highestOrder = order;
    const sequence = stockMovementSequence(existing);
    if (sequence === null) {
      basis.push(existing.id);
      continue;
    }
    const device = stockMovementDevice(existing);
    if (device && sequence > (stockClock[device] || 0)) stockClock[device] = sequence;
  }
  return withSyncMetadata({
    ...movement,
    basis,
    stockClock,
    stockSequence: (stockClock[stampDeviceKey()] || 0) + 1,
    stockOrder: highestOrder + 1,
    uuid: movement.id,
    createdAt: new Date().toISOString(),
    deviceLabel: state.device.label || '',
  });
}

// Movements are appended, never edited: the one way a produced movement joins the journal.
function appendStockMovement(movement) {
  if (!movement) return null;
  const stamped = stockEvent(movement);
  stockMovements.push(stamped);
  return stamped;
}
