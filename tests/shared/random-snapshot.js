'use strict';
// Stored companies of every schema as their text, drawn from a seeded
// generator: records missing metadata, role or barcode, another device's
// numbering, unsorted payments, receipts without theirs, hostile keys.

function randomSnapshotText(next) {
  const pick = (list) => list[Math.floor(next() * list.length)];
  const maybe = (value) => (next() < 0.5 ? value : undefined);
  const names = ['Atlas', 'مؤسسة الأمل', 'Sté Ben Salah', 'Épicerie du Sahel'];
  const date = () => `2026-0${1 + Math.floor(next() * 9)}-1${Math.floor(next() * 9)}`;
  const hostile = () => (next() < 0.15 ? pick(['"__proto__":{"polluted":true},', '"constructor":{"prototype":{"x":1}},']) : '');
  const object = (members) => {
    const defined = Object.entries(members).filter(([, value]) => value !== undefined);
    return `{${hostile()}${defined.map(([key, value]) => `${JSON.stringify(key)}:${JSON.stringify(value)}`).join(',')}}`;
  };
  const docs = [];
  const count = Math.floor(next() * 8);
  for (let i = 0; i < count; i += 1) {
    const type = pick(['quote', 'order', 'delivery', 'invoice', 'receipt', 'credit']);
    docs.push(object({
      id: `${type.toUpperCase().slice(0, 3)}-${i}`, uuid: maybe(`u-${i}`), type, status: pick(['draft', 'validated', 'paid']),
      total: Math.round(next() * 50000) / 100, dateIso: date(), client: pick(names), clientId: maybe('c-1'),
      sourceDocumentId: i && next() < 0.4 ? `${pick(['QUO', 'ORD', 'DEL', 'INV'])}-${Math.floor(next() * i)}` : undefined,
      linkedDocumentId: type === 'receipt' && i ? `INV-${Math.floor(next() * i)}` : undefined,
      saleId: maybe(`sale-${i % 3}`), paymentId: maybe(`pay-${i}`), paid: maybe(Math.round(next() * 100)),
      stockLegacy: maybe(next() < 0.5), createdAt: maybe(`${date()}T08:00:00Z`),
      lines: [{ productId: maybe('p-1'), product: 'Vis', qty: 1 + Math.floor(next() * 5), price: 2.5, vat: 19 }],
    }));
  }
  const payments = [];
  for (let i = 0; i < Math.floor(next() * 5); i += 1) {
    payments.push(object({ id: `p-${Math.floor(next() * 4)}`, amount: pick([10, 0, -3, 25.5, '7']), dateIso: date(),
      documentId: `INV-${i}`, createdAt: maybe(`${date()}T09:00:00Z`) }));
  }
  const clients = names.slice(0, Math.floor(next() * 4)).map((name, i) => object({
    name, role: maybe(pick(['Client', 'Fournisseur'])), uuid: maybe(`c-${i}`), created_at: maybe('2025-01-01'),
  }));
  const products = ['P-1', 'P-2', 'P-3'].slice(0, Math.floor(next() * 4)).map((ref, i) => object({
    ref: maybe(ref), name: `Article ${i}`, barcode: maybe(`619${i}`), purchasePrice: maybe(pick([4, '4.5', '', 'x'])),
    price: maybe(pick([10, '12', ''])), kind: maybe(pick(['Produit', 'Service'])), trackStock: maybe(true),
    economics: next() < 0.3 ? { purchasePrice: 4, basis: 'net', currency: 'TND', status: 'actual', manualCost: null } : undefined,
  }));
  const numberingDeviceId = maybe(pick(['dev-a', 'dev-b']));
  const members = {
    schemaVersion: pick([1, 3, 5, 6, 7, 8, 9, 10, '10']),
    company: { legalName: pick(names), currency: maybe('TND') },
    docs: `[${docs.join(',')}]`, payments: next() < 0.7 ? `[${payments.join(',')}]` : undefined,
    clients: `[${clients.join(',')}]`, products: `[${products.join(',')}]`,
    stockMovements: maybe([{ id: 'm-1', kind: 'entry', lines: [{ productId: 'p-1', quantity: 3 }] }]),
    settlementAudit: maybe([]), supplierInvoices: maybe([{ id: 'achat-1', total: 12 }]),
    withholdings: maybe([{ id: 'w-1', certificateAttachmentId: 'a-1' }]), issuerImages: maybe({ ['a'.repeat(64)]: 'data:image/png;base64,AA==' }),
    numberingDeviceId, numbering: maybe({ invoice: 3, receipt: 2 }),
    numberingOffline: maybe({ [numberingDeviceId || 'dev-b']: { prefix: 'AND', counters: { invoice: 7 } } }),
    account: maybe({ companyId: 'co-1', registered: next() < 0.5 }),
    savedAt: maybe('2026-04-01T10:00:00+00:00'), lastSavedAt: maybe('2026-03-01T10:00:00Z'),
  };
  const raw = new Set(['docs', 'payments', 'clients', 'products']);
  const body = Object.entries(members).filter(([, value]) => value !== undefined)
    .map(([key, value]) => `${JSON.stringify(key)}:${raw.has(key) ? value : JSON.stringify(value)}`);
  return `{${hostile()}${body.join(',')}}`;
}

module.exports = { randomSnapshotText };
