'use strict';
// The two certificates of the golden TEJ declaration for November 2026
// (tests/page/fixtures/tej-declaration-1234567A-2026-11-0.xml), shared by the
// rule tests and the real-window export.

const COMPANY = { legalName: 'Atlas SARL', taxId: '1234567/A/M/000', country: 'Tunisie', taxpayerCategory: 'PM' };

// The worked payment: gross 1,180.000 with VAT 180.000 at 18 %, 1.5 % withheld and a quarter of the VAT.
function worked(overrides = {}) {
  return {
    id: 'rs-1', fiscalVersion: 2, status: 'ready', certificateNumber: 'RS-2026-0001', dateIso: '2026-11-05', period: '2026-11',
    currency: 'TND', sourceReference: 'VIR-1', operationCode: 'RS7_000001', operationLabel: 'Montants égaux', invoiceYear: '2026',
    htAmount: 1000, vatRate: 18, grossAmount: 1180, baseAmount: 1180, vatBase: 180, incomeTaxRate: 1.5, vatWithholdingRate: 25,
    incomeTaxWithheld: 17.7, vatWithheld: 45, totalWithheld: 62.7, netPaid: 1117.3, publicPayer: true, taxReviewed: true,
    companySnapshot: COMPANY,
    beneficiarySnapshot: {
      name: 'Fournisseur & Fils', identifierType: 'MF', tax: '7654321B', category: 'PM', resident: true, countryCode: 'TN',
      phone: '71 000 000', email: 'contact@fournisseur.tn', address: 'Rue de Marseille, Tunis',
    },
    tej: { status: 'to_prepare', officialReference: '', reason: '' },
    ...overrides,
  };
}

// A natural person identified by a CIN, paid without VAT: no additional tax in the file.
function withCin(overrides = {}) {
  return worked({
    id: 'rs-2', certificateNumber: 'RS-2026-0002', dateIso: '2026-11-20', operationCode: 'RS2_000002', sourceReference: 'CHQ-7',
    htAmount: 500, vatRate: 0, grossAmount: 500, baseAmount: 500, vatBase: 0, incomeTaxRate: 10, vatWithholdingRate: 0,
    incomeTaxWithheld: 50, vatWithheld: 0, totalWithheld: 50, netPaid: 450, publicPayer: false,
    beneficiarySnapshot: {
      name: 'Salah & Fils <Sfax>', identifierType: 'CIN', tax: '12345678', birthDate: '1985-03-09', category: 'PP', resident: true,
      countryCode: 'TN', phone: '98 765 432', email: 'salah@example.tn', address: 'Route de l\'aéroport, Sfax',
    },
    ...overrides,
  });
}

module.exports = { COMPANY, worked, withCin };
