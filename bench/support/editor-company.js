'use strict';
// A company as the program's own users build it, for the benchmarks of the real window: hundreds of
// contacts with French and Arabic names, stocked products with their entries and the exits of their
// sales, quotes, orders, delivery notes, invoices and credit notes made by the editor's record builder,
// payments on the invoices (some with a withholding), withholding certificates and a logo.
const h = require('../../tests/e2e/support/harness');
const { worked } = require('../../tests/shared/tej-golden-month');

// How long a benchmark waits for the program to show the shell of a company of `documents` it opens:
// the tests' 20 s for an empty one, and 10 ms more for each document the page reads and installs
// before it draws (20,000 documents took 16 s on a quiet machine, 66 s on a loaded one).
function shellWaitMs(documents) {
  return 20000 + 10 * documents;
}

// The program (the shipped one unless `binary` names another) started on a data folder holding a
// company of `documents` (none by default), with inPage(script, ...args) to run an async script in it.
async function start(display, dataHome, { documents = 0, env = {}, binary = h.program } = {}) {
  const app = await h.launch({ display, dataHome, binary, env });
  await h.until('the shell', () => app.driver.executeScript('return Boolean(document.querySelector("#app .sidebar"))'), shellWaitMs(documents));
  await app.driver.manage().setTimeouts({ script: 900000 });
  return app;
}

const WITHHOLDINGS = Array.from({ length: 60 }, (_, i) => worked({
  id: `rs-${i + 1}`, certificateNumber: `RS-2026-${String(i + 1).padStart(4, '0')}`, sourceReference: `VIR-${i + 1}`,
  status: i % 4 === 3 ? 'draft' : 'ready',
}));

// `count` documents in sales of one to three documents and `paymentCount` payments of 1 TND spread
// over the invoices, saved at once; 'c-1' (Café du Port) and the service 'p-s' are always there. Every
// record is made as the validation makes it (its number, the stock exit of its sale, its costs, its
// payments), in the order the validations would have come. Run by inPage.
const SEED = `
  const [count, paymentCount = 0] = arguments;
  const withholdingRecords = ${JSON.stringify(WITHHOLDINGS)};
  const frenchFirst = ['Amel', 'Karim', 'Sonia', 'Mehdi', 'Leila', 'Sami', 'Nadia', 'Hichem', 'Ines', 'Walid', 'Rania', 'Anis', 'Olfa', 'Yassine', 'Hela'];
  const frenchLast = ['Trabelsi', 'Ben Salah', 'Gharbi', 'Jaziri', 'Mabrouk', 'Chaabane', 'Haddad', 'Mejri', 'Sassi', 'Ayari'];
  const arabicFirst = ['محمد', 'فاطمة', 'علي', 'مريم', 'يوسف', 'سلمى', 'أحمد', 'نور', 'خالد', 'هالة', 'منير', 'ريم', 'طارق', 'سناء', 'بلال'];
  const arabicLast = ['الطرابلسي', 'بن صالح', 'الغربي', 'الجزيري', 'مبروك', 'شعبان', 'الحداد', 'المجري', 'الساسي', 'العياري'];
  const shops = ['Café', 'Boulangerie', 'Quincaillerie', 'Pharmacie', 'Librairie', 'Épicerie', 'Garage', 'Atelier'];
  const towns = ['Tunis', 'Sfax', 'Sousse', 'Bizerte', 'Nabeul', 'Monastir', 'Gabès', 'Kairouan'];
  const contacts = [{ uuid: 'c-1', name: 'Café du Port', role: 'Client', type: 'Entreprise', phone: '+216 22 12 34 56', address: 'Port de pêche, Sfax' }];
  for (let i = 0; contacts.length < 300; i += 1) {
    const arabic = i % 2 === 1;
    const person = i % 3 !== 0;
    const first = (arabic ? arabicFirst : frenchFirst)[Math.floor(i / 2) % 15];
    const last = (arabic ? arabicLast : frenchLast)[Math.floor(i / 30) % 10];
    const name = person ? first + ' ' + last : (arabic ? 'شركة ' + last + ' ' + (Math.floor(i / 2) % 15 + 1) : shops[i % 8] + ' ' + last + ' ' + towns[Math.floor(i / 8) % 8]);
    const phone = '+216 ' + [2, 5, 9][i % 3] + String(1 + (i % 9)) + ' ' + String(100 + (i % 900)).padStart(3, '0') + ' ' + String(100 + Math.floor(i / 9) % 900).padStart(3, '0');
    contacts.push({ uuid: 'c-' + (contacts.length + 1), name, role: i % 12 === 5 ? 'Fournisseur' : 'Client', type: person ? 'Particulier' : 'Entreprise',
      phone, email: arabic ? '' : 'contact' + i + '@exemple.tn', address: towns[i % 8], lang: arabic ? 'العربية' : 'Français' });
  }
  const stocked = Array.from({ length: 40 }, (_, k) => ({
    uuid: 'p-' + (k + 1), ref: 'ART-' + String(k + 1).padStart(3, '0'), barcode: '61900' + String(k + 1).padStart(8, '0'),
    name: k % 2 ? 'Article ' + (k + 1) + ' / مادة ' + (k + 1) : ['Vis inox', 'Câble 2,5 mm²', 'Peinture blanche', 'Robinet', 'Ampoule LED'][k % 5] + ' ' + (k + 1),
    unit: 'pcs', kind: 'Produit', trackStock: true, price: 5 + k, vat: 19,
  }));
  const logo = (() => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 120;
    const paint = canvas.getContext('2d');
    paint.fillStyle = '#0f4c81';
    paint.fillRect(0, 0, 320, 120);
    paint.fillStyle = '#ffffff';
    paint.font = 'bold 42px sans-serif';
    paint.fillText('Atlas · أطلس', 16, 76);
    return canvas.toDataURL('image/png');
  })();
  await commerceTransaction(() => {
    clients.push(...contacts);
    products.push({ uuid: 'p-s', ref: 'S-1', name: 'Pose', unit: 'h', kind: 'Service', price: 30, vat: 19 }, ...stocked);
    Object.assign(state.company, { legalName: 'Atlas SARL', tradeName: 'Atlas · أطلس', taxId: '1234567/A/M/000', address: 'Rue de Marseille, Tunis', logo });
    state.lastBackupAt = new Date().toISOString();
  });
  if (count === 0) return { docs: docs.length, payments: payments.length };
  await commerceTransaction(() => {
    for (const product of stocked) {
      appendStockMovement(OndrixStock.movement({ id: 'entry-' + product.uuid, kind: 'entry', productId: product.uuid, quantity: 1000000, reason: 'Réception',
        cost: { amount: product.price * 0.6, status: 'actual', source: 'entry', currency: 'TND' } }, products, stockMovements));
    }
  });
  const keyed = await OndrixSnapshot.keyedIssuer(OndrixDocuments.record({ type: 'invoice', company: state.company }).companySnapshot, issuerImages);
  const counters = {};
  const built = [];
  const sales = [
    [['quote', 'pose'], ['order', 'pose'], ['invoice', 'pose']],
    [['delivery', 'stock'], ['invoice', 'stock']],
    [['invoice', 'stock'], ['credit', 'return']],
    [['invoice', 'pose'], ['credit', 'commercial']],
    [['invoice', 'stock']],
  ];
  const dayOf = (i) => new Date(Date.UTC(2025, 0, 1) + Math.floor(i * 420 / count) * 86400000).toISOString().slice(0, 10);
  function validated(type, kind, { contact, product, saleId, quantity, family, journal }) {
    const before = family[family.length - 1];
    const date = dayOf(built.length);
    state.docType = type;
    state.draft = { ...state.draft, client: contact.name, clientId: contact.uuid, saleId, date, taxProfile: undefined, advances: [],
      dueDate: type === 'invoice' ? date : '', creditOf: type === 'credit' ? before.id : '', creditMode: type === 'credit' ? kind : 'return',
      creditReason: type === 'credit' ? (kind === 'commercial' ? 'Remise accordée' : 'Retour client') : '' };
    state.lines = kind === 'pose' || kind === 'commercial'
      ? [{ product: 'Pose', productId: 'p-s', kind: 'Service', lineKind: 'catalog', qty: kind === 'commercial' ? 1 : quantity, price: kind === 'commercial' ? 5 : 30, vat: 19, lineId: newSyncEntityId() }]
      : [{ product: product.name, productId: product.uuid, kind: 'Produit', lineKind: 'catalog', qty: kind === 'return' ? 1 : quantity, price: product.price, vat: 19, lineId: newSyncEntityId() }];
    state.sourceDocumentId = before && type !== 'credit' ? before.id : null;
    state.editingDocumentId = null;
    const record = currentDocumentRecord({ status: validatedStatus(type) });
    record.companySnapshot = { ...keyed.issuer };
    counters[type] = (counters[type] || 0) + 1;
    record.id = OndrixDocuments.documentNumber(type, 'WIN', counters[type]);
    record.numbering_mode = 'offline';
    for (const movement of [OndrixStock.issue(record, products, journal, family), OndrixStock.creditReturn(record, products, journal)]) {
      if (movement) journal.push(appendStockMovement(movement));
    }
    if (mayCaptureCosts()) record.economics = OndrixEconomics.capture(record, products, journal, family);
    if (before && type === 'invoice') {
      before.convertedTo = [record.id];
      if (before.type === 'delivery') Object.assign(before, { invoicedBy: record.id, status: 'invoiced' });
    }
    return record;
  }
  // What a sale's stock rules read of the journal is its product's movements, or its own for a
  // service: handing each sale only those keeps the seed from reading the whole journal per document.
  const journals = new Map(stocked.map((product) => [product.uuid, stockMovements.filter((movement) => movement.lines.some((line) => line.productId === product.uuid))]));
  await commerceTransaction(() => {
    for (let s = 0; built.length < count; s += 1) {
      const plan = sales[s % sales.length];
      const product = stocked[s % stocked.length];
      const journal = plan.some(([, kind]) => kind === 'stock') ? journals.get(product.uuid) : [];
      const sale = { contact: contacts[(s * 7) % contacts.length], product, saleId: 'sale-' + s, quantity: 2 + (s % 4), family: [], journal };
      for (const [type, kind] of plan.slice(0, count - built.length)) {
        const record = validated(type, kind, sale);
        sale.family.push(record);
        built.push(record);
      }
    }
    const invoices = built.filter((doc) => doc.type === 'invoice');
    payments = Array.from({ length: paymentCount }, (_, i) => {
      const invoice = invoices[i % invoices.length];
      const withheld = i % 20 === 7 ? { withheldAmount: 0.2, withholdingReference: 'RS-2026-' + String(1 + (i % 45)).padStart(4, '0') } : {};
      return withSyncMetadata({ id: 'pay-' + i, amount: 1, ...withheld, dateIso: invoice.dateIso, method: i % 3 ? 'Espèces' : 'Virement', reference: '',
        createdAt: invoice.createdAt, uuid: 'pay-' + i, documentId: invoice.id, documentUuid: invoice.uuid, saleId: invoice.saleId,
        clientId: invoice.clientId, client: invoice.client, currency: invoice.currency, origin: 'advance' });
    });
    issuerImages = keyed.images;
    docs = built.reverse();
    withholdings = withholdingRecords.map((record) => withSyncMetadata(record));
    for (const type of Object.keys(counters)) state.numbering[type] = counters[type] + 1;
  });
  return { docs: docs.length, payments: payments.length, contacts: clients.length, movements: stockMovements.length };`;

module.exports = { start, shellWaitMs, SEED };
