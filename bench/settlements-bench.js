'use strict';
// Time of OndrixSettlements.project and .situation over companies of 2,000 to 20,000 documents with
// twice as many payments, in two shapes: many small sales (quote, order, delivery note, invoice,
// sometimes a credit note and a receipt) and one long account where every document and payment
// belongs to a single sale family (the shape where a scan per payment would be quadratic).
// Prints the median CPU time of several runs per size and the growth from the smallest to the largest.
// Run: node bench/settlements-bench.js
// Loaded on node's own global object, as a page script runs on the window: inside a vm context
// every global name the rules use (Math, Number, String) is looked up through the context's
// interceptor, which would dominate the figures.
require('../dist/settlements.js');

const S = globalThis.OndrixSettlements;
const SIZES = [2000, 5000, 10000, 20000];
const RUNS = 5;

function isoDay(index) {
  const day = new Date(Date.UTC(2024, 0, 1) + (index % 900) * 86400000);
  return day.toISOString().slice(0, 10);
}

// Sales of five documents each: quote -> order -> delivery note -> invoice, with a credit note or a
// receipt in turn; two payments per document, spread over the sale's documents.
function smallSales(documentCount) {
  const docs = [];
  const payments = [];
  for (let sale = 0; docs.length < documentCount; sale += 1) {
    const client = `c-${sale % 400}`;
    const base = { saleId: `S-${sale}`, clientId: client, client: `Client ${sale % 400}`, currency: 'TND' };
    const date = isoDay(sale);
    const quote = { ...base, id: `DEV-${sale}`, uuid: `u-dev-${sale}`, type: 'quote', status: 'validated', total: 1190, dateIso: date };
    const order = { ...base, id: `CMD-${sale}`, uuid: `u-cmd-${sale}`, type: 'order', status: 'validated', total: 1190, dateIso: date, sourceDocumentId: quote.id };
    const delivery = { ...base, id: `BL-${sale}`, uuid: `u-bl-${sale}`, type: 'delivery', status: 'validated', total: 1190, dateIso: date, sourceDocumentId: order.id };
    const invoice = { ...base, id: `FAC-${sale}`, uuid: `u-fac-${sale}`, type: 'invoice', status: 'pending', total: 1190, dateIso: date, sourceDocumentId: delivery.id, totals: { vat: 190 } };
    const last = sale % 2
      ? { ...base, id: `AV-${sale}`, uuid: `u-av-${sale}`, type: 'credit', status: 'validated', total: 119, dateIso: date, creditOf: invoice.id, totals: { vat: 19 } }
      : { ...base, id: `REC-${sale}`, uuid: `u-rec-${sale}`, type: 'receipt', status: 'paid', total: 100, dateIso: date, linkedDocumentId: invoice.id };
    docs.push(quote, order, delivery, invoice, last);
    [quote, order, delivery, invoice].forEach((doc, index) => {
      for (const part of [0, 1]) {
        payments.push({ ...base, id: `p-${sale}-${index}-${part}`, amount: 90 + part * 10, documentId: doc.id, documentUuid: doc.uuid,
          dateIso: date, method: 'Espèces', origin: 'advance' });
      }
    });
    payments.push({ ...base, id: `p-${sale}-x`, amount: 50, dateIso: date, method: 'Virement', origin: 'advance' });
    payments.push({ ...base, id: `p-${sale}-y`, amount: 25, withheldAmount: 10, withholdingReference: `RS-${sale}`, documentId: invoice.id, documentUuid: invoice.uuid, dateIso: date, method: 'Chèque', origin: 'advance' });
  }
  return { docs: docs.slice(0, documentCount), payments: payments.slice(0, documentCount * 2) };
}

// One client's running account: every invoice and delivery note in one sale, payments on every
// document, so both allocation passes see thousands of funds and bills in one family.
function oneAccount(documentCount) {
  const base = { saleId: 'S-1', clientId: 'c-1', client: 'Client 1', currency: 'TND' };
  const docs = [];
  for (let index = 0; index < documentCount; index += 1) {
    const type = index % 3 === 2 ? 'delivery' : 'invoice';
    docs.push({ ...base, id: `D-${index}`, uuid: `u-${index}`, type, status: type === 'invoice' ? 'pending' : 'validated', total: 100 + (index % 50), dateIso: isoDay(index) });
  }
  const payments = [];
  for (let index = 0; index < documentCount * 2; index += 1) {
    const doc = docs[(index * 7) % documentCount];
    payments.push({ ...base, id: `p-${index}`, amount: 40 + (index % 30), documentId: index % 5 ? doc.id : '', documentUuid: index % 5 ? doc.uuid : '',
      dateIso: isoDay(index), method: 'Espèces', origin: 'advance' });
  }
  return { docs, payments };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Process CPU time rather than wall time: on a shared machine the wall clock mostly measures the
// wait for a free core.
function time(run) {
  const samples = [];
  for (let index = 0; index < RUNS; index += 1) {
    const start = process.cpuUsage();
    run();
    const spent = process.cpuUsage(start);
    samples.push((spent.user + spent.system) / 1000);
  }
  return median(samples);
}

function measure(name, build) {
  console.log(`\n${name}`);
  console.log('documents  payments  project ms  situation ms  invoices   (CPU ms, median of ' + RUNS + ')');
  const rows = [];
  for (const size of SIZES) {
    const { docs, payments } = build(size);
    const subject = docs.find((doc) => doc.type === 'invoice');
    S.project(docs, payments);
    let invoices = 0;
    const project = time(() => { invoices = S.project(docs, payments).invoices.size; });
    const situation = time(() => S.situation(subject, docs, payments));
    rows.push({ size, project, situation });
    console.log(`${String(size).padStart(9)}  ${String(payments.length).padStart(8)}  ${project.toFixed(1).padStart(10)}  ${situation.toFixed(1).padStart(12)}  ${String(invoices).padStart(8)}`);
  }
  const first = rows[0];
  const last = rows[rows.length - 1];
  const scale = last.size / first.size;
  console.log(`growth ${first.size} -> ${last.size} (x${scale} data): project x${(last.project / first.project).toFixed(1)}, situation x${(last.situation / first.situation).toFixed(1)} (linear = x${scale})`);
}

measure('Small sales', smallSales);
measure('One long account', oneAccount);
