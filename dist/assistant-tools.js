/* The three tools an assistant may call where the browser or web view offers
   a model-context interface: list the documents, open the editor, create a
   draft. The rules of each tool live here; the page hands in what touches
   its state (the documents, the editor, the permission check, the save).
   Everything a tool returns comes from the company's records, typed by
   anyone (a customer's name, a note): the tools declare it untrusted, so an
   assistant reads it as data and never as an instruction. */
(function (root) {
  'use strict';

  const KINDS = ['quote', 'order', 'delivery', 'invoice', 'credit', 'receipt'];
  const STATUS_FILTERS = ['all', 'draft', 'validated', 'late'];
  const DEFAULT_VAT = 19;
  const MAX_VAT = 100;
  const ASSISTANT_REFERENCE = 'Créé avec l’assistant Ondrix';
  const TEXTS = Object.freeze({
    status: 'Statut de filtre invalide',
    type: 'Type de document invalide',
    draft: 'Données du brouillon invalides',
    permission: 'Autorisation insuffisante',
    line: 'Ligne de document invalide',
  });

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function fail(text) {
    throw new Error(text);
  }

  function finiteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  /* ---- list_business_documents ---- */

  const statusFilters = {
    all: () => true,
    draft: (doc) => doc.status === 'draft',
    late: (doc) => doc.status === 'overdue',
    validated: (doc) => doc.status !== 'draft',
  };

  function listDocuments(docs, input = {}) {
    const status = isRecord(input) && input.status !== undefined ? input.status : 'all';
    if (!STATUS_FILTERS.includes(status)) fail(TEXTS.status);
    const documents = docs.filter(statusFilters[status]).map((doc) => ({
      type: doc.type, number: doc.id, customer: doc.client, total: doc.total, status: doc.status,
    }));
    return { count: documents.length, documents };
  }

  /* ---- start_document_creation ---- */

  function creationType(input) {
    if (!isRecord(input) || !KINDS.includes(input.type)) fail(TEXTS.type);
    return input.type;
  }

  /* ---- create_document_draft ---- */

  function permissionFor(type) {
    return type === 'receipt' ? 'payments' : 'documents';
  }

  function draftHead(input) {
    const valid = isRecord(input) && KINDS.includes(input.type) && typeof input.customer === 'string'
      && input.customer.trim() !== '' && Array.isArray(input.lines) && input.lines.length > 0;
    if (!valid) fail(TEXTS.draft);
    return { type: input.type, customer: input.customer.trim() };
  }

  // A line the editor could hold: a named product, a quantity above 0, a price
  // of at least 0 and a rate from 0 to 100, every one a finite number.
  function draftLine(item) {
    if (!isRecord(item) || typeof item.product !== 'string' || item.product === '') fail(TEXTS.line);
    const { quantity, unit_price: price } = item;
    const vat = item.vat_rate === undefined ? DEFAULT_VAT : item.vat_rate;
    if (!finiteNumber(quantity) || quantity <= 0) fail(TEXTS.line);
    if (!finiteNumber(price) || price < 0) fail(TEXTS.line);
    if (!finiteNumber(vat) || vat < 0 || vat > MAX_VAT) fail(TEXTS.line);
    return { product: item.product, qty: quantity, price, vat };
  }

  /* ---- The tools ---- */

  const untrusted = (readOnly) => ({ readOnlyHint: readOnly, untrustedContentHint: true });
  const kindSchema = { type: 'string', enum: KINDS };

  // page: documents(), requirePermission(permission), beginDocument(type),
  // saveDraft({type, customer, reference, lines}) -> the saved record.
  function tools(page) {
    return [
      {
        name: 'list_business_documents',
        title: 'Lister les documents',
        description: 'Retourne les documents enregistrés localement dans Ondrix, avec un filtre de statut facultatif.',
        inputSchema: { type: 'object', properties: { status: { type: 'string', enum: STATUS_FILTERS } }, additionalProperties: false },
        annotations: untrusted(true),
        execute: async (input) => listDocuments(page.documents(), input === undefined ? {} : input),
      },
      {
        name: 'start_document_creation',
        title: 'Commencer une nouvelle pièce',
        description: 'Ouvre le même éditeur que l’interface pour commencer directement un devis, un bon de livraison, une facture ou un reçu.',
        inputSchema: { type: 'object', properties: { type: kindSchema }, required: ['type'], additionalProperties: false },
        annotations: untrusted(false),
        execute: async (input) => {
          const type = creationType(input);
          // The editor refuses silently; the assistant must hear the refusal.
          if (!page.requirePermission(permissionFor(type))) fail(TEXTS.permission);
          page.beginDocument(type);
          return { status: 'editing', type, number_assignment: 'on_validation' };
        },
      },
      {
        name: 'create_document_draft',
        title: 'Créer un brouillon',
        description: 'Crée un brouillon local avec un client et une ou plusieurs lignes, puis affiche la liste des documents.',
        inputSchema: {
          type: 'object',
          properties: {
            type: kindSchema,
            customer: { type: 'string', minLength: 1 },
            lines: {
              type: 'array',
              minItems: 1,
              items: {
                type: 'object',
                properties: {
                  product: { type: 'string', minLength: 1 },
                  quantity: { type: 'number', exclusiveMinimum: 0 },
                  unit_price: { type: 'number', minimum: 0 },
                  vat_rate: { type: 'number', minimum: 0, maximum: MAX_VAT },
                },
                required: ['product', 'quantity', 'unit_price'],
                additionalProperties: false,
              },
            },
          },
          required: ['type', 'customer', 'lines'],
          additionalProperties: false,
        },
        annotations: untrusted(false),
        execute: async (input) => {
          const { type, customer } = draftHead(input);
          if (!page.requirePermission(permissionFor(type))) fail(TEXTS.permission);
          const lines = input.lines.map(draftLine);
          // Answered only once the save went through; a failed save throws its own text.
          const record = await page.saveDraft({ type, customer, reference: ASSISTANT_REFERENCE, lines });
          return { status: 'draft_created', type, customer, line_count: lines.length, total: record.total, number: record.id };
        },
      },
    ];
  }

  // The tools live as long as the page: their abort signal never fires.
  function register(modelContext, page) {
    if (!modelContext || typeof modelContext.registerTool !== 'function') return;
    const lifetime = new AbortController();
    for (const tool of tools(page)) {
      try {
        const pending = modelContext.registerTool(tool, { signal: lifetime.signal });
        if (pending && typeof pending.then === 'function') pending.then(undefined, () => {});
      } catch {
        // A tool the interface refuses is simply not offered.
      }
    }
  }

  root.OndrixAssistantTools = Object.freeze({ TEXTS, listDocuments, creationType, tools, register });
})(globalThis);
