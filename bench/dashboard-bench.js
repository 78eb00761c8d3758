'use strict';
// Time from a change of `state` to the home screen, and to the activity report over all periods,
// drawn and laid out in the real window (WebKitGTK under Xvfb; needs the build), for companies of
// 2,000 to 20,000 documents with twice as many payments, a stock movement per sale and 400 clients.
// Each figure is the median of several runs after one warm-up; the growth from the smallest to the
// largest company is printed beside the growth of the company itself (linear: the same ratio), and
// each render beside one settlement projection of the same company, the floor of any figure shown
// (every render also refreshes the derived statuses, itself one projection).
// Run: node bench/dashboard-bench.js
const h = require('../tests/e2e/support/harness.js');

const SIZES = [2000, 5000, 10000, 20000];

// Runs in the page: fills the collections, then times renderShell and the layout it causes.
function measure(sizes, runs) {
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const day = (index) => new Date(Date.UTC(2026, 0, 1) + (index % 300) * 86400000).toISOString().slice(0, 10);
  function company(documentCount) {
    const made = { docs: [], payments: [], movements: [], products: [], clients: [] };
    for (let i = 0; i < 200; i += 1) made.products.push({ uuid: `p-${i}`, ref: `ART-${i}`, name: `Article ${i}`, kind: 'Produit', trackStock: true });
    for (let i = 0; i < 400; i += 1) made.clients.push({ uuid: `c-${i}`, name: `Client ${i}`, role: 'Client', phone: `+216 20 ${String(100000 + i)}` });
    for (let sale = 0; made.docs.length < documentCount; sale += 1) {
      const base = { saleId: `S-${sale}`, clientId: `c-${sale % 400}`, client: `Client ${sale % 400}`, currency: 'TND', dateIso: day(sale) };
      const lines = [0, 1].map((k) => ({ productId: `p-${(sale * 3 + k) % 200}`, ref: `ART-${(sale * 3 + k) % 200}`, product: `Article ${(sale * 3 + k) % 200}`, qty: 1 + k, price: 500, vat: 19 }));
      const quote = { ...base, id: `DEV-${sale}`, uuid: `u-dev-${sale}`, type: 'quote', status: sale % 3 ? 'accepted' : 'sent', total: 1785, lines };
      const order = { ...base, id: `CMD-${sale}`, uuid: `u-cmd-${sale}`, type: 'order', status: 'validated', total: 1785, lines, sourceDocumentId: quote.id };
      const delivery = { ...base, id: `BL-${sale}`, uuid: `u-bl-${sale}`, type: 'delivery', status: 'validated', total: 1785, lines, sourceDocumentId: order.id };
      const invoice = { ...base, id: `FAC-${sale}`, uuid: `u-fac-${sale}`, type: 'invoice', status: 'pending', total: 1785, lines, sourceDocumentId: delivery.id,
        totals: { vat: 285 }, taxSettings: { vat: true }, dueDate: day(sale + 30) };
      delivery.invoicedBy = invoice.id;
      const last = sale % 2
        ? { ...base, id: `AV-${sale}`, uuid: `u-av-${sale}`, type: 'credit', status: 'validated', total: 595, creditOf: invoice.id, totals: { vat: 95 }, lines: [lines[0]], taxSettings: { vat: true } }
        : { ...base, id: `REC-${sale}`, uuid: `u-rec-${sale}`, type: 'receipt', status: 'paid', total: 100, paymentAmount: 100, linkedDocumentId: invoice.id };
      made.docs.push(quote, order, delivery, invoice, last);
      for (const [index, doc] of [quote, order, delivery, invoice].entries()) {
        for (const part of [0, 1]) {
          made.payments.push({ ...base, id: `p-${sale}-${index}-${part}`, uuid: `p-${sale}-${index}-${part}`, amount: 90 + part * 10,
            documentId: doc.id, documentUuid: doc.uuid, method: 'Espèces', origin: 'advance' });
        }
      }
      made.payments.push({ ...base, id: `p-${sale}-x`, uuid: `p-${sale}-x`, amount: 50, method: 'Virement', origin: 'advance' });
      made.payments.push({ ...base, id: `p-${sale}-y`, uuid: `p-${sale}-y`, amount: 25, withheldAmount: 10, withholdingReference: `RS-${sale}`,
        documentId: invoice.id, documentUuid: invoice.uuid, method: 'Chèque', origin: 'advance' });
      made.movements.push({ id: `m-${sale}`, kind: sale % 5 ? 'sale' : 'reversal', saleId: base.saleId, createdAt: `${base.dateIso}T10:00:00.000Z`,
        lines: lines.map((line) => ({ productId: line.productId, quantity: sale % 5 ? -line.qty : line.qty })) });
    }
    made.docs.length = documentCount;
    made.payments.length = documentCount * 2;
    return made;
  }
  function timeRender(change) {
    const start = performance.now();
    change();
    renderShell();
    void document.body.offsetHeight; // the layout of what was drawn
    return performance.now() - start;
  }
  const results = [];
  for (const size of sizes) {
    const made = company(size);
    docs = made.docs;
    payments = made.payments;
    stockMovements = made.movements;
    products = made.products;
    clients = made.clients;
    const dashboard = [];
    const report = [];
    const projection = [];
    timeRender(() => { state.route = 'dashboard'; });
    timeRender(() => { state.route = 'reports'; state.reportPeriod = 'all'; });
    for (let i = 0; i < runs; i += 1) {
      dashboard.push(timeRender(() => { state.route = 'dashboard'; state.tasksOpen = i % 2 === 0; }));
      report.push(timeRender(() => { state.route = 'reports'; state.rankingSort = i % 2 ? 'revenue' : 'quantity'; }));
      const start = performance.now();
      OndrixSettlements.project(docs, payments);
      projection.push(performance.now() - start);
    }
    results.push({ size, payments: payments.length, dashboardMs: median(dashboard), reportMs: median(report), projectionMs: median(projection) });
  }
  return results;
}

async function main() {
  const runs = Number(process.env.RUNS || 5);
  const x = await h.startDisplay();
  let app;
  try {
    app = await h.launch({ display: x.display, dataHome: h.makeDataHome(), binary: h.program });
    await h.until('the shell', async () => app.driver.executeScript('return typeof renderDashboard === "function" && Boolean(document.querySelector("#app .sidebar"))'));
    await app.driver.manage().setTimeouts({ script: 600000 });
    const results = await app.driver.executeScript(`return (${measure})(arguments[0], arguments[1]);`, SIZES, runs);
    console.log('real window (WebKitGTK), median of', runs, 'runs');
    console.log('documents  payments  dashboard ms  report ms  projection ms  dashboard/projection  report/projection');
    for (const r of results) {
      console.log(`${String(r.size).padStart(9)}  ${String(r.payments).padStart(8)}  ${r.dashboardMs.toFixed(1).padStart(12)}  ${r.reportMs.toFixed(1).padStart(9)}`
        + `  ${r.projectionMs.toFixed(1).padStart(13)}  ${(r.dashboardMs / r.projectionMs).toFixed(2).padStart(20)}  ${(r.reportMs / r.projectionMs).toFixed(2).padStart(17)}`);
    }
    const [first, last] = [results[0], results[results.length - 1]];
    console.log(`growth ${first.size} -> ${last.size} documents (x${(last.size / first.size).toFixed(1)}): `
      + `dashboard x${(last.dashboardMs / first.dashboardMs).toFixed(2)}, report x${(last.reportMs / first.reportMs).toFixed(2)}, `
      + `projection x${(last.projectionMs / first.projectionMs).toFixed(2)}`);
  } finally {
    await app?.stop();
    await x.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
