"use strict";
// Documents as the page stores them, with their totals worked out by hand,
// and the in-page steps that build their PDF and hand the bytes back. The
// browser tests, the end-to-end tests and the benchmark share them, so the
// same document is built the same way in Chromium and in the real window.

const company = {
  legalName: "Société Nour Distribution SARL",
  tradeName: "Nour Distribution",
  taxId: "1234567A/A/M/000",
  register: "B0123452020",
  address: "12 rue de Marseille, 1000 Tunis",
  phone: "+216 71 123 456",
  email: "contact@nour.tn",
  country: "Tunisie",
  bank: "BIAT Tunis Centre · RIB 08 006 0123456789012 34",
  logo: "",
  stamp: "",
};

const client = { name: "Librairie El Manar", address: "5 avenue Habib Bourguiba, 2092 El Manar", tax: "7654321B/A/M/000", phone: "22 123 456", email: "achats@elmanar.tn" };

// 2 x 12.500 at 19 % and 1 x 40.000 at 7 %: HT 65.000, VAT 4.750 + 2.800 = 7.550, stamp 1.000, total 73.550.
function invoice(extra = {}) {
  return {
    type: "invoice",
    id: "FAC-2026-0001",
    status: "pending",
    dateIso: "2026-12-15",
    date: "15/12/2026",
    client: client.name,
    clientSnapshot: { ...client },
    companySnapshot: { ...company },
    fiscalSnapshot: { version: 2, dateFormat: "JJ/MM/AAAA", legalMentions: "", taxIdentifiers: "" },
    appearance: { version: 2, color: "#164e80", requested: "#164e80", invoicePaymentSummary: false },
    currency: "TND",
    language: "Français",
    reference: "Rentrée scolaire",
    dueDate: "2027-01-15",
    paymentTerms: "30 jours fin de mois",
    footerNote: "Merci pour votre confiance.",
    lines: [
      { product: "Cahier 96 pages", ar: "كراس 96 صفحة", ref: "CAH-96", unit: "pièce", qty: 2, price: 12.5, vat: 19, discountPercent: 0 },
      { product: "Dictionnaire bilingue", ar: "قاموس ثنائي اللغة", ref: "DIC-FR-AR", unit: "pièce", qty: 1, price: 40, vat: 7, discountPercent: 0 },
    ],
    totals: { ht: 65, fodec: 0, vat: 7.55, stamp: 1, total: 73.55 },
    total: 73.55,
    paid: 0,
    taxSettings: { vat: true, fodec: false, fodecRate: 1, stamp: true },
    // Cost keys a stored document may carry; none of them may reach a page.
    economics: { cost: 30, margin: 35 },
    ...extra,
  };
}

// n lines of 1 x 10.000 at 19 %: HT 10n, VAT 1.9n, stamp 1, total 11.9n + 1.
function longInvoice(n, extra = {}) {
  const lines = Array.from({ length: n }, (_, i) => ({
    product: `Article de papeterie numéro ${i + 1}`, ar: "", ref: `REF-${String(i + 1).padStart(4, "0")}`, unit: "pièce",
    qty: 1, price: 10, vat: 19, discountPercent: 0, unitCost: 6, cost: 6,
  }));
  const ht = 10 * n;
  const vat = Math.round(1.9 * n * 1000) / 1000;
  const total = Math.round((ht + vat + 1) * 1000) / 1000;
  return invoice({ id: `FAC-2026-${String(n).padStart(4, "0")}`, lines, totals: { ht, fodec: 0, vat, stamp: 1, total }, total, ...extra });
}

function arabicInvoice() {
  return invoice({
    id: "FAC-2026-0002",
    language: "العربية",
    client: "مكتبة المنار",
    clientSnapshot: { ...client, name: "مكتبة المنار", address: "5 شارع الحبيب بورقيبة، المنار 2092" },
    companySnapshot: { ...company, tradeName: "شركة النور للتوزيع", address: "12 نهج مرسيليا، 1000 تونس" },
    reference: "العودة المدرسية",
    paymentTerms: "30 يوما",
    footerNote: "شكرا لثقتكم.",
  });
}

function bilingualInvoice() {
  return invoice({ id: "FAC-2026-0003", language: "FR + عربي" });
}

function deliveryNote() {
  return invoice({
    type: "delivery", id: "BL-2026-0001", status: "validated", dueDate: "", pricesOnBl: false,
    recipientPhone: "98 765 432", driverName: "", vehicleRegistration: "",
    taxSettings: { vat: true, fodec: false, stamp: false },
  });
}

// Run in the page before a build: the documents area's kinds, language mode
// and kind titles, by the rules of that area, for a page that lacks them.
function installDocumentStandins() {
  const kinds = [
    { key: "quote", prefix: "DEV", fr: "Devis", ar: "عرض سعر" },
    { key: "order", prefix: "CMD", fr: "Commande client", ar: "طلب حريف" },
    { key: "delivery", prefix: "BL", fr: "Bon de livraison", ar: "وصل تسليم" },
    { key: "invoice", prefix: "FAC", fr: "Facture", ar: "فاتورة" },
    { key: "credit", prefix: "AV", fr: "Avoir", ar: "فاتورة إرجاع" },
    { key: "receipt", prefix: "REC", fr: "Reçu", ar: "وصل خلاص" },
  ];
  if (typeof docTypes === "undefined") window.docTypes = kinds;
  if (typeof documentLanguageMode !== "function") {
    window.documentLanguageMode = (source) => {
      const language = String((source && source.language) || "Français");
      if (language === "العربية" || language.toLowerCase() === "ar") return "ar";
      if (language.includes("عربي") || language.toLowerCase().includes("biling")) return "bilingual";
      return "fr";
    };
  }
  if (typeof documentTypeLabel !== "function") {
    window.documentTypeLabel = (type, mode) => {
      const kind = kinds.find((entry) => entry.key === type);
      if (!kind) return type;
      return mode === "ar" ? kind.ar : mode === "bilingual" ? `${kind.fr} / ${kind.ar}` : kind.fr;
    };
  }
}

// Run in the page: builds the document's PDF and answers what the tests check.
async function buildInPage(source, options) {
  const started = performance.now();
  try {
    const prepared = await buildDocumentPdf(source, options);
    const elapsedMs = performance.now() - started;
    const bytes = new Uint8Array(await prepared.blob.arrayBuffer());
    let binary = "";
    for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
    return {
      pdfBase64: btoa(binary),
      blobType: prepared.blob.type,
      fileName: prepared.fileName,
      pageCount: prepared.pageCount,
      layoutProfile: prepared.layoutProfile,
      printPages: prepared.printPages.length,
      printPagesJpeg: prepared.printPages.every((url) => url.startsWith("data:image/jpeg;base64,/9j/")),
      elapsedMs,
    };
  } catch (error) {
    return { error: error.message };
  }
}

module.exports = { company, client, invoice, longInvoice, arabicInvoice, bilingualInvoice, deliveryNote, installDocumentStandins, buildInPage };
