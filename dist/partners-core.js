/* The partner directory and the catalogue as rules: telephone keys and
   matching, references, the duplicate-telephone rule, the CSV reader and the
   contact file, and the rules that build a contact or a product from a form.
   No page access, so node can test it; the screens call these rules. */
(function (root) {
  'use strict';

  const MAX_IMPORT_BYTES = 5000000;
  const DUPLICATE_PHONE = 'Ce téléphone existe déjà. Ouvrez la fiche existante ou confirmez une fiche distincte.';
  const DUPLICATE_REF = 'Cette référence existe déjà.';
  const PRODUCT_LOCKED = 'Le suivi, le type et l’unité sont protégés après un mouvement. Archivez cette fiche si nécessaire.';
  const CURRENCY_LOCKED = 'La devise du stock est protégée après un mouvement.';

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function trimmed(value) {
    return text(value).trim();
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function sameText(left, right) {
    return text(left).toLowerCase() === text(right).toLowerCase();
  }

  /* ---- Telephone keys and matching ---- */

  function phoneDigits(value) {
    const digits = text(value)
      .replace(/[\u0660-\u0669]/g, (digit) => String(digit.charCodeAt(0) - 0x0660))
      .replace(/[\u06f0-\u06f9]/g, (digit) => String(digit.charCodeAt(0) - 0x06f0))
      .replace(/[^0-9]/g, '');
    return digits.startsWith('00') ? digits.slice(2) : digits;
  }

  // A Tunisian number with or without its country code gives one key.
  function phoneKey(value) {
    const digits = phoneDigits(value);
    return digits.length === 11 && digits.startsWith('216') ? digits.slice(3) : digits;
  }

  function phoneMatches(phone, query) {
    if (/[A-Za-z]/.test(text(query))) return false;
    const wanted = phoneDigits(query);
    if (!wanted) return false;
    return phoneDigits(phone).includes(wanted) || phoneKey(phone).includes(phoneKey(query));
  }

  function contactMatches(contact, query) {
    const wanted = trimmed(query);
    if (!wanted) return true;
    const record = isObject(contact) ? contact : {};
    if (phoneMatches(record.phone, wanted)) return true;
    return [record.name, record.ref, record.tax].map(text).join(' ').toLowerCase().includes(wanted.toLowerCase());
  }

  // The other contact that already holds this telephone's key, else null.
  function phoneOwner(contacts, phone, isEdited) {
    const key = phoneKey(phone);
    if (!key) return null;
    return (contacts || []).find((contact) => isObject(contact) && !isEdited(contact) && phoneKey(contact.phone) === key) || null;
  }

  /* ---- References ---- */

  function referenceFor(prefix, list, series = '') {
    const head = series ? `${prefix}-${series}-` : `${prefix}-`;
    const taken = new Set((list || []).map((item) => (isObject(item) ? item.ref : undefined)));
    let counter = 1;
    while (taken.has(head + String(counter).padStart(4, '0'))) counter += 1;
    return head + String(counter).padStart(4, '0');
  }

  // Every load: an empty or repeated reference (in any case) gets the next
  // free ART- number, so two products never share one.
  function migrateProductReferences(list) {
    const items = (list || []).filter(isObject);
    const lower = (value) => trimmed(value).toLowerCase();
    const earlier = new Set();
    let counter = 1;
    items.forEach((product, index) => {
      const ref = trimmed(product.ref);
      if (!ref || earlier.has(lower(ref))) {
        const usedLater = (candidate) => items.some((other, at) => at !== index && lower(other.ref) === lower(candidate));
        let candidate = `ART-${String(counter).padStart(6, '0')}`;
        while (earlier.has(lower(candidate)) || usedLater(candidate)) {
          counter += 1;
          candidate = `ART-${String(counter).padStart(6, '0')}`;
        }
        if (ref) {
          const previous = Array.isArray(product.previousRefs) ? product.previousRefs : [];
          product.previousRefs = previous.includes(product.ref) ? previous : [...previous, product.ref];
        }
        product.ref = candidate;
      }
      earlier.add(lower(product.ref));
    });
    for (const product of items) product.barcode = text(product.barcode) || text(product.ref);
    return list;
  }

  /* ---- Contacts ---- */

  function initials(name) {
    return trimmed(name).split(/\s+/).filter(Boolean).slice(0, 2).map((word) => word[0]).join('').toUpperCase();
  }

  // The contact a form makes; `input` holds the trimmed form values.
  function contactRecord(input, { previous = null, contacts = [], operationId, series = '', confirmDuplicate = false }) {
    const before = isObject(previous) ? previous : null;
    const isEdited = (contact) => before !== null && contact === before;
    if (!confirmDuplicate && phoneOwner(contacts, input.phone, isEdited)) throw new Error(DUPLICATE_PHONE);
    const name = trimmed(input.name);
    if (!name) throw new Error('Indiquez le nom du client.');
    const ref = trimmed(input.ref) || trimmed(before && before.ref) || referenceFor('CLI', contacts, series);
    if (contacts.some((contact) => isObject(contact) && !isEdited(contact) && sameText(trimmed(contact.ref), ref))) {
      throw new Error(DUPLICATE_REF);
    }
    return {
      ...(before || {}),
      ...input,
      name,
      ref,
      uuid: (before && before.uuid) || operationId,
      role: input.role || 'Client',
      initials: initials(name),
      type: input.identifierType === 'CIN' ? 'Particulier' : 'Entreprise',
      phone: input.phone || '',
      tax: input.tax || '',
      invoiced: before && Number.isFinite(Number(before.invoiced)) ? Number(before.invoiced) : 0,
      due: before && Number.isFinite(Number(before.due)) ? Number(before.due) : 0,
    };
  }

  /* ---- CSV reading ---- */

  function count(line, character) {
    return line.split(character).length - 1;
  }

  function parseDelimitedText(input) {
    const source = text(input);
    const firstLine = source.split('\n')[0];
    const separator = count(firstLine, ';') >= count(firstLine, ',') ? ';' : ',';
    const body = source.startsWith('\uFEFF') ? source.slice(1) : source;
    const rows = [];
    let row = [];
    let cell = '';
    let quoted = false;
    for (let i = 0; i <= body.length; i += 1) {
      const character = i === body.length ? '\n' : body[i];
      if (quoted) {
        if (character === '"' && body[i + 1] === '"') {
          cell += '"';
          i += 1;
        } else if (character === '"') {
          quoted = false;
        } else if (i < body.length) {
          cell += character;
        }
      } else if (character === '"') {
        quoted = true;
      } else if (character === separator) {
        row.push(cell.trim());
        cell = '';
      } else if (character === '\n') {
        row.push(cell.trim());
        if (row.some((value) => value !== '')) rows.push(row);
        row = [];
        cell = '';
      } else {
        cell += character;
      }
    }
    // A file ending inside quotes still gives its last cell.
    if (quoted) {
      row.push(cell.trim());
      if (row.some((value) => value !== '')) rows.push(row);
    }
    return rows;
  }

  function normalizeHeader(value) {
    return text(value).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
      .replace(/[^a-z0-9]+/g, ' ').trim();
  }

  const IMPORT_COLUMNS = [
    ['name', ['nom', 'name', 'raison sociale', 'client', 'fournisseur']],
    ['role', ['role', 'type de contact', 'client fournisseur']],
    ['phone', ['telephone', 'tel', 'phone']],
    ['email', ['email', 'e mail', 'courriel']],
    ['tax', ['matricule fiscal', 'nif', 'mf', 'identifiant fiscal']],
    ['identifierType', ['type identifiant', 'type d identifiant', 'identifier type']],
    ['birthDate', ['date naissance', 'date de naissance', 'birth date']],
    ['address', ['adresse', 'address']],
    ['lang', ['langue', 'language']],
    ['type', ['type', 'forme', 'categorie']],
  ];

  // The program's own files put an apostrophe before a text a spreadsheet
  // would read as a formula; one such apostrophe is taken off again, so an
  // exported contact reads back as it was. A value that itself began with
  // an apostrophe before one of those characters loses it on the way.
  function unguarded(cell) {
    return /^'\s*[=+@-]/.test(cell) ? cell.slice(1) : cell;
  }

  function importedRole(cell) {
    const role = text(cell).toLowerCase();
    if (role.includes('fourn') && role.includes('client')) return 'Client + fournisseur';
    return role.includes('fourn') ? 'Fournisseur' : 'Client';
  }

  /* ---- The file's encoding ---- */

  // Spreadsheets on Windows save "CSV (point-virgule)" in the system's
  // code page, not in UTF-8: Windows-1252 for French, Windows-1256 for
  // Arabic. A file is read as UTF-8 only when it is valid UTF-8; otherwise
  // the code page is chosen from the bytes, and a file that is neither is
  // refused rather than imported with replacement characters.
  const UTF16_FILE = 'Ce fichier est enregistré en UTF-16. Enregistrez-le en « CSV UTF-8 » ou en « CSV (séparateur : point-virgule) », puis importez-le à nouveau.';
  const UNREADABLE_FILE = 'Ce fichier n’est pas un texte CSV lisible. Enregistrez-le en « CSV UTF-8 », puis importez-le à nouveau.';
  // Windows-1252 is Latin-1 but for 0x80 to 0x9F, written out here because
  // some decoders read that label as Latin-1; 0 marks the five bytes it
  // leaves unassigned, which no text of that code page holds.
  const WINDOWS_1252_HIGH = [
    0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
    0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
  ];
  const ARABIC_LETTER = /^[\u0600-\u06ff]$/u;
  const LETTER = /^\p{L}$/u;
  let arabicBytes = null;

  // The bytes from 0xC0 up that are Arabic letters in Windows-1256; the
  // lower-case French accents (à â ç è é ê ë î ï ô ù û ü) are not among them.
  function arabicLetterBytes() {
    if (!arabicBytes) {
      const decoder = new TextDecoder('windows-1256');
      arabicBytes = new Set();
      for (let byte = 0xc0; byte <= 0xff; byte += 1) {
        const character = decoder.decode(new Uint8Array([byte]));
        if (ARABIC_LETTER.test(character) && LETTER.test(character)) arabicBytes.add(byte);
      }
    }
    return arabicBytes;
  }

  function isAsciiLetter(byte) {
    return (byte >= 0x41 && byte <= 0x5a) || (byte >= 0x61 && byte <= 0x7a);
  }

  // An Arabic word: two or more Windows-1256 Arabic letters from 0xC0 up in
  // a row, with no ASCII letter touching the run (upper-case French accents
  // such as É sit in that range too, but always beside Latin letters).
  function holdsArabicWord(bytes) {
    const letters = arabicLetterBytes();
    let start = -1;
    for (let i = 0; i <= bytes.length; i += 1) {
      if (i < bytes.length && letters.has(bytes[i])) {
        if (start < 0) start = i;
        continue;
      }
      if (start >= 0 && i - start >= 2 && !isAsciiLetter(bytes[start - 1]) && !(i < bytes.length && isAsciiLetter(bytes[i]))) return true;
      start = -1;
    }
    return false;
  }

  // UTF-16 with its byte-order mark, or without one: zero bytes in every
  // other place of the file's start.
  function looksUtf16(bytes) {
    if (bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff))) return true;
    const sample = Math.min(bytes.length, 512) & ~1;
    let even = 0;
    let odd = 0;
    for (let i = 0; i < sample; i += 1) if (bytes[i] === 0) i % 2 ? (odd += 1) : (even += 1);
    return sample >= 4 && Math.max(even, odd) >= sample / 4;
  }

  // A zero byte marks a binary file (a workbook renamed .csv, for one).
  function holdsZeroByte(bytes) {
    return bytes.includes(0);
  }

  function decodeImport(bytes) {
    if (bytes.byteLength > MAX_IMPORT_BYTES) throw new Error('Le fichier dépasse 5 Mo.');
    if (looksUtf16(bytes)) throw new Error(UTF16_FILE);
    if (holdsZeroByte(bytes)) throw new Error(UNREADABLE_FILE);
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      // Not UTF-8: one of the two code pages below.
    }
    if (holdsArabicWord(bytes)) return new TextDecoder('windows-1256').decode(bytes);
    return decodeWindows1252(bytes);
  }

  function decodeWindows1252(bytes) {
    const units = new Uint16Array(bytes.length);
    for (let i = 0; i < bytes.length; i += 1) {
      const byte = bytes[i];
      const unit = byte >= 0x80 && byte <= 0x9f ? WINDOWS_1252_HIGH[byte - 0x80] : byte;
      if (unit === 0) throw new Error(UNREADABLE_FILE);
      units[i] = unit;
    }
    let text = '';
    for (let at = 0; at < units.length; at += 8192) text += String.fromCharCode.apply(null, units.subarray(at, at + 8192));
    return text;
  }

  // A reference "CLI-" (with the series) and the lowest counter that no
  // contact holds in any case. Accepted rows only ever take the counter
  // found, so the search goes on from there for the next row.
  function referenceCounter(prefix, list, series) {
    const head = series ? `${prefix}-${series}-` : `${prefix}-`;
    const taken = new Set(list.map((item) => trimmed(item.ref).toLowerCase()));
    let counter = 1;
    return () => {
      let candidate = head + String(counter).padStart(4, '0');
      while (taken.has(candidate.toLowerCase())) {
        counter += 1;
        candidate = head + String(counter).padStart(4, '0');
      }
      counter += 1;
      return candidate;
    };
  }

  /* The contacts a CSV file adds to `existing`, in steps so that the page
     can show its progress between them; `validate` applies the e-mail and
     telephone rules and throws their message. A failing row throws out of
     its step, so an import is whole or nothing. Each row costs the same
     whatever came before it: names and telephone keys already seen are
     looked up, not searched. */
  function contactImport(bytes, existing, { validate = () => {}, lang = 'fr', series = '' } = {}) {
    const rows = parseDelimitedText(decodeImport(bytes));
    if (rows.length < 2) throw new Error('Le fichier CSV ne contient aucune fiche.');
    const headers = rows[0].map(normalizeHeader);
    const columns = Object.fromEntries(IMPORT_COLUMNS.map(([key, aliases]) => [key, headers.findIndex((header) => aliases.includes(header))]));
    if (columns.name < 0) throw new Error('Ajoutez une colonne « Nom » ou « Raison sociale ».');
    const known = (existing || []).filter(isObject);
    const names = new Set(known.map((contact) => text(contact.name).toLowerCase()));
    const keys = new Set(known.map((contact) => phoneKey(contact.phone)).filter(Boolean));
    const nextReference = referenceCounter('CLI', known, series);
    const accepted = [];
    let skipped = 0;
    let next = 1;

    function importRow(cells, line) {
      const cell = (key) => (columns[key] >= 0 ? unguarded(text(cells[columns[key]])) : '');
      const name = cell('name');
      if (!name) {
        skipped += 1;
        return;
      }
      try {
        validate({ phone: cell('phone'), email: cell('email') });
      } catch (error) {
        const message = error && error.message ? error.message : String(error);
        throw new Error(lang === 'ar' ? `السطر ${line}: ${message}` : `Ligne ${line} : ${message}`);
      }
      const key = phoneKey(cell('phone'));
      if (names.has(name.toLowerCase()) || (key && keys.has(key))) {
        skipped += 1;
        return;
      }
      names.add(name.toLowerCase());
      if (key) keys.add(key);
      accepted.push({
        name,
        role: importedRole(cell('role')),
        ref: nextReference(),
        initials: initials(name),
        type: cell('type') || 'Entreprise',
        identifierType: cell('identifierType') || 'MF',
        birthDate: cell('birthDate'),
        phone: cell('phone'),
        email: cell('email'),
        tax: cell('tax'),
        address: cell('address'),
        lang: cell('lang') || 'Français',
        invoiced: 0,
        due: 0,
        photo: '',
      });
    }

    return {
      rows: rows.length - 1,
      read: () => next - 1,
      // Reads up to `limit` more rows; true once every row is read.
      step(limit = Infinity) {
        for (let n = 0; n < limit && next < rows.length; n += 1, next += 1) importRow(rows[next], next + 1);
        return next >= rows.length;
      },
      result: () => ({ accepted, skipped }),
    };
  }

  function importContacts(bytes, existing, options) {
    const job = contactImport(bytes, existing, options);
    job.step();
    return job.result();
  }

  function importNotice(added, skipped) {
    const plural = (n) => (n > 1 ? 's' : '');
    const ignored = skipped ? ` · ${skipped} ignoré${plural(skipped)}` : '';
    return `${added} contact${plural(added)} importé${plural(added)}${ignored}.`;
  }

  /* ---- The contact file ---- */

  const EXPORT_HEADER = ['Nom', 'Rôle', 'Type identifiant', 'Identifiant', 'Date de naissance', 'Téléphone', 'E-mail', 'Adresse', 'Langue'];

  function contactFileName(contact) {
    return `ondrix-contact-${text(contact.name).replace(/[^A-Za-z0-9]+/g, '-').toLowerCase()}.csv`;
  }

  // `csvText` is the one CSV cell rule of the page, handed in.
  function contactFile(contact, csvText) {
    const c = isObject(contact) ? contact : {};
    const row = [c.name, c.role, c.identifierType || 'MF', c.tax, c.birthDate || '', c.phone, c.email, c.address, c.lang]
      .map((value) => text(value));
    return { name: contactFileName(c), text: csvText([EXPORT_HEADER, row]), type: 'text/csv;charset=utf-8' };
  }

  /* ---- Products ---- */

  function hasStockHistory(product, movements) {
    const id = isObject(product) ? product.uuid : undefined;
    return (movements || []).some((movement) => isObject(movement) && Array.isArray(movement.lines)
      && movement.lines.some((line) => isObject(line) && line.productId === id));
  }

  // An empty VAT field means 0 once the user cleared it; the company's rate
  // applies only when the form never sent the field.
  function productVat(value, defaultVat, number) {
    const given = value === undefined || value === null ? (Number.isFinite(Number(defaultVat)) ? defaultVat : 0) : value;
    const rate = trimmed(given) === '' ? 0 : number(given, 'TVA');
    if (rate > 100) throw new Error('TVA invalide.');
    return rate;
  }

  function defaultUnit(kind) {
    return kind === 'Service' ? 'Forfait' : 'Pièce';
  }

  /* The product a form makes, and the initial movement it asks for. `rules`
     holds the stock and economics modules; `costInput` is the form's cost
     section, undefined without one. */
  function productRecord(input, context) {
    const { previous = null, products = [], movements = [], company = {}, operationId, series = '', costAllowed = false, rules } = context;
    const before = isObject(previous) ? previous : null;
    const isEdited = (product) => before !== null && product === before;
    const name = trimmed(input.name);
    if (!name) throw new Error('Indiquez une désignation.');
    const kind = input.kind === 'Service' ? 'Service' : 'Produit';
    const ref = trimmed(input.ref) || trimmed(before && before.ref) || referenceFor(kind === 'Service' ? 'SERV' : 'ART', products, series);
    if (products.some((product) => isObject(product) && !isEdited(product) && sameText(trimmed(product.ref), ref))) {
      throw new Error(DUPLICATE_REF);
    }
    const price = rules.economics.optional(input.price, 'Montant');
    const vat = productVat(input.vat, company.defaultVat, rules.stock.number);
    const trackStock = kind === 'Produit' && input.trackStock === true;
    const unit = trimmed(input.unit) || trimmed(before && before.unit) || defaultUnit(kind);
    const history = before !== null && hasStockHistory(before, movements);
    const kindBefore = before && before.kind === 'Service' ? 'Service' : 'Produit';
    const unitBefore = before ? trimmed(before.unit) || defaultUnit(kindBefore) : '';
    if (history && (kind !== kindBefore || trackStock !== (before.trackStock === true) || unit !== unitBefore)) {
      throw new Error(PRODUCT_LOCKED);
    }
    let economics = before && isObject(before.economics) ? before.economics : undefined;
    if (costAllowed) {
      const costInput = isObject(input.costInput) ? input.costInput
        : (input.purchasePrice !== undefined ? { purchasePrice: input.purchasePrice } : undefined);
      economics = rules.economics.normalize(costInput || economics, economics, company);
    }
    const purchasePrice = economics && economics.purchasePrice !== undefined ? economics.purchasePrice : null;
    const costCurrency = textOr(economics && economics.currency, before && before.costCurrency, company.currency);
    if (history && before.trackStock === true && trimmed(before.costCurrency) && costCurrency !== before.costCurrency) {
      throw new Error(CURRENCY_LOCKED);
    }
    const threshold = trimmed(input.lowStockThreshold) === '' ? 0 : rules.stock.number(input.lowStockThreshold, 'Seuil');
    const initialGiven = trimmed(input.initialQuantity) !== '';
    const { initialQuantity, costInput, ...fields } = input;
    const record = {
      ...(before || {}),
      ...fields,
      name,
      ref,
      kind,
      uuid: (before && before.uuid) || operationId,
      price,
      vat,
      trackStock,
      purchasePrice,
      ...(economics ? { economics } : {}),
      costCurrency,
      salePriceBasis: textOr(input.salePriceBasis, before && before.salePriceBasis, company.priceMode, 'HT'),
      stockQuantityKnown: before && typeof before.stockQuantityKnown === 'boolean' ? before.stockQuantityKnown : initialGiven,
      unit,
      active: input.active !== false,
      barcode: textOr(input.barcode, before && before.barcode, ref),
      lowStockThreshold: threshold,
      category: trimmed(input.category),
    };
    const initial = trackStock && !history && initialGiven ? {
      id: `initial:${record.uuid}`,
      kind: 'initial',
      productId: record.uuid,
      quantity: initialQuantity,
      reason: 'Stock initial',
      cost: costAllowed && economics ? rules.economics.reference(economics) : rules.economics.unknown(),
    } : null;
    return { record, initial };
  }

  function textOr(...values) {
    const found = values.find((value) => trimmed(value) !== '');
    return found === undefined ? '' : trimmed(found);
  }

  const api = Object.freeze({
    MAX_IMPORT_BYTES,
    phoneDigits, phoneKey, phoneMatches, contactMatches, phoneOwner,
    referenceFor, migrateProductReferences,
    initials, contactRecord,
    parseDelimitedText, normalizeHeader, contactImport, importContacts, importNotice,
    contactFileName, contactFile,
    hasStockHistory, productVat, defaultUnit, productRecord,
  });
  root.OndrixPartners = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
