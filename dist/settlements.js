/* Settlements: money is written once, in the append-only payment journal, and
   every figure of paid, balance and status is an allocation of that journal to
   the documents of each sale. The rule module has no page access, so node runs
   it unchanged; the page functions, panel and dialog below it apply the rules
   to the page's collections. */
(function (root) {
  'use strict';

  const EPSILON = 2 ** -52;
  const AUDIT_REASON = 'Reconstructed from payment evidence; original documents retained';
  const collator = new Intl.Collator('fr');

  /* ---- Values ---- */

  function round(value) {
    return Math.round((Number(value) + EPSILON) * 1000) / 1000;
  }

  function numberOr0(value) {
    const number = Number(value);
    return value !== null && value !== '' && Number.isFinite(number) ? number : 0;
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function valid(doc) {
    return Boolean(doc) && doc.status !== 'draft' && doc.status !== 'cancelled';
  }

  function currencyOf(record) {
    return text(record.currency) || 'TND';
  }

  function identity(record) {
    return text(record.uuid) || text(record.id);
  }

  function chronologicalKeys(record) {
    return [text(record.dateIso) || text(record.date), text(record.createdAt) || text(record.created_at), identity(record)];
  }

  function isDigit(code) {
    return code >= 48 && code <= 57;
  }

  // Locale-aware, with the collator asked only when needed: equal texts, and
  // texts that first differ by a digit after the same characters (dates,
  // times, numbered ids), order the same under the collation.
  function compareText(left, right) {
    if (left === right) return 0;
    const shorter = Math.min(left.length, right.length);
    let index = 0;
    while (index < shorter && left.charCodeAt(index) === right.charCodeAt(index)) index += 1;
    if (index < shorter && isDigit(left.charCodeAt(index)) && isDigit(right.charCodeAt(index))) {
      return left.charCodeAt(index) - right.charCodeAt(index);
    }
    return collator.compare(left, right);
  }

  function compareKeys(left, right) {
    for (let index = 0; index < left.length; index += 1) {
      const order = compareText(left[index], right[index]);
      if (order) return order;
    }
    return 0;
  }

  // Stable; each record's keys are read once, not once per comparison.
  function chronologicalEntries(records) {
    return records.map((record, index) => ({ record, index, keys: chronologicalKeys(record) }))
      .sort((a, b) => compareKeys(a.keys, b.keys) || a.index - b.index);
  }

  function chronological(records) {
    return chronologicalEntries(records).map((entry) => entry.record);
  }

  function deepCopy(value) {
    if (Array.isArray(value)) return value.map(deepCopy);
    if (value === null || typeof value !== 'object') return value;
    const copy = {};
    for (const key of Object.keys(value)) copy[key] = deepCopy(value[key]);
    return copy;
  }

  function listOf(value) {
    return Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];
  }

  /* ---- Sale families ---- */

  // Equal currency, then the client identity when both carry one, else the
  // client name when both carry one.
  function sameParty(a, b) {
    if (currencyOf(a) !== currencyOf(b)) return false;
    if (text(a.clientId) && text(b.clientId)) return a.clientId === b.clientId;
    if (text(a.client) && text(b.client)) return a.client === b.client;
    return true;
  }

  // The first earlier document of a sale that passes the same-party test, found
  // through the few first-seen positions that test can depend on rather than by
  // scanning every earlier document. Positions are Infinity until seen. Each
  // document is given as the links read it (linkReads).
  function saleIndex() {
    const sales = new Map();
    const saleKey = (reads) => reads.sale;
    const firstOf = (slot, key) => (slot.has(key) ? slot.get(key) : Infinity);
    const note = (slot, key, index) => {
      if (!slot.has(key)) slot.set(key, index);
    };
    return {
      earlier(doc) {
        const sale = sales.get(saleKey(doc));
        if (!sale) return Infinity;
        const clientId = text(doc.clientId);
        const client = text(doc.client);
        if (clientId) {
          // Documents without a client id pass on the name, or when either has no name.
          const unidentified = client ? Math.min(firstOf(sale.unidentifiedByName, client), sale.unidentifiedUnnamed) : sale.unidentified;
          return Math.min(firstOf(sale.byClientId, clientId), unidentified);
        }
        if (client) return Math.min(firstOf(sale.byName, client), sale.unnamed);
        return sale.first;
      },
      add(doc, index) {
        const key = saleKey(doc);
        if (!sales.has(key)) {
          sales.set(key, { first: index, byClientId: new Map(), byName: new Map(), unidentifiedByName: new Map(), unnamed: Infinity, unidentified: Infinity, unidentifiedUnnamed: Infinity });
        }
        const sale = sales.get(key);
        const clientId = text(doc.clientId);
        const client = text(doc.client);
        if (client) note(sale.byName, client, index);
        else sale.unnamed = Math.min(sale.unnamed, index);
        if (clientId) {
          note(sale.byClientId, clientId, index);
          return;
        }
        sale.unidentified = Math.min(sale.unidentified, index);
        if (client) note(sale.unidentifiedByName, client, index);
        else sale.unidentifiedUnnamed = Math.min(sale.unidentifiedUnnamed, index);
      },
    };
  }

  function unionFind(size) {
    const parent = Array.from({ length: size }, (_, index) => index);
    function find(index) {
      let top = index;
      while (parent[top] !== top) top = parent[top];
      while (parent[index] !== top) {
        const next = parent[index];
        parent[index] = top;
        index = next;
      }
      return top;
    }
    // The smaller position stays the root, so a family is named by its first document.
    function join(a, b) {
      const left = find(a);
      const right = find(b);
      if (left < right) parent[right] = left;
      else if (right < left) parent[left] = right;
    }
    return { find, join };
  }

  const LINKS = ['sourceDocumentId', 'linkedDocumentId', 'creditOf'];

  function saleKeyOf(record) {
    return `${text(record.saleId)}\u0000${currencyOf(record)}`;
  }

  function takeFrom(map, key, value) {
    const values = map.get(key);
    if (!values) return;
    const at = values.indexOf(value);
    if (at >= 0) values.splice(at, 1);
    if (!values.length) map.delete(key);
  }

  // What the links read of a document, kept so that a later change of it
  // takes out exactly what it put in; its party as sameParty reads it.
  function linkReads(doc) {
    const creditOf = text(doc.creditOf);
    return {
      id: text(doc.id),
      uuid: text(doc.uuid),
      source: text(doc.sourceDocumentId),
      linked: text(doc.linkedDocumentId),
      creditOf,
      credit: doc.type === 'credit' && valid(doc) && creditOf !== '',
      sale: text(doc.saleId) ? saleKeyOf(doc) : '',
      currency: currencyOf(doc),
      clientId: text(doc.clientId),
      client: text(doc.client),
    };
  }

  // `docs` is in list order: a document goes in after those placed before it.
  function insertInOrder(docs, doc, order) {
    const label = order.get(doc);
    let low = 0;
    let high = docs.length;
    if (!high || order.get(docs[high - 1]) < label) {
      docs.push(doc);
      return;
    }
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (order.get(docs[middle]) < label) low = middle + 1;
      else high = middle;
    }
    docs.splice(low, 0, doc);
  }

  function removeFrom(docs, doc) {
    const at = docs.indexOf(doc);
    if (at >= 0) docs.splice(at, 1);
  }

  // Of the documents holding an identifier as id or uuid, the later one in
  // the list is its holder (`byId`); the others are kept beside it only
  // while there are others (`shared`).
  function hold(kept, name, doc) {
    if (!name) return;
    const holder = kept.byId.get(name);
    if (!holder) {
      kept.byId.set(name, doc);
      return;
    }
    if (!kept.shared.has(name)) kept.shared.set(name, new Set([holder]));
    kept.shared.get(name).add(doc);
    if (kept.order.get(doc) > kept.order.get(holder)) kept.byId.set(name, doc);
  }

  function unhold(kept, name, doc) {
    if (!name) return;
    const holders = kept.shared.get(name);
    if (!holders) {
      if (kept.byId.get(name) === doc) kept.byId.delete(name);
      return;
    }
    holders.delete(doc);
    let holder;
    for (const other of holders) if (!holder || kept.order.get(other) > kept.order.get(holder)) holder = other;
    kept.byId.set(name, holder);
    if (holders.size === 1) kept.shared.delete(name);
  }

  function holdersOf(kept, name) {
    return kept.shared.get(name) || (kept.byId.has(name) ? [kept.byId.get(name)] : []);
  }

  // What the graph keeps of a document: its identifiers, the documents that
  // name it by source or linked document (`namedBy`) or by creditOf
  // (`creditNamers`), the credit notes on it, in list order (`credits`), and
  // its sale, the sale's documents in list order.
  function enter(kept, doc) {
    const reads = linkReads(doc);
    kept.reads.set(doc, reads);
    hold(kept, reads.id, doc);
    if (reads.uuid !== reads.id) hold(kept, reads.uuid, doc);
    if (reads.source) addTo(kept.namedBy, reads.source, doc);
    if (reads.linked && reads.linked !== reads.source) addTo(kept.namedBy, reads.linked, doc);
    if (reads.creditOf) addTo(kept.creditNamers, reads.creditOf, doc);
    if (reads.credit) {
      if (!kept.credits.has(reads.creditOf)) kept.credits.set(reads.creditOf, []);
      insertInOrder(kept.credits.get(reads.creditOf), doc, kept.order);
    }
    if (reads.sale) {
      if (!kept.sales.has(reads.sale)) kept.sales.set(reads.sale, { docs: [], byClient: null });
      const sale = kept.sales.get(reads.sale);
      insertInOrder(sale.docs, doc, kept.order);
      sale.byClient = null;
    }
    return reads;
  }

  function leave(kept, doc, reads) {
    unhold(kept, reads.id, doc);
    if (reads.uuid !== reads.id) unhold(kept, reads.uuid, doc);
    if (reads.source) takeFrom(kept.namedBy, reads.source, doc);
    if (reads.linked && reads.linked !== reads.source) takeFrom(kept.namedBy, reads.linked, doc);
    if (reads.creditOf) takeFrom(kept.creditNamers, reads.creditOf, doc);
    if (reads.credit) takeFrom(kept.credits, reads.creditOf, doc);
    if (reads.sale) {
      const sale = kept.sales.get(reads.sale);
      removeFrom(sale.docs, doc);
      sale.byClient = null;
      if (!sale.docs.length) kept.sales.delete(reads.sale);
    }
    for (const map of [kept.reads, kept.order, kept.head]) map.delete(doc);
  }

  // The documents a document's links join it to, from what it read.
  function linkTargets(kept, reads) {
    const targets = [];
    const join = (name) => {
      const target = name ? kept.byId.get(name) : undefined;
      if (target && sameParty(reads, kept.reads.get(target))) targets.push(target);
    };
    join(reads.source);
    join(reads.linked);
    join(reads.creditOf);
    return targets;
  }

  // The links of a list of documents. A family is named by its first
  // document in the list (its head), so a document added before it or after
  // renames no other family. `kept` is what a later change of a few
  // documents brings up to date (relink) rather than making again: each
  // document's place (`order`: its index, then a label between its
  // neighbours'), what it read and its head. The same document twice in the
  // list makes the graph whole each time, its families named by position.
  function graph(input) {
    const list = listOf(input);
    const kept = {
      order: new Map(), reads: new Map(), byId: new Map(), shared: new Map(), namedBy: new Map(), creditNamers: new Map(),
      credits: new Map(), sales: new Map(), head: new Map(), keepable: true,
    };
    list.forEach((doc, index) => kept.order.set(doc, index));
    kept.keepable = kept.order.size === list.length;
    for (const doc of list) enter(kept, doc);
    const families = unionFind(list.length);
    const sales = saleIndex();
    list.forEach((doc, index) => {
      const reads = kept.reads.get(doc);
      for (const target of linkTargets(kept, reads)) families.join(index, kept.order.get(target));
      if (reads.sale) {
        const earlier = sales.earlier(reads);
        if (earlier !== Infinity) families.join(index, earlier);
        sales.add(reads, index);
      }
    });
    const headAt = kept.keepable ? (root) => list[root] : (root) => `family:${root}`;
    for (const doc of list) kept.head.set(doc, headAt(families.find(kept.order.get(doc))));
    return linksOver(kept);
  }

  // The first document of a sale in a payment's currency, of its client
  // when it names one.
  function firstOfSale(kept, payment) {
    const sale = kept.sales.get(saleKeyOf(payment));
    if (!sale) return undefined;
    const clientId = text(payment.clientId);
    if (!clientId) return sale.docs[0];
    if (!sale.byClient) {
      sale.byClient = new Map();
      for (const doc of sale.docs) {
        const own = kept.reads.get(doc).clientId;
        if (own && !sale.byClient.has(own)) sale.byClient.set(own, doc);
      }
    }
    return sale.byClient.get(clientId);
  }

  function creditsFrom(credits) {
    return (invoice) => {
      const notes = new Set([...(credits.get(text(invoice.id)) || []), ...(credits.get(text(invoice.uuid)) || [])]);
      let sum = 0;
      for (const note of notes) sum += numberOr0(note.total);
      return round(sum);
    };
  }

  function linksOver(kept) {
    const { byId, head } = kept;

    function key(doc) {
      if (head.has(doc)) return head.get(doc);
      const stored = byId.get(text(doc && doc.uuid)) || byId.get(text(doc && doc.id));
      return stored ? head.get(stored) : `document:${identity(doc || {})}`;
    }

    function paymentDocument(payment) {
      return (text(payment.documentUuid) && byId.get(text(payment.documentUuid)))
        || (text(payment.documentId) && byId.get(text(payment.documentId))) || null;
    }

    function paymentKey(payment) {
      const doc = paymentDocument(payment);
      if (doc) return key(doc);
      const first = text(payment.saleId) ? firstOfSale(kept, payment) : undefined;
      return first ? head.get(first) : `payment:${text(payment.id)}`;
    }

    return { byId, key, paymentKey, paymentDocument, creditsOf: creditsFrom(kept.credits), kept };
  }

  // The documents of one document's family, in list order, as graph(input)
  // would group them, from a graph of only the documents the family can reach:
  // those of its sales, those its links name and those that name it, and so on
  // until no document joins. Each of these has every document its own links,
  // sale and identifiers could join it to, so the graph of them alone joins
  // exactly what the whole graph does.
  function family(input, doc) {
    const list = listOf(input);
    const reached = new Set([doc]);
    const ids = new Set();
    const named = new Set();
    const sales = new Set();
    const take = (member) => {
      for (const value of [member.id, member.uuid]) if (text(value)) ids.add(text(value));
      for (const link of LINKS) if (text(member[link])) named.add(text(member[link]));
      if (text(member.saleId)) sales.add(text(member.saleId));
    };
    const joins = (candidate) => named.has(text(candidate.id)) || named.has(text(candidate.uuid))
      || (text(candidate.saleId) !== '' && sales.has(text(candidate.saleId)))
      || LINKS.some((link) => ids.has(text(candidate[link])));
    take(doc);
    let grown = true;
    while (grown) {
      grown = false;
      for (const candidate of list) {
        if (reached.has(candidate) || !joins(candidate)) continue;
        reached.add(candidate);
        take(candidate);
        grown = true;
      }
    }
    const near = list.filter((candidate) => reached.has(candidate));
    const links = graph(near);
    const own = links.key(doc);
    return near.filter((candidate) => links.key(candidate) === own);
  }

  /* ---- The journal ---- */

  function receiptPayment(receipt) {
    const id = text(receipt.paymentId) || `receipt:${identity(receipt)}`;
    const given = receipt.paymentAmount;
    const amount = round(given === undefined || given === null || given === '' ? receipt.total : given);
    const payment = {
      id,
      uuid: id,
      documentId: text(receipt.linkedDocumentId) || text(receipt.sourceDocumentId) || text(receipt.id),
      documentUuid: '',
      saleId: text(receipt.saleId),
      clientId: text(receipt.clientId),
      client: text(receipt.client),
      currency: currencyOf(receipt),
      amount,
    };
    const withheld = round(numberOr0(receipt.paymentWithheld));
    if (withheld !== 0) {
      payment.withheldAmount = withheld;
      payment.withholdingReference = text(receipt.withholdingReference);
    }
    return Object.assign(payment, {
      dateIso: text(receipt.dateIso),
      method: text(receipt.paymentMethod),
      reference: text(receipt.paymentReference),
      createdAt: text(receipt.createdAt),
      origin: 'receipt',
      receiptId: text(receipt.id),
    });
  }

  function isJournalEntry(payment) {
    return Boolean(payment) && text(payment.id) !== '' && typeof payment.amount === 'number'
      && Number.isFinite(payment.amount) && payment.amount > 0;
  }

  function receiptEntry(doc) {
    if (doc.type !== 'receipt' || !valid(doc)) return null;
    const payment = receiptPayment(doc);
    return payment.amount > 0 ? payment : null;
  }

  function addTo(map, key, value) {
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(value);
  }

  // The journal in sort order and what keeps it across changes: each entry's
  // sort keys and family by id (`placed`), how many journal payments carry
  // each id (`counts`: the last of them is the entry, at the first one's
  // place), the receipts that make each id, in list order (`receipts`: the
  // first makes the entry when no payment carries the id), the id each
  // receipt makes (`receiptIds`), and, once a change of documents first
  // asks (namedEntries), the entries that name each document identifier
  // (`byDocument`) and each sale (`bySale`), whose family such a change may
  // move.
  function keptJournal(list, payments) {
    const journal = [];
    const place = new Map();
    const counts = new Map();
    const receipts = new Map();
    const receiptIds = new Map();
    for (const payment of listOf(payments)) {
      if (!isJournalEntry(payment)) continue;
      const id = text(payment.id);
      counts.set(id, (counts.get(id) || 0) + 1);
      if (place.has(id)) journal[place.get(id)] = payment;
      else {
        place.set(id, journal.length);
        journal.push(payment);
      }
    }
    for (const doc of list) {
      const payment = receiptEntry(doc);
      if (!payment) continue;
      addTo(receipts, payment.id, doc);
      receiptIds.set(doc, payment.id);
      if (place.has(payment.id)) continue;
      place.set(payment.id, journal.length);
      journal.push(payment);
    }
    const sorted = chronologicalEntries(journal);
    const index = { placed: new Map(), counts, receipts, receiptIds, byDocument: null, bySale: null };
    for (const { record, keys } of sorted) placeEntry(index, { entry: record, keys, family: '' });
    return { journal: sorted.map((entry) => entry.record), index };
  }

  // What an entry names is kept with its place: the payment may be changed
  // in place before it leaves.
  function placeEntry(index, placement) {
    const { entry } = placement;
    placement.documentId = text(entry.documentId);
    placement.documentUuid = text(entry.documentUuid);
    placement.sale = text(entry.saleId) ? saleKeyOf(entry) : '';
    if (index.byDocument) nameEntry(index, placement, addTo);
    index.placed.set(text(entry.id), placement);
  }

  function unplaceEntry(index, id) {
    const placement = index.placed.get(id);
    if (index.byDocument) nameEntry(index, placement, takeFrom);
    index.placed.delete(id);
    return placement;
  }

  function nameEntry(index, placement, change) {
    const { documentId, documentUuid, sale, entry } = placement;
    if (documentId) change(index.byDocument, documentId, entry);
    if (documentUuid && documentUuid !== documentId) change(index.byDocument, documentUuid, entry);
    if (sale) change(index.bySale, sale, entry);
  }

  // What the entries name, made when first asked and kept by every entry
  // placed or taken out since.
  function namedEntries(index) {
    if (!index.byDocument) {
      index.byDocument = new Map();
      index.bySale = new Map();
      for (const placement of index.placed.values()) nameEntry(index, placement, addTo);
    }
    return index;
  }

  function events(docs, payments) {
    return keptJournal(listOf(docs), payments).journal;
  }

  /* ---- Allocation ---- */

  const PRIORITY = { invoice: 0, delivery: 1 };

  // Every document a bill comes from, through its source and linked documents.
  function ancestry(doc, byId) {
    const seen = new Set([doc]);
    const pending = [doc];
    while (pending.length) {
      const current = pending.pop();
      for (const link of ['sourceDocumentId', 'linkedDocumentId']) {
        const next = text(current[link]) ? byId.get(text(current[link])) : undefined;
        if (next && !seen.has(next)) {
          seen.add(next);
          pending.push(next);
        }
      }
    }
    return seen;
  }

  // Lists of bills (in their order) per payment document, each walked from a
  // cursor: balances only go down, so a bill the cursor passed stays settled and
  // no fund looks at it again.
  function explicitLists(bills, reach) {
    const byKey = new Map();
    bills.forEach((bill, order) => {
      for (const key of reach(bill)) {
        if (!byKey.has(key)) byKey.set(key, []);
        const list = byKey.get(key);
        if (list[list.length - 1] !== order) list.push(order);
      }
    });
    return byKey;
  }

  function cursorList(orders) {
    return { orders, next: 0 };
  }

  function fill(cursor, bills, fund, allocate) {
    let index = cursor.next;
    while (index < cursor.orders.length && fund.left > 0) {
      const bill = bills[cursor.orders[index]];
      allocate(bill, fund);
      if (bill.balance > 0) break;
      index += 1;
    }
    while (cursor.next < cursor.orders.length && bills[cursor.orders[cursor.next]].balance <= 0) cursor.next += 1;
  }

  function mergedOrders(lists) {
    const present = lists.filter(Boolean);
    if (present.length === 1) return present[0];
    return Array.from(new Set(present.flat())).sort((a, b) => a - b);
  }

  function allocateToBill(bill, fund) {
    const amount = Math.min(bill.balance, fund.left);
    if (!(amount > 0)) return;
    const retained = Math.min(fund.withheldLeft, amount);
    if (retained > 0) {
      bill.withheld = round(bill.withheld + retained);
      fund.withheldLeft = round(fund.withheldLeft - retained);
    }
    bill.allocations.push({ paymentId: fund.payment.id, amount });
    bill.paid = round(bill.paid + amount);
    bill.balance = round(bill.balance - amount);
    fund.left = round(fund.left - amount);
  }

  function allocateToDelivery(note, fund) {
    const paid = Math.min(note.balance, fund.left);
    if (!(paid > 0)) return;
    note.paid = round(note.paid + paid);
    note.balance = round(note.balance - paid);
    fund.left = round(fund.left - paid);
  }

  function ownKeys(doc) {
    const keys = [];
    if (text(doc.id)) keys.push(`id:${doc.id}`);
    if (text(doc.uuid)) keys.push(`uuid:${doc.uuid}`);
    return keys;
  }

  function paymentKeys(payment) {
    return [text(payment.documentId) && `id:${payment.documentId}`, text(payment.documentUuid) && `uuid:${payment.documentUuid}`]
      .filter(Boolean);
  }

  function fundsOf(family, links, withWithheld) {
    const funds = family.payments.map((payment) => {
      const withheld = round(numberOr0(payment.withheldAmount));
      const doc = links.paymentDocument(payment);
      return {
        payment,
        doc,
        priority: doc && Object.prototype.hasOwnProperty.call(PRIORITY, doc.type) ? PRIORITY[doc.type] : 2,
        left: round(numberOr0(payment.amount) + withheld),
        withheldLeft: withWithheld ? withheld : 0,
      };
    });
    return funds.sort((a, b) => a.priority - b.priority);
  }

  function runPasses(bills, funds, explicitFor, allocate) {
    const explicit = new Map();
    for (const fund of funds) {
      const key = explicitFor.key(fund);
      if (!explicit.has(key)) explicit.set(key, cursorList(explicitFor.orders(fund)));
      fill(explicit.get(key), bills, fund, allocate);
    }
    const remaining = cursorList(bills.map((_, order) => order));
    for (const fund of funds) fill(remaining, bills, fund, allocate);
  }

  function settleInvoices(family, links, creditsOf, invoices) {
    const bills = chronological(family.docs.filter((doc) => doc.type === 'invoice' && valid(doc))).map((doc) => {
      const total = round(numberOr0(doc.total));
      const credits = creditsOf(doc);
      return { doc, total, credits, paid: 0, balance: Math.max(0, round(total - credits)), withheld: 0, allocations: [] };
    });
    if (!bills.length) return;
    const lists = explicitLists(bills, (bill) => Array.from(ancestry(bill.doc, links.byId)).flatMap(ownKeys));
    runPasses(bills, fundsOf(family, links, true), {
      key: (fund) => paymentKeys(fund.payment).join('\u0000'),
      orders: (fund) => mergedOrders(paymentKeys(fund.payment).map((key) => lists.get(key))) || [],
    }, allocateToBill);
    for (const bill of bills) {
      const entry = { total: bill.total, credits: bill.credits, paid: bill.paid, balance: bill.balance };
      if (bill.withheld !== 0) entry.withheld = bill.withheld;
      entry.allocations = bill.allocations;
      invoices.push([text(bill.doc.id), entry]);
    }
  }

  function settleDeliveries(family, links, deliveries) {
    const notes = chronological(family.docs.filter((doc) => doc.type === 'delivery' && valid(doc))).map((doc) => {
      const total = numberOr0(doc.total);
      return { doc, total, paid: 0, balance: Math.max(0, total) };
    });
    if (!notes.length) return;
    const lists = explicitLists(notes, (note) => Array.from(ancestry(note.doc, links.byId)).flatMap(ownKeys));
    const orderOf = new Map(notes.map((note, order) => [note.doc, order]));
    // Besides the notes made from the payment's document, the notes that
    // document was made from.
    function orders(fund) {
      const made = paymentKeys(fund.payment).map((key) => lists.get(key));
      const sources = fund.doc ? Array.from(ancestry(fund.doc, links.byId)).map((doc) => orderOf.get(doc))
        .filter((order) => order !== undefined).sort((a, b) => a - b) : [];
      return mergedOrders([...made, sources.length ? sources : null]) || [];
    }
    runPasses(notes, fundsOf(family, links, false), {
      key: (fund) => `${paymentKeys(fund.payment).join('\u0000')}\u0001${fund.doc ? identity(fund.doc) : ''}`,
      orders,
    }, allocateToDelivery);
    for (const note of notes) deliveries.push([text(note.doc.id), { total: note.total, paid: note.paid, balance: note.balance }]);
  }

  // A family's own figures, by document id, kept on the family so a later
  // projection can take them as they are while nothing they read changed.
  function settle(family, links, creditsOf) {
    family.invoices = [];
    family.deliveries = [];
    settleInvoices(family, links, creditsOf, family.invoices);
    settleDeliveries(family, links, family.deliveries);
    return family;
  }

  // In family order, as one map filled family by family: of two documents
  // sharing an id, the later family's figures stand.
  function figuresOf(groups) {
    const invoices = new Map();
    const deliveries = new Map();
    for (const family of groups.values()) {
      for (const [id, entry] of family.invoices) invoices.set(id, entry);
      for (const [id, entry] of family.deliveries) deliveries.set(id, entry);
    }
    return { invoices, deliveries };
  }

  // Each journal entry's family is kept with its place, so a later change
  // of the entry finds the family it leaves.
  function groupsOf(list, kept, links) {
    const groups = new Map();
    const familyOf = (key) => {
      if (!groups.has(key)) groups.set(key, { docs: [], payments: [] });
      return groups.get(key);
    };
    for (const doc of list) familyOf(links.key(doc)).docs.push(doc);
    for (const payment of kept.journal) {
      const key = links.paymentKey(payment);
      kept.index.placed.get(text(payment.id)).family = key;
      familyOf(key).payments.push(payment);
    }
    return groups;
  }

  function project(docs, payments) {
    const list = listOf(docs);
    const links = graph(list);
    const kept = keptJournal(list, payments);
    const groups = groupsOf(list, kept, links);
    for (const family of groups.values()) settle(family, links, links.creditsOf);
    return { journal: kept.journal, links, groups, ...figuresOf(groups), creditsOf: links.creditsOf, index: kept.index };
  }

  /* ---- A projection kept across changes ---- */

  // Receipt payments are made afresh by every journal: one equals another
  // member for member.
  function samePayment(a, b) {
    if (a === b) return true;
    if (!a || !b || a.origin !== 'receipt' || b.origin !== 'receipt') return false;
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
  }

  function sameList(a, b, same) {
    return a.length === b.length && a.every((item, index) => same(item, b[index]));
  }

  // The identifiers a change can reach a family through, besides its own
  // records: those a touched document had or has (`names`), its credit notes'
  // invoices among them, and those of every document whose source or linked
  // document is one of them (`namedBy`), and so on, since a bill's ancestry
  // walks those links through documents of other families too.
  function reachedNames(namedBy, names) {
    const reached = new Set(names);
    const pending = [...reached];
    while (pending.length) {
      for (const doc of namedBy.get(pending.pop()) || []) {
        for (const value of [text(doc.id), text(doc.uuid)]) {
          if (value && !reached.has(value)) {
            reached.add(value);
            pending.push(value);
          }
        }
      }
    }
    return reached;
  }

  // The family of `previous` that held this family's first record.
  function familyBefore(family, previous) {
    return previous.groups.get(family.docs.length ? previous.links.key(family.docs[0]) : previous.links.paymentKey(family.payments[0]));
  }

  // Whether a family's figures may differ from those its records had in
  // `previous`: the same documents and journal entries in the same order,
  // none of them touched, and nothing it reads by identifier renamed.
  function unsettled(family, previous, touched, names) {
    const before = familyBefore(family, previous);
    if (!before || !before.invoices || !sameList(family.docs, before.docs, Object.is)
      || !sameList(family.payments, before.payments, samePayment)) return true;
    const named = (value) => text(value) !== '' && names.has(text(value));
    return family.docs.some((doc) => touched.docs.has(doc) || named(doc.id) || named(doc.uuid)
      || named(doc.sourceDocumentId) || named(doc.linkedDocumentId))
      || family.payments.some((payment) => touched.payments.has(payment) || named(payment.documentId) || named(payment.documentUuid));
  }

  // Up to this many records changed, each is taken out of its list and put
  // back by itself; more, as a load or a restore brings, and the list is
  // made again whole, which costs less than that many splices.
  const FEW = 64;

  // Where an entry with these keys goes in `entries`, a list in journal
  // order, or -1 when one there has the same keys: between those the order
  // is their places in the lists, which only a whole journal knows.
  function placeFor(entries, keys, keysOf) {
    let low = 0;
    let high = entries.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (compareKeys(keysOf(entries[middle]), keys) <= 0) low = middle + 1;
      else high = middle;
    }
    return low > 0 && compareKeys(keysOf(entries[low - 1]), keys) === 0 ? -1 : low;
  }

  // Where a placed entry stands in `entries`, the journal in its order, by
  // the sort's keys: the first with keys not below its own, then on among
  // those with equal keys. An entry renamed in place is no longer found under
  // its id, so the journal is searched from end to end instead.
  function entryIndex(entries, placement, placed) {
    const keysOf = (entry) => {
      const at = placed.get(text(entry.id));
      return at && at.entry === entry ? at.keys : null;
    };
    let low = 0;
    let high = entries.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      const keys = keysOf(entries[middle]);
      if (!keys) return entries.indexOf(placement.entry);
      if (compareKeys(keys, placement.keys) < 0) low = middle + 1;
      else high = middle;
    }
    for (let at = low; at < entries.length; at += 1) {
      if (entries[at] === placement.entry) return at;
      const keys = keysOf(entries[at]);
      if (!keys || compareKeys(keys, placement.keys) !== 0) break;
    }
    return entries.indexOf(placement.entry);
  }

  // Whether each of `records` is in `list`: a scan per record for a few, a
  // set of the list for many.
  function membership(list, records) {
    if (records.size <= FEW) return (record) => list.includes(record);
    const members = new Set(list);
    return (record) => members.has(record);
  }

  // The receipts of each id a touched receipt made or makes, before and
  // after the change; the kept index is brought up to date with them.
  function rereceipt(index, list, docs) {
    const present = membership(list, docs);
    const { receipts, receiptIds } = index;
    const after = new Map();
    const before = new Map();
    const note = (id) => {
      if (!after.has(id)) {
        before.set(id, receipts.get(id) || []);
        after.set(id, (receipts.get(id) || []).filter((doc) => !docs.has(doc)));
      }
    };
    for (const doc of docs) {
      const made = present(doc) ? receiptEntry(doc) : null;
      if (receiptIds.has(doc)) note(receiptIds.get(doc));
      receiptIds.delete(doc);
      if (!made) continue;
      note(made.id);
      after.get(made.id).push(doc);
      receiptIds.set(doc, made.id);
    }
    for (const [id, made] of after) {
      if (made.length) receipts.set(id, made);
      else receipts.delete(id);
    }
    return { before, after };
  }

  // The journal after a change, from the kept one: each id a touched
  // payment or receipt had or has is worked out again by the rule
  // keptJournal follows, its old entry taken out and the new one put in at
  // its place by the sort's keys. Null where that rule needs the records'
  // places in their lists (two journal payments or two receipts of one id,
  // equal keys), or where a touched payment is still an entry under an id
  // nobody named.
  function rejournal(previous, index, list, payments, touched) {
    const { placed, counts } = index;
    const changed = touched.payments;
    const arrivals = new Map();
    const present = membership(Array.isArray(payments) ? payments : [], changed);
    for (const payment of changed) if (present(payment) && isJournalEntry(payment)) addTo(arrivals, text(payment.id), payment);
    const receipts = rereceipt(index, list, touched.docs);
    const ids = new Set([...(touched.paymentIds || [])].map(text).concat([...arrivals.keys()], [...receipts.after.keys()]));
    if (ids.size > FEW) return null;
    const journal = previous.journal.slice();
    const left = [];
    const coming = [];
    for (const id of ids) {
      const before = placed.get(id);
      const count = counts.get(id) || 0;
      const arriving = arrivals.get(id) || [];
      const gone = count === 1 && changed.has(before.entry) ? 1 : 0;
      const after = count - gone + arriving.length;
      const receiptBefore = receipts.before.get(id) || index.receipts.get(id) || [];
      const receiptAfter = receipts.after.get(id) || index.receipts.get(id) || [];
      if (count > 1 || after > 1 || receiptBefore.length > 1 || receiptAfter.length > 1) return null;
      const unchanged = after ? !gone && !arriving.length
        : !count && receiptBefore[0] === receiptAfter[0] && !touched.docs.has(receiptAfter[0]);
      if (after) counts.set(id, after);
      else counts.delete(id);
      if (unchanged) continue;
      if (before) {
        journal.splice(entryIndex(journal, before, placed), 1);
        left.push(unplaceEntry(index, id));
      }
      const entry = after ? arriving[0] : receiptAfter.length ? receiptPayment(receiptAfter[0]) : null;
      if (entry) coming.push(entry);
    }
    if ([...changed].some(membership(journal, changed))) return null;
    const keysOf = (entry) => placed.get(text(entry.id)).keys;
    const entered = [];
    for (const entry of coming) {
      const keys = chronologicalKeys(entry);
      const at = placeFor(journal, keys, keysOf);
      if (at < 0) return null;
      journal.splice(at, 0, entry);
      const placement = { entry, keys, family: '' };
      placeEntry(index, placement);
      entered.push(placement);
    }
    return { journal, left, entered, keysOf };
  }

  // A label for each touched document still in the list, between those of
  // its neighbours there, so that labels keep the list's order without
  // counting places: every other document kept its own and its order
  // (those that moved are touched). Null when a neighbour has no label, a
  // touched document is in the list twice, or no label fits between two.
  function labelsFor(kept, list, docs) {
    const places = [];
    for (const doc of docs) {
      const at = list.indexOf(doc);
      if (at < 0) continue;
      if (list.lastIndexOf(doc) !== at) return null;
      places.push(at);
    }
    places.sort((a, b) => a - b);
    const labels = new Map();
    const labelOf = (doc) => (docs.has(doc) ? labels.get(doc) : kept.order.get(doc));
    for (const at of places) {
      let next = at + 1;
      while (next < list.length && docs.has(list[next])) next += 1;
      const left = at > 0 ? labelOf(list[at - 1]) : -Infinity;
      const right = next < list.length ? labelOf(list[next]) : Infinity;
      if (left === undefined || right === undefined) return null;
      let label = (left + right) / 2;
      if (left === -Infinity) label = right === Infinity ? 0 : right - 1;
      else if (right === Infinity) label = left + 1;
      if (!(left < label && label < right)) return null;
      labels.set(list[at], label);
    }
    return labels;
  }

  // Brings `links` up to date for the touched documents (`docs`: added,
  // removed, moved or changed in place), the families before the change
  // being `groups`, and answers which families went (`dissolved`, by their
  // old heads), which came (`created`: head to documents in list order), the
  // identifiers whose holder may have changed (`names`) and the sales whose
  // documents changed (`sales`). Every family a changed link or sale can
  // reach is made again from its documents' links, as the whole graph joins
  // them; the others keep their documents and head. Null, with `links` left
  // as they were, where labels cannot be placed or more than a few
  // documents changed.
  function relink(links, groups, list, docs) {
    const { kept } = links;
    if (!kept.keepable || docs.size > FEW) return null;
    const labels = labelsFor(kept, list, docs);
    if (!labels) return null;
    const dissolved = new Set();
    const names = new Set();
    const sales = new Set();
    const note = (reads) => {
      for (const name of [reads.id, reads.uuid, reads.creditOf]) if (name) names.add(name);
      if (reads.sale) sales.add(reads.sale);
    };
    for (const doc of docs) {
      const reads = kept.reads.get(doc);
      if (!reads) continue;
      dissolved.add(kept.head.get(doc));
      leave(kept, doc, reads);
      note(reads);
    }
    for (const [doc, label] of labels) {
      kept.order.set(doc, label);
      note(enter(kept, doc));
    }
    // Documents whose links or sale may now join them otherwise.
    const rejoined = new Set();
    for (const name of names) {
      for (const named of [kept.namedBy, kept.creditNamers]) for (const doc of named.get(name) || []) rejoined.add(doc);
    }
    for (const key of sales) for (const doc of (kept.sales.get(key) || { docs: [] }).docs) rejoined.add(doc);
    for (const doc of rejoined) if (kept.head.has(doc)) dissolved.add(kept.head.get(doc));
    const created = regather(kept, groups, labels, dissolved);
    return { dissolved, created, names, sales };
  }

  // The document each document of a sale is joined to, as the whole graph
  // joins them, worked out once per sale asked about.
  function saleJoins(kept) {
    const joins = new Map();
    return (reads) => {
      if (!joins.has(reads.sale)) {
        const joined = new Map();
        const index = saleIndex();
        const { docs } = kept.sales.get(reads.sale);
        docs.forEach((doc, at) => {
          const own = kept.reads.get(doc);
          const earlier = index.earlier(own);
          if (earlier !== Infinity) joined.set(doc, docs[earlier]);
          index.add(own, at);
        });
        joins.set(reads.sale, joined);
      }
      return joins.get(reads.sale);
    };
  }

  // The families of the documents of `dissolved` and of the touched ones,
  // joined afresh by their links; a family one of them now links to joins
  // whole (its own links are as they were), its head added to `dissolved`.
  function regather(kept, groups, labels, dissolved) {
    const parent = new Map();
    const pending = [];
    const take = (doc) => {
      if (parent.has(doc)) return;
      parent.set(doc, doc);
      pending.push(doc);
    };
    const absorb = (head) => {
      dissolved.add(head);
      for (const doc of groups.get(head).docs) if (kept.reads.has(doc)) take(doc);
    };
    const find = (doc) => {
      let top = doc;
      while (parent.get(top) !== top) top = parent.get(top);
      while (parent.get(doc) !== top) {
        const next = parent.get(doc);
        parent.set(doc, top);
        doc = next;
      }
      return top;
    };
    for (const head of [...dissolved]) absorb(head);
    for (const doc of labels.keys()) take(doc);
    const joinsOf = saleJoins(kept);
    while (pending.length) {
      const doc = pending.pop();
      const reads = kept.reads.get(doc);
      const targets = linkTargets(kept, reads);
      if (reads.sale && joinsOf(reads).has(doc)) targets.push(joinsOf(reads).get(doc));
      for (const target of targets) {
        if (!parent.has(target)) absorb(kept.head.get(target));
        const left = find(doc);
        const right = find(target);
        if (left !== right) parent.set(right, left);
      }
    }
    const families = new Map();
    for (const doc of parent.keys()) addTo(families, find(doc), doc);
    const created = new Map();
    for (const members of families.values()) {
      members.sort((a, b) => kept.order.get(a) - kept.order.get(b));
      for (const doc of members) kept.head.set(doc, members[0]);
      created.set(members[0], members);
    }
    return created;
  }

  // `entries` in journal order: by the sort's keys, and between equal keys
  // by their places in the journal.
  function inJournalOrder(entries, journal, keysOf) {
    let places = null;
    const placeOf = (entry) => (places || (places = new Map(journal.map((payment, at) => [payment, at])))).get(entry);
    return entries.slice().sort((a, b) => compareKeys(keysOf(a), keysOf(b)) || placeOf(a) - placeOf(b));
  }

  // The families after a change of documents, from `previous` and the
  // relinked graph: the families made again take the journal entries their
  // documents now draw, the others lose and gain the entries whose family
  // moved, and every family whose records a changed identifier reaches
  // (`names`) is settled again; each family settled afresh with its
  // payments in journal order. The others are taken as they were.
  function refamily(previous, journal, index, relinked, names) {
    const { links } = previous;
    const { dissolved, created } = relinked;
    const { byDocument, bySale } = namedEntries(index);
    const keysOf = (entry) => index.placed.get(text(entry.id)).keys;
    const current = (entry) => {
      const placement = index.placed.get(text(entry.id));
      return Boolean(placement) && placement.entry === entry;
    };
    const moving = new Set(journal.entered.map((placement) => placement.entry));
    for (const head of dissolved) for (const entry of (previous.groups.get(head) || { payments: [] }).payments) moving.add(entry);
    for (const name of relinked.names) for (const entry of byDocument.get(name) || []) moving.add(entry);
    for (const sale of relinked.sales) for (const entry of bySale.get(sale) || []) moving.add(entry);
    const drawn = new Map();
    const moves = new Map();
    const moveOf = (key) => {
      if (!moves.has(key)) moves.set(key, { out: new Set(), in: [] });
      return moves.get(key);
    };
    for (const { entry, family } of journal.left) if (!dissolved.has(family)) moveOf(family).out.add(entry);
    for (const entry of moving) {
      if (!current(entry)) continue;
      const placement = index.placed.get(text(entry.id));
      const from = placement.family;
      const to = links.paymentKey(entry);
      placement.family = to;
      if (from && from !== to && !dissolved.has(from)) moveOf(from).out.add(entry);
      if (created.has(to)) addTo(drawn, to, entry);
      else if (from !== to) moveOf(to).in.push(entry);
    }
    const settled = new Map();
    for (const head of created.keys()) {
      const payments = inJournalOrder(drawn.get(head) || [], journal.journal, keysOf);
      settled.set(head, settle({ docs: created.get(head), payments }, links, links.creditsOf));
    }
    const gone = new Set();
    for (const [key, move] of moves) {
      const before = previous.groups.get(key) || { docs: [], payments: [] };
      const payments = inJournalOrder(before.payments.filter((entry) => !move.out.has(entry)).concat(move.in), journal.journal, keysOf);
      if (!before.docs.length && !payments.length) gone.add(key);
      else settled.set(key, settle({ docs: before.docs, payments }, links, links.creditsOf));
    }
    // Families that read a changed identifier through their records.
    const reached = reachedNames(links.kept.namedBy, names);
    const reading = new Set();
    for (const name of reached) {
      for (const doc of [...holdersOf(links.kept, name), ...(links.kept.namedBy.get(name) || [])]) reading.add(links.kept.head.get(doc));
      for (const entry of byDocument.get(name) || []) if (current(entry)) reading.add(index.placed.get(text(entry.id)).family);
    }
    for (const key of reading) {
      const family = !settled.has(key) && previous.groups.get(key);
      if (family) settled.set(key, settle({ docs: family.docs, payments: family.payments }, links, links.creditsOf));
    }
    // Families with documents in the order of their heads in the list.
    const groups = new Map();
    const order = links.kept.order;
    const heads = [...created.keys()].sort((a, b) => order.get(a) - order.get(b));
    let next = 0;
    for (const [key, family] of previous.groups) {
      if (typeof key === 'string' || dissolved.has(key)) continue;
      for (; next < heads.length && order.get(heads[next]) < order.get(key); next += 1) groups.set(heads[next], settled.get(heads[next]));
      groups.set(key, settled.get(key) || family);
    }
    for (; next < heads.length; next += 1) groups.set(heads[next], settled.get(heads[next]));
    const paymentsOnly = [];
    // A family of payments alone holds one entry, which may have moved.
    let reordered = [...moves.keys()].some((key) => typeof key === 'string');
    for (const [key, family] of previous.groups) {
      if (typeof key === 'string' && !gone.has(key)) paymentsOnly.push([key, settled.get(key) || family]);
    }
    for (const [key, family] of settled) {
      if (!family.docs.length && !previous.groups.has(key)) {
        paymentsOnly.push([key, family]);
        reordered = true;
      }
    }
    const firsts = reordered ? inJournalOrder(paymentsOnly.map(([, family]) => family.payments[0]), journal.journal, keysOf) : [];
    const rank = new Map(firsts.map((entry, at) => [entry, at]));
    if (reordered) paymentsOnly.sort(([, a], [, b]) => rank.get(a.payments[0]) - rank.get(b.payments[0]));
    for (const [key, family] of paymentsOnly) groups.set(key, family);
    return { groups, settled: [...settled.values()] };
  }

  // Families without documents follow the others, in the order of their
  // first journal entry; null when two of those entries have the same keys.
  function inGroupOrder(groups, keysOf) {
    const withDocs = [...groups].filter(([, family]) => family.docs.length);
    const paymentsOnly = [...groups].filter(([, family]) => !family.docs.length)
      .map(([key, family]) => ({ key, family, keys: keysOf(family.payments[0]) }))
      .sort((a, b) => compareKeys(a.keys, b.keys));
    if (paymentsOnly.some((group, at) => at > 0 && compareKeys(paymentsOnly[at - 1].keys, group.keys) === 0)) return null;
    return new Map([...withDocs, ...paymentsOnly.map(({ key, family }) => [key, family])]);
  }

  // The families a journal change moved entries out of and into, each
  // settled afresh with its payments in journal order; the others as they were.
  function regroup(previous, journal) {
    const moves = new Map();
    const moveOf = (key) => {
      if (!moves.has(key)) moves.set(key, { out: new Set(), in: [] });
      return moves.get(key);
    };
    for (const { entry, family } of journal.left) moveOf(family).out.add(entry);
    for (const placement of journal.entered) {
      placement.family = previous.links.paymentKey(placement.entry);
      moveOf(placement.family).in.push(placement);
    }
    const groups = new Map(previous.groups);
    const settled = [];
    let paymentsOnly = false;
    for (const [key, move] of moves) {
      const before = groups.get(key) || { docs: [], payments: [] };
      const payments = before.payments.filter((payment) => !move.out.has(payment));
      for (const { entry, keys } of move.in) {
        const at = placeFor(payments, keys, journal.keysOf);
        if (at < 0) return null;
        payments.splice(at, 0, entry);
      }
      if (!before.docs.length) paymentsOnly = true;
      if (!before.docs.length && !payments.length) groups.delete(key);
      else {
        groups.set(key, settle({ docs: before.docs, payments }, previous.links, previous.creditsOf));
        settled.push(groups.get(key));
      }
    }
    const ordered = paymentsOnly ? inGroupOrder(groups, journal.keysOf) : groups;
    return ordered && { groups: ordered, settled };
  }

  // The projection of `docs` and `payments`, equal to project(docs, payments),
  // made from `previous`, a projection of the same records before a change:
  // `touched` names the documents and payments changed in place, added or
  // removed (`docs`, `payments`: sets of records), every identifier a
  // touched document had or has (`names`: its id, uuid and creditOf) and
  // every id a touched payment had or has (`paymentIds`). Each family is
  // settled afresh, in journal order as project does, or taken whole from
  // `previous` when nothing it reads changed; a family's sums are never
  // patched. The families settled afresh come back as `settled`. `previous`
  // is superseded: its kept indexes and links move into the answer (the
  // links brought up to date in place), and a projection made again from it
  // is made whole, every family settled.
  function reproject(previous, docs, payments, touched) {
    const docsTouched = touched.docs.size > 0;
    if (!docsTouched && !touched.payments.size) return { projection: previous, settled: [] };
    const index = previous.index;
    if (!index) {
      const projection = project(docs, payments);
      return { projection, settled: [...projection.groups.values()] };
    }
    previous.index = null;
    const list = listOf(docs);
    const rejournaled = rejournal(previous, index, list, payments, touched);
    const journal = rejournaled ? { journal: rejournaled.journal, index } : keptJournal(list, payments);
    // A change of payments alone keeps the links and credit notes, and
    // settles again the families the journal's change moved entries of.
    const regrouped = !docsTouched && rejournaled && regroup(previous, rejournaled);
    if (regrouped) {
      const { groups, settled } = regrouped;
      return { projection: { journal: journal.journal, links: previous.links, groups, ...figuresOf(groups), creditsOf: previous.creditsOf, index }, settled };
    }
    const relinked = docsTouched && rejournaled && relink(previous.links, previous.groups, list, touched.docs);
    if (relinked) {
      const { groups, settled } = refamily(previous, rejournaled, index, relinked, new Set([...touched.names, ...relinked.names]));
      const { links } = previous;
      return { projection: { journal: journal.journal, links, groups, ...figuresOf(groups), creditsOf: links.creditsOf, index }, settled };
    }
    const links = docsTouched ? graph(list) : previous.links;
    const groups = groupsOf(list, journal, links);
    const names = docsTouched ? reachedNames(links.kept.namedBy, touched.names) : new Set();
    const { creditsOf } = links;
    const settled = [];
    for (const [key, family] of groups) {
      if (unsettled(family, previous, touched, names)) settled.push(settle(family, links, creditsOf));
      // Its figures as they were, with the journal's own entries: a receipt's
      // is made afresh by a whole journal, and a later change finds it by identity.
      else groups.set(key, { ...familyBefore(family, previous), payments: family.payments });
    }
    return { projection: { journal: journal.journal, links, groups, ...figuresOf(groups), creditsOf, index: journal.index }, settled };
  }

  // `held`, when the caller has one, is the projection of these very docs and
  // payments: a stored document reads it instead of projecting the company again.
  function situation(document, docs, payments, held = null) {
    const list = listOf(docs);
    const own = identity(document);
    const stored = own ? list.find((doc) => identity(doc) === own) : undefined;
    const subject = stored || document;
    const projection = stored && held ? held : project(stored ? list : [...list, document], payments);
    const table = subject.type === 'invoice' ? projection.invoices : subject.type === 'delivery' ? projection.deliveries : null;
    const entry = table && table.get(text(subject.id));
    if (entry) return { credits: 0, ...deepCopy(entry) };
    const family = projection.groups.get(projection.links.key(subject));
    let paid = 0;
    for (const payment of family ? family.payments : []) paid += numberOr0(payment.amount);
    const total = numberOr0(subject.total);
    paid = round(paid);
    return { total, credits: 0, paid, balance: Math.max(0, round(total - paid)) };
  }

  /* ---- Figures of a period and a client ---- */

  function matcher(filter) {
    const currency = text(filter.currency) || 'TND';
    const clientId = text(filter.clientId);
    const client = text(filter.client);
    return (record) => {
      if (currencyOf(record) !== currency) return false;
      if (clientId) return text(record.clientId) ? record.clientId === clientId : text(record.client) === client;
      if (client) return text(record.client) === client;
      return true;
    };
  }

  function summary(docs, payments, filter = {}, projection = null) {
    const settings = filter || {};
    const from = text(settings.from);
    const to = text(settings.to);
    const inPeriod = (record) => (!from || text(record.dateIso) >= from) && (!to || text(record.dateIso) <= to);
    const matches = matcher(settings);
    const projected = projection || project(docs, payments);
    let invoiced = 0;
    let outstanding = 0;
    let vat = 0;
    for (const doc of listOf(docs)) {
      if ((doc.type !== 'invoice' && doc.type !== 'credit') || !valid(doc) || !matches(doc) || !inPeriod(doc)) continue;
      const sign = doc.type === 'credit' ? -1 : 1;
      invoiced += sign * numberOr0(doc.total);
      vat += sign * numberOr0(doc.totals && doc.totals.vat);
      if (doc.type === 'invoice') {
        const entry = projected.invoices.get(text(doc.id));
        outstanding += entry ? entry.balance : 0;
      }
    }
    let received = 0;
    for (const payment of projected.journal) {
      if (matches(payment) && inPeriod(payment)) received += numberOr0(payment.amount);
    }
    return { invoiced: round(invoiced), received: round(received), outstanding: round(outstanding), vat: round(vat) };
  }

  /* ---- Schema 9 ---- */

  // The snapshot given is not changed: what differs is new, the rest is shared with it.
  function migrate(data) {
    const copy = { ...data };
    const version = Number(copy.schemaVersion);
    const docs = listOf(copy.docs);
    copy.payments = events(docs, copy.payments);
    copy.settlementAudit = Array.isArray(copy.settlementAudit) ? [...copy.settlementAudit] : [];
    if (!(version >= 9)) {
      const projection = project(docs, copy.payments);
      const audited = new Set(copy.settlementAudit.map((entry) => text(entry && entry.documentId)));
      for (const doc of docs) {
        if (doc.type !== 'invoice' || !valid(doc) || audited.has(text(doc.id))) continue;
        const previousPaid = round(typeof doc.paid === 'number' && Number.isFinite(doc.paid) ? doc.paid : 0);
        const entry = projection.invoices.get(text(doc.id));
        const calculatedPaid = entry ? entry.paid : 0;
        if (previousPaid === calculatedPaid) continue;
        audited.add(text(doc.id));
        copy.settlementAudit.push({ documentId: text(doc.id), previousPaid, calculatedPaid, reason: AUDIT_REASON, reviewRequired: previousPaid > calculatedPaid });
      }
    }
    copy.schemaVersion = 9;
    return copy;
  }

  root.OndrixSettlements = Object.freeze({ round, valid, graph, family, events, project, reproject, situation, summary, migrate, receiptPayment });
})(globalThis);

/* ---- Settlements over the page's collections ---- */

const SETTLEMENT_KINDS = ['quote', 'order', 'delivery', 'invoice'];
const PAYMENT_METHODS = ['Espèces', 'Carte bancaire', 'Virement', 'Chèque', 'Traite', 'Autre'];
const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;

function companyCurrency() {
  return state.company.currency || 'TND';
}

function commercialDocuments(records = docs, currency = companyCurrency()) {
  const seen = new Set();
  return records.filter((doc) => {
    if (!OndrixSettlements.valid(doc) || (doc.type !== 'invoice' && doc.type !== 'credit')) return false;
    if ((doc.currency || companyCurrency()) !== currency) return false;
    const identity = doc.uuid || doc.id;
    if (seen.has(identity)) return false;
    seen.add(identity);
    return true;
  });
}

// `projection`: a projection of these very records, when the caller holds one.
function invoiceBalance(invoice, projection = settlementProjection()) {
  return OndrixSettlements.situation(invoice, docs, payments, projection).balance;
}

// Of `ids`, those a payment of the journal carries: one pass, and none without an id to look for.
function journalHolds(journal, ids) {
  const held = new Set();
  if (!ids.size) return held;
  for (const payment of journal) if (ids.has(payment.id)) held.add(payment.id);
  return held;
}

// Advances typed in the editor and not stored yet, as payments of the document.
// `projection`: the kept projection, when the caller holds it.
function stagedAdvances(document, projection = settlementProjection()) {
  const advances = (Array.isArray(document.advances) ? document.advances : []).filter((advance) => advance && advance.id);
  const stored = journalHolds(projection.journal, new Set(advances.map((advance) => advance.id)));
  return advances
    .filter((advance) => !stored.has(advance.id))
    .map((advance) => ({
      ...advance,
      uuid: advance.id,
      documentId: document.id || '',
      documentUuid: '',
      saleId: document.saleId || '',
      currency: document.currency || companyCurrency(),
      clientId: document.clientId || '',
      client: document.client || '',
      origin: 'advance',
    }));
}

// `projection`: the kept projection, when the caller holds it (a drawer reads it once for all its figures).
function settlementSituation(document, projection = settlementProjection()) {
  const subject = document.status === 'draft' ? { ...document, status: 'validated' } : document;
  const staged = stagedAdvances(document, projection);
  if (!staged.length) return OndrixSettlements.situation(subject, docs, payments, projection);
  return OndrixSettlements.situation(subject, docs, [...payments, ...staged]);
}

// `kept`: the kept projection, when the caller holds it; a document not stored is projected with the company.
function paymentRowsFor(document, kept = null) {
  const stored = docs.some((doc) => (document.uuid && doc.uuid === document.uuid) || (document.id && doc.id === document.id));
  const projection = stored ? kept || settlementProjection() : OndrixSettlements.project([...docs, document], payments);
  const family = projection.groups.get(projection.links.key(document));
  return family ? family.payments : [];
}

function invoiceStatus(doc, entry, today, paid = doc.paid) {
  if (entry && entry.balance === 0 && entry.total > 0) return 'paid';
  if (doc.dueDate && String(doc.dueDate) < today) return 'overdue';
  return paid > 0 ? 'partial' : 'pending';
}

// Client figures from one projection: each contact's documents and payments are
// picked out of buckets by client id and by name, never by a scan per contact.
function contactBuckets(records) {
  const buckets = new Map();
  const add = (key, record) => {
    if (!buckets.has(key)) buckets.set(key, []);
    buckets.get(key).push(record);
  };
  records.forEach((record) => {
    if (record.clientId) add(`id:${record.clientId}`, record);
    else add(`unidentified:${record.client || ''}`, record);
    add(`name:${record.client || ''}`, record);
  });
  return buckets;
}

// Each bucket holds its records in list order, so only two buckets merged need
// sorting back into it; `order()` gives each record's place in the list.
function recordsOfContact(buckets, order, contact) {
  if (!contact.uuid) return buckets.get(`name:${contact.name || ''}`) || [];
  const own = buckets.get(`id:${contact.uuid}`) || [];
  const unidentified = buckets.get(`unidentified:${contact.name || ''}`) || [];
  if (!unidentified.length) return own;
  if (!own.length) return unidentified;
  const places = order();
  return [...own, ...unidentified].sort((a, b) => places.get(a) - places.get(b));
}

// A list's places, worked out once and only when asked.
function placesOf(list) {
  let places = null;
  return () => places || (places = new Map(list.map((record, index) => [record, index])));
}

// Each contact's totals from one projection: its documents and payments are
// picked out of buckets by client id and by name, never by a scan per contact.
// For a few contacts the buckets hold only the records that can name them.
function contactFigures(projection, contacts) {
  if (!contacts.length) return [];
  const currency = companyCurrency();
  const few = contacts.length < clients.length;
  const ids = new Set(contacts.map((contact) => contact.uuid || ''));
  const names = new Set(contacts.map((contact) => contact.name || ''));
  const mayName = (record) => ids.has(record.clientId || '') || names.has(record.client || '');
  const docList = few ? docs.filter(mayName) : docs;
  const journalList = few ? projection.journal.filter(mayName) : projection.journal;
  const docOrder = placesOf(docList);
  const paymentOrder = placesOf(journalList);
  const docBuckets = contactBuckets(docList);
  const paymentBuckets = contactBuckets(journalList);
  return contacts.map((contact) => {
    const filter = { clientId: contact.uuid || '', client: contact.name || '', currency };
    const journal = recordsOfContact(paymentBuckets, paymentOrder, contact);
    const figures = OndrixSettlements.summary(recordsOfContact(docBuckets, docOrder, contact), journal, filter, { ...projection, journal });
    return { contact, members: { invoiced: figures.invoiced, received: figures.received, due: figures.outstanding } };
  });
}

function documentFigures(doc, projection, today) {
  if (!OndrixSettlements.valid(doc)) return null;
  if (doc.type === 'invoice') {
    const entry = projection.invoices.get(doc.id);
    const paid = entry ? entry.paid : 0;
    return { paid, status: invoiceStatus(doc, entry, today, paid) };
  }
  if (doc.type === 'delivery' && doc.invoicedBy) return { status: 'invoiced' };
  if (doc.type === 'receipt') return { status: 'paid' };
  return null;
}

/* ---- Derived state kept per sale family and per contact ---- */

// The projection of the records as the last update found them, what each
// record read then (`seen`, with its place in its list), and the records
// named as changed in place since (`named`, fed by every named write). A
// record added, removed or moved shows against `seen`; so the projection is
// brought up to date family by family (OndrixSettlements.reproject) from
// what changed, never from a list's identity or length. What the next
// refresh writes: the documents of the families settled afresh and the
// parties (client ids and names) whose totals may have moved; all of it when
// the day, the currency or the decimals differ from those last written for.
// Delivery progress reads documents alone: it is worked out again only once
// a document changed (`progressDue`).
const derived = {
  projection: null,
  seen: { docs: new Map(), payments: new Map(), clients: new Map() },
  named: { docs: new Set(), payments: new Set(), clients: new Set() },
  writing: false,
  progressDue: true,
  everything: true,
  pendingDocs: new Set(),
  pendingParties: new Set(),
  writtenFor: null,
};

const DERIVED_INPUTS = {
  docs: (doc) => ({ id: doc.id, uuid: doc.uuid, creditOf: doc.creditOf, clientId: doc.clientId, client: doc.client }),
  payments: (payment) => ({ id: payment.id, clientId: payment.clientId, client: payment.client }),
  clients: (contact) => ({ clientId: contact.uuid, client: contact.name }),
};

// A record of a collection is about to change or changed in place. The
// refresh's own writes (paid, status and totals) change nothing it reads.
function noteDerivedInput(key, record) {
  if (!derived.writing && record && derived.named[key]) derived.named[key].add(record);
}

function recordsOf(list) {
  return Array.isArray(list) ? list.filter((record) => record && typeof record === 'object') : [];
}

// A list's records against those the last update saw: the ones added,
// removed or named since, and those that moved, so that the others keep
// their earlier order.
function changesOf(key, list) {
  const seen = derived.seen[key];
  const named = derived.named[key];
  const touched = new Set();
  const removed = [];
  let last = -1;
  let kept = 0;
  let ordered = true;
  for (const record of list) {
    const before = seen.get(record);
    if (!before) {
      touched.add(record);
      continue;
    }
    kept += 1;
    if (before.index <= last) ordered = false;
    last = before.index;
    if (named.has(record)) touched.add(record);
  }
  if (!ordered) {
    const stayed = list.filter((record) => seen.has(record));
    const run = OndrixSnapshotChanges.longestRising(stayed.map((record) => seen.get(record).index));
    stayed.forEach((record, at) => {
      if (!run.has(at)) touched.add(record);
    });
  }
  if (kept < seen.size) {
    const present = new Set(list);
    for (const record of seen.keys()) {
      if (!present.has(record)) {
        removed.push(record);
        touched.add(record);
      }
    }
  }
  return { touched, removed };
}

function seeList(key, list) {
  derived.seen[key] = new Map(list.map((record, index) => [record, { index, ...DERIVED_INPUTS[key](record) }]));
  derived.named[key].clear();
}

// What a record read before its change and reads now.
function noteParties(record, before) {
  for (const values of [before, record]) {
    if (!values) continue;
    if (values.clientId) derived.pendingParties.add(`id:${values.clientId}`);
    derived.pendingParties.add(`name:${values.client || ''}`);
  }
}

function seeChanges(key, list, changes) {
  const seen = derived.seen[key];
  for (const record of changes.touched) noteParties(DERIVED_INPUTS[key](record), seen.get(record));
  for (const record of changes.removed) seen.delete(record);
  list.forEach((record, index) => {
    const before = seen.get(record);
    if (!before || changes.touched.has(record)) seen.set(record, { index, ...DERIVED_INPUTS[key](record) });
    else before.index = index;
  });
  derived.named[key].clear();
}

function projectEverything(docList, paymentList) {
  derived.projection = OndrixSettlements.project(docList, paymentList);
  seeList('docs', docList);
  seeList('payments', paymentList);
  derived.everything = true;
  derived.progressDue = true;
  derived.pendingDocs.clear();
}

// The projection of the records as they are now.
function settlementProjection() {
  const docList = recordsOf(docs);
  const paymentList = recordsOf(payments);
  const docChanges = changesOf('docs', docList);
  const paymentChanges = changesOf('payments', paymentList);
  const changed = docChanges.touched.size + paymentChanges.touched.size;
  if (!changed && derived.projection) return derived.projection;
  if (!derived.projection) {
    projectEverything(docList, paymentList);
    return derived.projection;
  }
  const seenDocs = derived.seen.docs;
  const names = new Set();
  for (const doc of docChanges.touched) {
    for (const values of [seenDocs.get(doc), doc]) {
      if (!values) continue;
      for (const name of [values.id, values.uuid, values.creditOf]) if (name) names.add(String(name));
    }
  }
  const paymentIds = new Set();
  for (const payment of paymentChanges.touched) {
    for (const values of [derived.seen.payments.get(payment), payment]) if (values && values.id) paymentIds.add(String(values.id));
  }
  if (docChanges.touched.size) derived.progressDue = true;
  const { projection, settled } = OndrixSettlements.reproject(derived.projection, docList, paymentList,
    { docs: docChanges.touched, payments: paymentChanges.touched, names, paymentIds });
  derived.projection = projection;
  for (const family of settled) {
    for (const record of [...family.docs, ...family.payments]) noteParties(record);
    for (const doc of family.docs) derived.pendingDocs.add(doc);
  }
  for (const doc of docChanges.removed) derived.pendingDocs.delete(doc);
  seeChanges('docs', docList, docChanges);
  seeChanges('payments', paymentList, paymentChanges);
  return projection;
}

// The journal the given lists make: the kept one when they are the page's own.
function journalOf(docList, paymentList) {
  if (docList === docs && paymentList === payments) return settlementProjection().journal;
  return OndrixSettlements.events(docList, paymentList);
}

// Writes the members that differ; answers whether any did.
function writeDerived(key, record, members) {
  const differs = Object.entries(members).some(([name, value]) => !Object.is(record[name], value)
    || !Object.prototype.hasOwnProperty.call(record, name));
  if (differs) setRecordMembers(key, record, members);
  return differs;
}

// The contacts whose totals may have moved: those a changed record named, by
// client id or name, before or after its change (a contact's own change
// among them).
function contactsToRefresh(everything) {
  const contactList = recordsOf(clients);
  seeChanges('clients', contactList, changesOf('clients', contactList));
  if (everything) return contactList;
  const parties = derived.pendingParties;
  return contactList.filter((contact) => (contact.uuid && parties.has(`id:${contact.uuid}`)) || parties.has(`name:${contact.name || ''}`));
}

// Invoice paid amounts and statuses, delivery and receipt statuses and the
// contacts' totals, refreshed for what changed since the last refresh.
// Answers whether it left every record as it was.
function refreshDerivedState() {
  let projection = settlementProjection();
  if (derived.progressDue) {
    callOptional('refreshDeliveryProgress');
    // Progress writes documents in place: the projection takes what it wrote.
    projection = settlementProjection();
  }
  // What progress just wrote leaves it as it is.
  derived.progressDue = false;
  const today = todayIso();
  const writtenFor = [today, companyCurrency(), state.company.decimals];
  const everything = derived.everything || !derived.writtenFor || writtenFor.some((value, index) => !Object.is(value, derived.writtenFor[index]));
  const contacts = contactsToRefresh(everything);
  let rewritten = false;
  derived.writing = true;
  try {
    for (const doc of everything ? recordsOf(docs) : derived.pendingDocs) {
      const members = documentFigures(doc, projection, today);
      if (members && writeDerived('docs', doc, members)) rewritten = true;
    }
    for (const { contact, members } of contactFigures(projection, contacts)) {
      if (writeDerived('clients', contact, members)) rewritten = true;
    }
  } finally {
    derived.writing = false;
  }
  derived.pendingDocs.clear();
  derived.pendingParties.clear();
  derived.everything = false;
  derived.writtenFor = writtenFor;
  checkDerivedState(projection, today);
  return !rewritten;
}

// The test build's proof that the kept state is what a refresh of
// everything gives: the projection, every document's figures, every
// contact's totals and the delivery progress. What it finds joins the change log's faults. Its own
// projection is the module's as loaded, so it never counts as the page's.
const projectForCheck = OndrixSettlements.project;

function checkDerivedState(projection, today) {
  if (globalThis.ONDRIX_CHECK_CHANGE_LOG !== true) return;
  const whole = projectForCheck(docs, payments);
  const flat = (figures) => JSON.stringify([[...figures.invoices], [...figures.deliveries], figures.journal.map((payment) => payment.id),
    [...figures.groups.values()].map((family) => [family.docs.map((doc) => doc.uuid || doc.id), family.payments.map((payment) => payment.id)])]);
  const faults = [];
  if (flat(projection) !== flat(whole)) faults.push('the projection');
  for (const doc of recordsOf(docs)) {
    const members = documentFigures(doc, whole, today);
    if (members && Object.entries(members).some(([name, value]) => !Object.is(doc[name], value))) faults.push(`docs ${doc.uuid || doc.id}`);
  }
  for (const { contact, members } of contactFigures(whole, recordsOf(clients))) {
    if (Object.entries(members).some(([name, value]) => !Object.is(contact[name], value))) faults.push(`clients ${contact.uuid || contact.name}`);
  }
  if (typeof OndrixSales !== 'undefined' && OndrixSales.deliveryProgress(docs).length) faults.push('delivery progress');
  if (!faults.length) return;
  const fault = `Derived state kept apart from a whole refresh: ${faults.join(', ')}`;
  globalThis.ondrixChangeLogFaults = [...(globalThis.ondrixChangeLogFaults || []), fault];
  console.error(fault);
}

/* ---- Recording an advance ---- */

// The stock journal's number rule when it is loaded; the same rule otherwise.
function settlementNumber(value, label, minimum) {
  if (typeof OndrixStock !== 'undefined') return OndrixStock.number(value, label, minimum);
  const number = typeof value === 'string' && value.trim() === '' ? NaN : Number(value);
  if (!Number.isFinite(number) || number < minimum || Math.abs(number) > 1e10) throw new Error(`${label} invalide.`);
  return OndrixSettlements.round(number);
}

function isCalendarDate(value) {
  if (!ISO_DATE.test(value)) return false;
  const date = new Date(`${value}T00:00:00Z`);
  return !Number.isNaN(date.getTime()) && date.toISOString().slice(0, 10) === value;
}

function documentDecimals(doc) {
  const fiscalCurrency = doc.fiscalSnapshot && doc.fiscalSnapshot.currency;
  if (fiscalCurrency && Number.isInteger(fiscalCurrency.decimals)) return fiscalCurrency.decimals;
  if (doc.companySnapshot && Number.isInteger(doc.companySnapshot.decimals)) return doc.companySnapshot.decimals;
  return 3;
}

function advancePrecision(doc) {
  if (doc) return documentDecimals(doc);
  const config = callOptional('documentCurrencyConfig');
  if (config && Number.isInteger(config.decimals)) return config.decimals;
  return Number.isInteger(state.company.decimals) ? state.company.decimals : 3;
}

function documentCountry(doc) {
  const fromSnapshot = (snapshot) => (snapshot && snapshot.country ? snapshot.country : '');
  return fromSnapshot(doc.fiscalSnapshot) || fromSnapshot(doc.companySnapshot) || state.company.country || '';
}

function checkAdvanceWithholding(doc) {
  const tunisian = typeof OndrixTej !== 'undefined' ? OndrixTej.tunisian(documentCountry(doc)) : true;
  if (doc.type !== 'invoice' || (doc.currency || companyCurrency()) !== 'TND' || !tunisian) {
    throw new Error('Retenue tunisienne : facture TND du profil Tunisie requise.');
  }
}

function storeAdvance(record, documentId) {
  const doc = docs.find((candidate) => candidate.id === documentId);
  if (!doc || !OndrixSettlements.valid(doc) || !SETTLEMENT_KINDS.includes(doc.type)) throw new Error('Document de vente introuvable.');
  const existing = payments.find((payment) => payment && payment.id === record.id);
  if (existing) return existing;
  const withheld = record.withheldAmount || 0;
  if (withheld) checkAdvanceWithholding(doc);
  if (doc.type === 'invoice' && record.amount + withheld > invoiceBalance(doc) + 0.0001) {
    throw new Error('Le montant dépasse le reste à recevoir.');
  }
  const stored = withSyncMetadata({
    ...record,
    uuid: record.id,
    documentId: doc.id,
    documentUuid: doc.uuid || '',
    saleId: doc.saleId || '',
    clientId: doc.clientId || '',
    client: doc.client || '',
    currency: doc.currency || companyCurrency(),
    origin: 'advance',
  });
  payments.push(stored);
  return stored;
}

async function addAdvance(input, documentId = '') {
  if (!requirePermission('payments')) return null;
  const amount = settlementNumber(input.amount, 'Montant', 0.001);
  const dateIso = String(input.dateIso || '');
  if (!isCalendarDate(dateIso)) throw new Error(tr('Date invalide.', 'التاريخ غير صالح.'));
  const blank = input.withheldAmount === undefined || input.withheldAmount === null || String(input.withheldAmount).trim() === '';
  const withheldAmount = blank ? 0 : settlementNumber(input.withheldAmount, 'Retenue', 0);
  const withholdingReference = String(input.withholdingReference || '').trim();
  if (withheldAmount && !withholdingReference) throw new Error(tr('Référence du certificat de retenue requise.', 'مرجع شهادة الخصم مطلوب.'));
  if (withheldAmount && !documentId) throw new Error(tr('Enregistrez la retenue sur une facture validée.', 'سجّل الخصم على فاتورة مثبتة.'));
  const precision = advancePrecision(documentId ? docs.find((doc) => doc.id === documentId) : null);
  if ([amount, withheldAmount].some((value) => Number(OndrixFiscal.money(value, precision)) !== value)) {
    throw new Error(tr('Le règlement dépasse la précision de cette devise.', 'يتجاوز مبلغ الخلاص دقة العملة.'));
  }
  const record = { id: input.id || newSyncEntityId(), amount };
  if (withheldAmount) Object.assign(record, { withheldAmount, withholdingReference });
  Object.assign(record, {
    dateIso,
    method: input.method || 'Espèces',
    reference: String(input.reference || ''),
    createdAt: new Date().toISOString(),
  });
  if (!documentId) {
    if (!Array.isArray(state.draft.advances)) state.draft.advances = [];
    if (!state.draft.advances.some((advance) => advance.id === record.id)) state.draft.advances.push(record);
    return record;
  }
  return commerceTransaction(() => storeAdvance(record, documentId));
}

/* ---- Settlement screens ---- */

function settlementMoney(value, doc) {
  const formatted = callOptional('formatDocumentMoney', value, doc);
  if (formatted !== undefined) return formatted;
  try {
    return OndrixFiscal.format(value, { currency: doc.currency || companyCurrency(), decimals: documentDecimals(doc) });
  } catch {
    return String(value);
  }
}

function settlementFigure(name, label, value, doc) {
  return `<div class="settlement-figure" data-figure="${name}"><span>${escapeHtml(label)}</span><strong><bdi>${escapeHtml(settlementMoney(value, doc))}</bdi></strong></div>`;
}

function settlementBalanceLabel(doc) {
  return doc.type === 'delivery' ? tr('NET À PAYER', 'الصافي للدفع') : tr('Reste à régler', 'المتبقي للخلاص');
}

function settlementRow(payment, doc, button) {
  const reference = payment.reference ? `<small><bdi>${escapeHtml(payment.reference)}</bdi></small>` : '';
  return `<div class="settlement-row" data-payment-row="${escapeHtml(payment.id)}">
      <div class="settlement-row-text"><strong>${escapeHtml(dateLabelFromIso(payment.dateIso))} · ${escapeHtml(payment.method ? paymentMethodLabel(payment.method) : '')}</strong>${reference}</div>
      <span class="settlement-amount"><bdi>${escapeHtml(settlementMoney(payment.amount, doc))}</bdi></span>${button}
    </div>`;
}

function settlementButton(action, payment, label) {
  return `<button type="button" class="button ghost" data-action="${action}" data-payment="${escapeHtml(payment.id)}">${escapeHtml(label)}</button>`;
}

function settlementFigures(document, projection = settlementProjection()) {
  const figures = settlementSituation(document, projection);
  const withheld = figures.withheld || 0;
  return [
    settlementFigure('total', document.type === 'invoice' ? tr('Total TTC facturé', 'المجموع المفوتر مع الأداء') : tr('Total de l’opération', 'مجموع العملية'), figures.total, document),
    figures.credits > 0 ? settlementFigure('credits', tr('Avoirs imputés', 'مبلغ فواتير الإرجاع'), figures.credits, document) : '',
    settlementFigure('received', tr('Avances / règlements reçus', 'التسبقات / المبالغ المقبوضة'), OndrixSettlements.round(figures.paid - withheld), document),
    withheld ? settlementFigure('withheld', tr('Retenue justifiée', 'خصم مبرّر'), withheld, document) : '',
    settlementFigure('balance', settlementBalanceLabel(document), figures.balance, document),
  ].join('');
}

// The editor's panel follows the lines as they are typed: only its figures
// are rewritten, so the field being typed in keeps its focus.
function refreshSettlementFigures(record) {
  const figures = $('.content .settlement-panel .settlement-figures');
  if (figures && SETTLEMENT_KINDS.includes(record.type)) figures.innerHTML = settlementFigures(record);
}

// `projection`: the kept projection, when the caller holds it.
function renderSettlementPanel(document, editing = false, projection = settlementProjection()) {
  if (!document || !SETTLEMENT_KINDS.includes(document.type)) return '';
  const isInvoice = document.type === 'invoice';
  const rows = settlementFigures(document, projection);
  const add = hasPermission('payments')
    ? `<button type="button" class="button" data-action="add-advance" data-doc="${escapeHtml(editing ? '' : document.id)}">${icon('plus', 16)}${escapeHtml(isInvoice ? tr('Enregistrer un règlement', 'تسجيل خلاص') : tr('Ajouter une avance', 'إضافة تسبقة'))}</button>`
    : '';
  const storedRows = paymentRowsFor(document, projection).map((payment) => settlementRow(payment, document,
    editing ? '' : settlementButton('receipt-for-payment', payment, tr('Reçu', 'وصل'))));
  const stagedRows = editing ? stagedAdvances(document, projection).map((payment) => settlementRow(payment, document,
    settlementButton('remove-draft-advance', payment, tr('Retirer', 'حذف')))) : [];
  const notes = [
    editing ? tr('Les nouveaux versements sont enregistrés à la validation du document.', 'تسجّل الدفعات الجديدة عند تثبيت الوثيقة.') : '',
    document.type === 'delivery' ? tr('Avance affectée à ce BL, sans réutilisation sur les autres livraisons.', 'تسبقة مخصصة لهذا الوصل دون تكرارها في التسليمات الأخرى.') : '',
  ].filter(Boolean).map((note) => `<p class="settlement-note">${escapeHtml(note)}</p>`).join('');
  return `<section class="settlement-panel">
    <h3>${escapeHtml(isInvoice ? tr('Situation du règlement', 'وضعية الخلاص') : tr('Avances reçues', 'التسبقات المقبوضة'))}</h3>
    <div class="settlement-figures">${rows}</div>
    ${add}
    <div class="settlement-rows">${[...storedRows, ...stagedRows].join('')}</div>
    ${notes}
  </section>`;
}

function advanceInput(id, label, attributes) {
  return `<div class="field"><label for="${id}">${escapeHtml(label)}</label><input id="${id}" ${attributes}></div>`;
}

function renderAdvanceModal() {
  const overlay = state.overlay || {};
  const methods = PAYMENT_METHODS.map((method) => `<option value="${escapeHtml(method)}">${escapeHtml(paymentMethodLabel(method))}</option>`).join('');
  const body = `<div class="form-grid advance-form">
      ${advanceInput('advance-amount', tr('Montant reçu', 'المبلغ المقبوض'), `${DECIMAL_FIELD} value=""`)}
      ${advanceInput('advance-withheld', tr('Retenue opérée par le client (facultatif)', 'خصم أجراه الحريف (اختياري)'), `${DECIMAL_FIELD} value="0"`)}
      ${advanceInput('advance-certificate', tr('Référence du certificat de retenue', 'مرجع شهادة الخصم'), 'type="text" value=""')}
      ${advanceInput('advance-date', L('date'), `type="date" value="${escapeHtml(todayIso())}"`)}
      <div class="field"><label for="advance-method">${escapeHtml(tr('Mode de paiement', 'طريقة الدفع'))}</label><select id="advance-method">${methods}</select></div>
      ${advanceInput('advance-reference', tr('Référence / observation', 'مرجع / ملاحظة'), 'type="text" value=""')}
    </div>`;
  const footer = `<button type="button" class="button ghost" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>
    <button type="button" class="button primary" data-action="save-advance" data-doc="${escapeHtml(overlay.documentId || '')}">${escapeHtml(L('save'))}</button>`;
  return modal(escapeHtml(tr('Enregistrer un versement', 'تسجيل دفعة')), body, footer);
}

function renderSettlementAudit() {
  const open = settlementAudit.filter((entry) => entry && entry.reviewRequired && !entry.reviewedAt);
  if (!open.length) return '';
  const reviewer = hasPermission('payments');
  const rows = open.map((entry) => `<div class="settlement-audit-row">
      <strong>${escapeHtml(entry.documentId)}</strong>
      <span>${escapeHtml(tr('Ancien montant', 'المبلغ السابق'))} : ${escapeHtml(entry.previousPaid)}</span>
      <span>${escapeHtml(tr('Justifié', 'المثبت'))} : ${escapeHtml(entry.calculatedPaid)}</span>
      <button type="button" class="button ghost" data-action="view-document" data-doc="${escapeHtml(entry.documentId)}">${escapeHtml(tr('Vérifier', 'مراجعة'))}</button>
      ${reviewer ? `<button type="button" class="button" data-action="settlement-reviewed" data-doc="${escapeHtml(entry.documentId)}">${escapeHtml(tr('Rapprochement terminé', 'المراجعة مكتملة'))}</button>` : ''}
    </div>`).join('');
  const text = tr('Les encaissements ont été recalculés à partir des versements et reçus conservés. Les anciens montants sans justificatif restent listés ici. Vérifiez les pièces avant d’ajouter un règlement réellement reçu.',
    'أعيد احتساب المقبوضات اعتماداً على الدفعات والوصول المحفوظة. المبالغ القديمة دون إثبات مذكورة هنا. تحقّق قبل إضافة مبلغ مقبوض فعلياً.');
  return `<details class="settlement-audit" open>
    <summary>${escapeHtml(tr('Anciens règlements à rapprocher', 'دفعات سابقة تحتاج مراجعة'))} · ${open.length}</summary>
    <p>${escapeHtml(text)}</p>
    ${rows}
  </details>`;
}

/* ---- Settlement actions ---- */

function advanceFieldValue(id) {
  const input = document.getElementById(id);
  return input ? fieldValue(input) : '';
}

function openReceiptForPayment(paymentId) {
  const projection = settlementProjection();
  const payment = projection.journal.find((entry) => entry.id === paymentId);
  if (!payment) throw new Error('Versement introuvable.');
  const covering = docs.find((doc) => doc.type === 'receipt' && OndrixSettlements.valid(doc)
    && (doc.paymentId === payment.id || `receipt:${doc.uuid || doc.id}` === payment.id));
  if (covering) {
    callOptional('openDocumentPreview', covering);
    return;
  }
  const origin = projection.links.paymentDocument(payment);
  const beginDocument = pageFunction('beginDocument');
  if (!beginDocument) return;
  beginDocument('receipt', origin ? origin.id : '');
  Object.assign(state.draft, {
    paymentId: payment.id,
    paymentAmount: payment.amount,
    paymentWithheld: payment.withheldAmount || 0,
    withholdingReference: payment.withholdingReference || '',
    paymentMethod: payment.method,
    paymentReference: payment.reference,
    date: payment.dateIso,
  });
  renderShell();
}

const settlementActions = {
  'settlement-reviewed': async (element) => {
    if (!requirePermission('payments')) return;
    await commerceTransaction(() => {
      const entry = settlementAudit.find((candidate) => candidate && candidate.documentId === element.dataset.doc);
      if (entry) setRecordMembers('settlementAudit', entry, { reviewedAt: new Date().toISOString() });
    });
    renderShell();
  },
  'add-advance': (element) => {
    callOptional('captureDocumentForm');
    state.overlay = { type: 'add-advance', documentId: element.dataset.doc || '', operationId: newSyncEntityId() };
    renderOverlay();
  },
  'save-advance': async (element) => {
    const overlay = state.overlay || {};
    const saved = await addAdvance({
      id: overlay.operationId,
      amount: advanceFieldValue('advance-amount'),
      withheldAmount: advanceFieldValue('advance-withheld'),
      withholdingReference: advanceFieldValue('advance-certificate'),
      dateIso: advanceFieldValue('advance-date'),
      method: advanceFieldValue('advance-method'),
      reference: advanceFieldValue('advance-reference'),
    }, element.dataset.doc || '');
    if (!saved) return;
    callOptional('forgetEntityForm');
    state.overlay = null;
    renderChanges();
    // An advance typed in the editor is only staged: the document's validation stores it.
    if (element.dataset.doc) showToast(tr(...RECORD_SAVED_TEXT));
  },
  'remove-draft-advance': (element) => {
    const advances = Array.isArray(state.draft.advances) ? state.draft.advances : [];
    state.draft.advances = advances.filter((advance) => advance.id !== element.dataset.payment);
    renderShell();
  },
  'receipt-for-payment': (element) => openReceiptForPayment(element.dataset.payment),
};

async function settlementAction(action, element) {
  if (!Object.prototype.hasOwnProperty.call(settlementActions, action)) return false;
  await settlementActions[action](element);
  return true;
}
