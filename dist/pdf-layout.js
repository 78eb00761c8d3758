/* A4 pages of a commercial document. The namespace measures and lays the
   document out as drawing commands in page pixels (1240 x 1754, A4 at 150
   dpi) and replays them on a canvas context; it is pure apart from the
   context it is handed, so node can test it. What the user previews is what
   is saved or printed: the preview, the PDF and the print pages all replay
   the same commands. The page functions at the end of the file gather the
   document, draw the pages on canvases and assemble the PDF. */
const OndrixPdfLayout = (function () {
  'use strict';

  const WIDTH = 1240;
  const HEIGHT = 1754;
  const BOTTOM = HEIGHT - 88;
  const INK = '#172033';
  const MUTED = '#667085';
  const BORDER = '#d9deea';
  const BOX = '#f7f7fc';
  const HEADER_FILL = '#eff0fb';
  const ROW_FILLS = ['#fff', '#fbfbfd'];
  const WHITE = '#fff';
  const WATERMARK_COLOR = '#6554e8';
  const HEADER_ERROR = 'Coordonnées ou référence trop longues pour un en-tête A4. Réduisez ces champs et placez les détails dans les notes.';

  const PROFILES = Object.freeze([
    Object.freeze({ name: 'comfortable', margin: 64, gap: 22, pad: 14, size: 23, leading: 29, logo: 88 }),
    Object.freeze({ name: 'compact', margin: 50, gap: 16, pad: 10, size: 22, leading: 27, logo: 72 }),
    Object.freeze({ name: 'dense', margin: 44, gap: 12, pad: 8, size: 21, leading: 25, logo: 64 }),
  ]);

  function font(weight, px) {
    return `${weight} ${px}px Arial, sans-serif`;
  }

  function textOf(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function number(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  // The page's rounding: floor((n + 2^-52) x 10^d + 0.5) / 10^d.
  function round3(value) {
    return Math.floor((value + 2 ** -52) * 1000 + 0.5) / 1000;
  }

  /* ---- Texts of the document pages ---- */

  const LABELS = Object.freeze({
    issued: ['Émis le', 'تاريخ الإصدار'],
    client: ['Client', 'الحريف'],
    subject: ['Objet', 'الموضوع'],
    designation: ['Désignation', 'البيان', 'Désignation / البيان'],
    quantity: ['Qté', 'الكمية'],
    unitPrice: ['Prix HT', 'السعر دون أداء'],
    vat: ['TVA', 'الأداء'],
    lineTotal: ['Total HT', 'المجموع'],
    totalHt: ['Total HT', 'المجموع دون أداء'],
    fodec: ['FODEC', 'فوداك'],
    stamp: ['Timbre fiscal', 'الطابع الجبائي'],
    total: ['Total TTC', 'المجموع النهائي'],
    terms: ['Conditions', 'الشروط'],
    bank: ['Coordonnées bancaires', 'البيانات البنكية'],
    recipientPhone: ['Téléphone du destinataire / réceptionnaire', 'هاتف المرسل إليه / المستلِم', 'Tél. réceptionnaire / هاتف المستلِم'],
    driver: ['Nom du chauffeur', 'اسم السائق', 'Nom du chauffeur / اسم السائق'],
    vehicleRegistration: ['Matricule du camion', 'رقم تسجيل الشاحنة', 'Matricule du camion / رقم التسجيل'],
    dueDate: ['Échéance', 'تاريخ الاستحقاق'],
    balance: ['Reste à recevoir', 'المتبقي'],
    linkedInvoice: ['Facture liée', 'الفاتورة المرتبطة'],
    paymentMethod: ['Mode de paiement', 'طريقة الدفع'],
    independentPayment: ['Encaissement indépendant', 'خلاص مستقل'],
    receivedAmount: ['Montant encaissé', 'المبلغ المقبوض'],
    page: ['Page', 'صفحة'],
    draft: ['BROUILLON', 'مسودة'],
  });

  function labels(languageMode) {
    const column = (texts) => {
      if (languageMode === 'ar') return texts[1];
      if (languageMode === 'bilingual' && texts[2]) return texts[2];
      return texts[0];
    };
    return Object.fromEntries(Object.entries(LABELS).map(([key, texts]) => [key, column(texts)]));
  }

  // "Ondrix-" + kind prefix + "-" + the identifier reduced to ASCII letters, digits, "_" and "-".
  function fileName(id, prefix) {
    const identifier = textOf(id || 'BROUILLON').normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/[^A-Za-z0-9_-]+/g, '-')
      .replace(/^-+|-+$/g, '');
    return `Ondrix-${prefix || 'DOC'}-${identifier || 'BROUILLON'}.pdf`;
  }

  const RTL_CHARACTER = /[\u0590-\u08ff]/;

  function hasRtl(text) {
    return RTL_CHARACTER.test(textOf(text));
  }

  const BIDI_MARKS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

  /* ---- Wrapping ---- */

  // Greedy filling; a word wider than the line is cut between whole characters.
  function wrap(measure, value, maxWidth) {
    const result = [];
    for (const paragraph of textOf(value).split('\n')) {
      const words = paragraph.split(/\s+/).filter(Boolean);
      if (!words.length) {
        result.push('');
        continue;
      }
      let line = '';
      for (const word of words) {
        if (line && measure(line + ' ' + word) <= maxWidth) {
          line += ' ' + word;
          continue;
        }
        if (line) result.push(line);
        line = '';
        if (measure(word) <= maxWidth) {
          line = word;
          continue;
        }
        for (const character of Array.from(word)) {
          if (line && measure(line + character) > maxWidth) {
            result.push(line);
            line = '';
          }
          line += character;
        }
      }
      if (line) result.push(line);
    }
    return result;
  }

  // The report pages' wrapping: a line's first word is always kept whole.
  function canvasLines(ctx, text, maxWidth) {
    const measure = (value) => ctx.measureText(value).width;
    const result = [];
    for (const paragraph of textOf(text).split(/\r?\n/)) {
      const words = paragraph.trim().split(/\s+/).filter(Boolean);
      if (!words.length) {
        result.push('');
        continue;
      }
      let line = words[0];
      for (const word of words.slice(1)) {
        if (measure(line + ' ' + word) <= maxWidth) {
          line += ' ' + word;
          continue;
        }
        result.push(line);
        if (measure(word) <= maxWidth) {
          line = word;
          continue;
        }
        line = '';
        for (const character of Array.from(word)) {
          if (line && measure(line + character) > maxWidth) {
            result.push(line);
            line = '';
          }
          line += character;
        }
      }
      if (line) result.push(line);
    }
    return result;
  }

  /* ---- Composing one attempt ---- */

  const APPLIED_TAX_KIND = 'percent';

  function compose(ctx, data, helpers, hasLogo, hasStamp, profile) {
    const { margin: m, gap: g, pad: p, size: s, leading: ld, logo: lg } = profile;
    const W = WIDTH - 2 * m;
    const source = data.source || {};
    const type = data.type;
    const ar = data.languageMode === 'ar';
    const bilingual = data.languageMode === 'bilingual';
    const tr = (french, arabic) => (ar ? arabic : french);
    const L = helpers.labels;
    const amount = (value) => helpers.amount(value, data.currency);
    const issuer = data.issuer || {};
    const partner = data.partner || {};
    const totals = data.totals || {};
    const taxSettings = data.taxSettings || {};
    const brand = OndrixAppearance.forDocument(source).color;
    const showPayments = OndrixAppearance.showPayments(source, type);
    const isolate = (value) => (ar && value ? '\u2066' + value + '\u2069' : textOf(value));
    const idText = source.id || L.draft;

    const pages = [];
    let page = null;
    let y = 0;

    // Setting a context's font parses it again, which costs as much as a measurement.
    let measuringFont = null;
    const lines = (value, maxWidth, weight = 400, px = s) => {
      const wanted = font(weight, px);
      if (wanted !== measuringFont) {
        ctx.font = wanted;
        measuringFont = wanted;
      }
      return wrap((text) => ctx.measureText(text).width, value, maxWidth);
    };
    const text = (value, x, top, w, options = {}) => {
      const { weight = 400, px = s, color = INK, align = 'left', rtl = false, lh = ld } = options;
      const wrapped = Array.isArray(value) ? value : lines(value, w, weight, px);
      page.commands.push({ kind: 'text', lines: wrapped, x, y: top, w, font: font(weight, px), color, align, rtl, lh, height: wrapped.length * lh });
      return top + wrapped.length * lh;
    };
    const rect = (x, top, w, h, fill = BOX, stroke = BORDER) => {
      page.commands.push({ kind: 'rect', x, y: top, w, height: h, fill, stroke });
    };
    const image = (which, x, top, w, h) => {
      page.commands.push({ kind: 'image', which, x, y: top, w, height: h });
    };

    function firstPageHeader() {
      y = m;
      const name = issuer.tradeName || issuer.legalName || 'Votre entreprise';
      if (hasLogo) {
        image('logo', m, y, lg, lg);
      } else {
        rect(m, y, lg, lg, brand, brand);
        const initials = textOf(name).split(/\s+/).filter(Boolean).slice(0, 3).map((word) => Array.from(word)[0]).join('');
        text(initials, m, y + lg / 3, lg, { weight: 800, px: 25, color: WHITE, align: 'center' });
      }

      const leftX = m + lg + g;
      const leftW = W * 0.54 - lg - g;
      let left = text(name, leftX, y, leftW, { weight: 800, px: 29, lh: 34 });
      const contact = [isolate(issuer.phone), isolate(issuer.email)].filter(Boolean).join(' · ');
      const details = [
        issuer.legalName && issuer.legalName !== name ? issuer.legalName : '',
        textOf(issuer.address),
        issuer.taxId ? 'MF / NIF : ' + issuer.taxId : '',
        issuer.register ? 'RNE : ' + issuer.register : '',
        contact,
        textOf(issuer.country),
      ].filter(Boolean);
      if (details.length) left = text(details.join('\n'), leftX, left + p, leftW, { color: MUTED });

      const rightX = m + W * 0.57;
      const rightW = W * 0.43;
      let right = text(helpers.title, rightX, y, rightW, { weight: 800, px: 32, color: brand, align: 'right', lh: 37 });
      right = text(idText, rightX, right + p, rightW, { weight: 700, align: 'right' });
      const date = textOf(data.date).replace(BIDI_MARKS, '');
      const issued = `${L.issued} ${isolate(date)} · ${isolate(data.currency)}`;
      right = text(issued, rightX, right + p, rightW, { px: 20, color: MUTED, align: 'right', lh: 25 });

      y = Math.max(left, right, m + lg) + g;
      rect(m, y, W, 3, brand, brand);
      y += g;

      const clientLines = [
        partner.name || source.client || 'Client comptoir',
        textOf(partner.address),
        partner.tax ? 'MF / NIF : ' + partner.tax : '',
        [isolate(partner.phone), isolate(partner.email)].filter(Boolean).join(' · '),
      ].filter(Boolean);
      const column = (W - g) / 2;
      const wrappedClient = lines(clientLines.join('\n'), column - 2 * p);
      const information = informationLines();
      const wrappedInformation = information.length ? lines(information.join('\n'), column - 2 * p) : [];
      const boxHeight = Math.max(wrappedClient.length + 1, wrappedInformation.length) * ld + 3 * p;
      rect(m, y, column, boxHeight);
      text(L.client, m + p, y + p, column - 2 * p, { weight: 700, px: 20, color: brand });
      text(wrappedClient, m + p, y + ld + 2 * p, column - 2 * p, { rtl: ar });
      if (wrappedInformation.length) text(wrappedInformation, m + column + g + p, y + p, column - 2 * p);
      y += boxHeight + g;
      if (y > BOTTOM - 100) throw new Error(HEADER_ERROR);
    }

    function informationLines() {
      const info = [];
      if (source.reference) info.push(`${L.subject} : ${source.reference}`);
      if (type === 'delivery') {
        if (source.recipientPhone) info.push(`${L.recipientPhone} :`, isolate(source.recipientPhone));
        info.push(`${L.driver} : ${source.driverName || '—'}`);
        info.push(`${L.vehicleRegistration} : ${source.vehicleRegistration || '—'}`);
      }
      if (type === 'invoice' && source.dueDate) {
        info.push(`${L.dueDate} : ${helpers.formatDate(source.dueDate)}`);
        if (showPayments) {
          const settlement = source.settlement;
          const balance = settlement && settlement.balance !== undefined && settlement.balance !== null
            ? settlement.balance
            : Math.max(0, number(totals.total) - number(source.paid));
          info.push(`${L.balance} : ${amount(balance)}`);
        }
      }
      if (type === 'receipt') {
        info.push(source.linkedDocumentId ? `${L.linkedInvoice} : ${source.linkedDocumentId}` : L.independentPayment);
        const method = [source.paymentMethod, source.paymentReference].filter(Boolean).join(' · ');
        info.push(`${L.paymentMethod} : ${method || '—'}`);
      }
      return info;
    }

    function continuationHeader() {
      y = m;
      const title = text(helpers.title, m, y, W * 0.56, { weight: 700, px: 26, color: brand, lh: 31 });
      const id = text(idText, m + W * 0.58, y, W * 0.42, { weight: 700, align: 'right' });
      y = Math.max(title, id) + g;
    }

    // Each page remembers where its content starts, so a block drawn
    // beside another one that ran onto later pages can follow it there.
    function startPage(first = false) {
      page = { commands: [] };
      pages.push(page);
      if (first) firstPageHeader();
      else continuationHeader();
      page.contentTop = y;
    }

    function nextPage() {
      const index = pages.indexOf(page);
      if (index < pages.length - 1) {
        page = pages[index + 1];
        y = page.contentTop;
      } else {
        startPage(false);
      }
    }

    /* Table */
    const columns = tableColumns().map((column, index, all) => {
      const x = m + all.slice(0, index).reduce((sum, c) => sum + c.share * W, 0);
      return { ...column, x, w: column.share * W, label: L[column.label] };
    });
    const headerHeight = Math.max(...columns.map((c) => lines(c.label, c.w - 2 * p, 700, 20).length)) * 25 + 2 * p;

    function tableColumns() {
      if (type === 'receipt') {
        return [{ key: 'product', label: 'designation', share: 0.7, align: 'left' },
          { key: 'total', label: 'receivedAmount', share: 0.3, align: 'right' }];
      }
      if (!data.showPrices) {
        return [{ key: 'product', label: 'designation', share: 0.84, align: 'left' },
          { key: 'qty', label: 'quantity', share: 0.16, align: 'center' }];
      }
      if (taxSettings.vat) {
        return [{ key: 'product', label: 'designation', share: 0.44, align: 'left' },
          { key: 'qty', label: 'quantity', share: 0.08, align: 'center' },
          { key: 'price', label: 'unitPrice', share: 0.17, align: 'right' },
          { key: 'vat', label: 'vat', share: 0.09, align: 'center' },
          { key: 'total', label: 'lineTotal', share: 0.22, align: 'right' }];
      }
      return [{ key: 'product', label: 'designation', share: 0.48, align: 'left' },
        { key: 'qty', label: 'quantity', share: 0.1, align: 'center' },
        { key: 'price', label: 'unitPrice', share: 0.18, align: 'right' },
        { key: 'total', label: 'lineTotal', share: 0.24, align: 'right' }];
    }

    function tableHeader() {
      for (const c of columns) {
        rect(c.x, y, c.w, headerHeight, HEADER_FILL);
        text(c.label, c.x + p, y + p, c.w - 2 * p, { weight: 700, px: 20, lh: 25, align: c.align });
      }
      y += headerHeight;
    }

    function ttcDivisor(line) {
      if (line.priceBasis !== 'TTC') return 1;
      const fodec = taxSettings.fodec && line.fodecApplicable !== false ? 1 + number(taxSettings.fodecRate) / 100 : 1;
      const vat = taxSettings.vat ? 1 + number(line.vat) / 100 : 1;
      return fodec * vat;
    }

    function appliedTaxes(result) {
      if (type === 'receipt' || taxSettings.version !== 2 || !result || !Array.isArray(result.taxes)) return '';
      const defined = new Map((taxSettings.taxes || []).map((tax) => [tax.id, tax]));
      return result.taxes.filter((tax) => defined.has(tax.id)).map((tax) => {
        const definition = defined.get(tax.id);
        const label = ar && definition.labelAr ? definition.labelAr : definition.label;
        return `${label} : ${definition.kind === APPLIED_TAX_KIND ? tax.rate + ' %' : amount(tax.amount)}`;
      }).join(' · ');
    }

    function cellTexts(line, index) {
      const result = Array.isArray(totals.lines) ? totals.lines[index] : null;
      const product = [ar && line.ar ? line.ar : line.product || 'Article libre'];
      const taxes = appliedTaxes(result);
      if (taxes) product.push(taxes);
      if (bilingual && line.ar) product.push(line.ar);
      const refUnit = [line.ref, line.unit].filter(Boolean).join(' · ');
      if (refUnit) product.push(refUnit);
      if (result && result.exemptionReason) product.push(`${tr('Exonération', 'إعفاء')} : ${result.exemptionReason}`);
      if (number(line.discountPercent)) product.push(`${tr('Remise', 'تخفيض')} ${line.discountPercent} %`);
      const hasPrice = line.price !== undefined && line.price !== null && line.price !== '';
      const divisor = ttcDivisor(line);
      const qty = number(line.qty);
      let price = '';
      let total = '';
      if (result) {
        price = amount(result.unitHt);
        total = amount(result.ht);
      } else if (hasPrice) {
        price = amount(number(line.price) / divisor);
        total = amount(round3(qty * number(line.price) * (1 - number(line.discountPercent) / 100) / divisor));
      }
      return { product: product.join('\n'), qty: String(qty), price, vat: `${number(line.vat)} %`, total };
    }

    function placeLine(line, index) {
      const texts = cellTexts(line, index);
      const cells = columns.map((c) => lines(texts[c.key], c.w - 2 * p, 600));
      const count = Math.max(...cells.map((cell) => cell.length));
      const capacityAt = (top) => Math.floor((BOTTOM - top - 2 * p) / ld);
      const fullPage = Math.floor((BOTTOM - (m + 31 + g + headerHeight) - 2 * p) / ld);
      let offset = 0;
      while (offset < count) {
        const remaining = count - offset;
        let capacity = capacityAt(y);
        if (capacity < 1 || (remaining > capacity && remaining <= fullPage)) {
          startPage(false);
          tableHeader();
          capacity = capacityAt(y);
        }
        const taken = Math.max(1, Math.min(remaining, capacity));
        const height = taken * ld + 2 * p;
        columns.forEach((c, k) => {
          rect(c.x, y, c.w, height, ROW_FILLS[index % 2]);
          const slice = cells[k].slice(offset, offset + taken);
          if (slice.length) text(slice, c.x + p, y + p, c.w - 2 * p, { weight: 600, align: c.align, rtl: ar && c.key === 'product' });
        });
        y += height;
        offset += taken;
      }
    }

    /* Totals and notes */
    function totalsRows() {
      const rows = [];
      if (type === 'receipt') {
        rows.push({ label: L.receivedAmount, value: totals.total, principal: true });
      } else if (data.showPrices) {
        rows.push({ label: L.totalHt, value: totals.ht });
        if (Array.isArray(totals.taxes)) {
          for (const tax of totals.taxes) {
            const label = ar && tax.labelAr ? tax.labelAr : textOf(tax.label);
            const rates = Array.isArray(tax.rates) && tax.rates.length ? ` (${tax.rates.join(' / ')} %)` : '';
            rows.push({ label: label + rates, value: tax.amount });
          }
        } else {
          if (taxSettings.fodec) rows.push({ label: L.fodec, value: totals.fodec });
          if (taxSettings.vat) rows.push({ label: L.vat, value: totals.vat });
          if (taxSettings.stamp) rows.push({ label: L.stamp, value: totals.stamp });
        }
        if (number(totals.roundingAdjustment) !== 0) {
          rows.push({ label: tr('Ajustement d’arrondi', 'تعديل التقريب'), value: totals.roundingAdjustment });
        }
        const principal = type === 'invoice' ? tr('TOTAL TTC FACTURÉ', 'المجموع المفوتر مع الأداء')
          : type === 'delivery' ? tr('TOTAL DE L’OPÉRATION', 'مجموع العملية') : L.total;
        rows.push({ label: principal, value: totals.total, principal: true });
      }
      const settlement = source.settlement;
      if (showPayments && settlement && ['quote', 'order', 'delivery', 'invoice'].includes(type)) {
        const withheld = number(settlement.withheld);
        rows.push({ label: tr('SITUATION DU RÈGLEMENT', 'وضعية الخلاص'), value: null });
        if (number(settlement.credits) > 0) rows.push({ label: tr('Avoirs imputés', 'مبلغ فواتير الإرجاع'), value: settlement.credits });
        rows.push({ label: tr('Avances / règlements reçus', 'التسبقات / المبالغ المقبوضة'), value: round3(number(settlement.paid) - withheld) });
        if (withheld !== 0) rows.push({ label: tr('Retenue justifiée', 'خصم مبرّر'), value: withheld });
        const last = ar ? 'الصافي للدفع' : type === 'delivery' ? 'NET À PAYER' : 'Reste à régler';
        rows.push({ label: last, value: settlement.balance });
      }
      return rows;
    }

    function notesText() {
      const notes = [];
      const evidence = Array.isArray(source.paymentEvidence) ? source.paymentEvidence : [];
      if (showPayments && evidence.length) {
        notes.push([tr('Avances reçues', 'التسبقات المقبوضة'), ...evidence.map((entry) => {
          const parts = [helpers.formatDate(entry.dateIso), amount(entry.amount), textOf(entry.method)];
          return parts.join(' · ') + (entry.reference ? ' · ' + entry.reference : '');
        })].join('\n'));
      }
      if (data.showPrices && !ar) {
        const lead = type === 'receipt' ? 'Reçu la somme de' : 'Arrêté le présent document à la somme de';
        notes.push(`${lead} :\n${helpers.words(totals.total, data.currency)}`);
      }
      const fiscal = source.fiscalSnapshot || {};
      if (source.paymentTerms) notes.push(`${L.terms} : ${source.paymentTerms}`);
      if (source.footerNote) notes.push(textOf(source.footerNote));
      if (fiscal.taxIdentifiers) notes.push(textOf(fiscal.taxIdentifiers));
      if (type === 'receipt' && number(source.paymentWithheld) !== 0) {
        notes.push(`${tr('Retenue justifiée', 'خصم مبرّر')} : ${amount(source.paymentWithheld)} · ${textOf(source.withholdingReference)}`);
      }
      if (fiscal.legalMentions) notes.push(textOf(fiscal.legalMentions));
      return notes.join('\n\n');
    }

    const later = (a, b) => (a.index !== b.index ? (a.index > b.index ? a : b) : (a.y >= b.y ? a : b));
    const position = () => ({ index: pages.indexOf(page), y });
    const moveTo = (at) => {
      page = pages[at.index];
      y = at.y;
    };

    startPage(true);
    tableHeader();
    (data.lines || []).forEach(placeLine);
    y += g;

    const rows = totalsRows();
    const totalsWidth = W * 0.39;
    const totalsX = m + W - totalsWidth;
    const labelWidth = totalsWidth * 0.48;
    const valueWidth = totalsWidth * 0.52;
    const notesWidth = rows.length ? W - totalsWidth - g : W;
    const measuredRows = rows.map((row) => {
      const label = lines(row.label, labelWidth - 2 * p, 700);
      const value = row.value === null || row.value === undefined ? [''] : lines(amount(row.value), valueWidth - 2 * p, 700);
      return { ...row, labelLines: label, valueLines: value, height: Math.max(label.length, value.length) * ld + 2 * p };
    });
    const totalsHeight = measuredRows.reduce((sum, row) => sum + row.height, 0);
    const noteText = notesText();
    const noteLines = noteText ? lines(noteText, notesWidth) : [];
    const notesHeight = noteLines.length * ld;
    const bankLines = issuer.bank && data.showPrices ? lines(`${L.bank} : ${issuer.bank}`, hasStamp ? W * 0.7 : W) : [];
    const hasTrailing = bankLines.length > 0 || hasStamp;
    const trailingHeight = hasTrailing ? Math.max(bankLines.length * ld, hasStamp ? 116 : 0) + g : 0;

    const summaryHeight = Math.max(notesHeight, totalsHeight) + trailingHeight;
    if (y + summaryHeight > BOTTOM && summaryHeight < BOTTOM - (m + 31 + g)) startPage(false);
    if (y + totalsHeight > BOTTOM) startPage(false);

    const summaryStart = position();
    for (const row of measuredRows) {
      if (y + row.height > BOTTOM) startPage(false);
      const fill = row.principal ? brand : BOX;
      const stroke = row.principal ? brand : BORDER;
      const color = row.principal ? WHITE : INK;
      rect(totalsX, y, totalsWidth, row.height, fill, stroke);
      text(row.labelLines, totalsX + p, y + p, labelWidth - 2 * p, { weight: 700, color });
      text(row.valueLines, totalsX + labelWidth + p, y + p, valueWidth - 2 * p, { weight: 700, color, align: 'right' });
      y += row.height;
    }
    const totalsEnd = position();

    moveTo(summaryStart);
    let drawn = 0;
    while (drawn < noteLines.length) {
      const capacity = Math.max(0, Math.floor((BOTTOM - y) / ld));
      if (capacity === 0) {
        nextPage();
        continue;
      }
      const slice = noteLines.slice(drawn, drawn + capacity);
      y = text(slice, m, y, notesWidth);
      drawn += slice.length;
      if (drawn < noteLines.length) nextPage();
    }
    moveTo(later(position(), totalsEnd));

    if (hasTrailing) {
      if (y + trailingHeight > BOTTOM) startPage(false);
      y += g;
      const bankHeight = bankLines.length * ld;
      if (y + bankHeight <= BOTTOM) {
        if (bankLines.length) text(bankLines, m, y, hasStamp ? W * 0.7 : W, { color: MUTED });
        if (hasStamp) image('stamp', m + W - 240, y, 240, 116);
        y += Math.max(bankHeight, hasStamp ? 116 : 0);
      } else {
        for (const line of bankLines) {
          if (y + ld > BOTTOM) startPage(false);
          y = text([line], m, y, W * 0.7, { color: MUTED });
        }
        if (hasStamp) {
          if (y + 116 > BOTTOM) startPage(false);
          image('stamp', m + W - 240, y, 240, 116);
          y += 116;
        }
      }
    }

    const draft = source.status === 'draft';
    pages.forEach((each, index) => {
      page = each;
      rect(m, HEIGHT - 65, W, 1, BORDER, BORDER);
      text(`${idText} · ${L.page} ${index + 1} / ${pages.length}`, m, HEIGHT - 48, W, { px: 18, color: MUTED, align: 'right', lh: 22 });
      delete each.contentTop;
      if (draft) each.watermark = L.draft;
    });
    return pages;
  }

  // The first profile that fits one page wins; otherwise the fewest pages, ties to the earlier profile.
  function layout(ctx, data, helpers, hasLogo = false, hasStamp = false) {
    let best = null;
    let lastError = null;
    for (const profile of PROFILES) {
      let pages;
      try {
        pages = compose(ctx, data, helpers, hasLogo, hasStamp, profile);
      } catch (error) {
        lastError = error;
        continue;
      }
      if (!best || pages.length < best.pages.length) best = { pages, profile: profile.name };
      if (best.pages.length === 1) break;
    }
    if (!best) throw lastError;
    return best;
  }

  /* ---- Replaying the commands on a canvas ---- */

  // WebKitGTK's canvas ignores the isolates U+2066 to U+2069 and would print
  // "22 123 456" as "456 123 22" in a right-to-left line; the older
  // embeddings keep a number or an address in its own order everywhere.
  const ISOLATE_TO_EMBEDDING = { '\u2066': '\u202a', '\u2067': '\u202b', '\u2068': '\u202a', '\u2069': '\u202c' };

  function embeddedIsolates(line) {
    return line.replace(/[\u2066-\u2069]/g, (mark) => ISOLATE_TO_EMBEDDING[mark]);
  }

  // Fitted into the box, scaled up or down, centred.
  function drawImageContained(ctx, image, x, y, width, height) {
    const naturalWidth = image && (image.naturalWidth || image.width);
    const naturalHeight = image && (image.naturalHeight || image.height);
    if (!naturalWidth || !naturalHeight) return;
    const scale = Math.min(width / naturalWidth, height / naturalHeight);
    const w = naturalWidth * scale;
    const h = naturalHeight * scale;
    ctx.drawImage(image, x + (width - w) / 2, y + (height - h) / 2, w, h);
  }

  function renderPage(ctx, page, logoImage, stampImage) {
    ctx.save();
    ctx.fillStyle = WHITE;
    ctx.fillRect(0, 0, WIDTH, HEIGHT);
    let currentFont = null;
    for (const command of page.commands) {
      if (command.kind === 'rect') {
        ctx.fillStyle = command.fill;
        ctx.fillRect(command.x, command.y, command.w, command.height);
        ctx.lineWidth = 1;
        ctx.strokeStyle = command.stroke;
        ctx.strokeRect(command.x, command.y, command.w, command.height);
      } else if (command.kind === 'image') {
        const image = command.which === 'logo' ? logoImage : stampImage;
        if (image) drawImageContained(ctx, image, command.x, command.y, command.w, command.height);
      } else if (command.kind === 'text') {
        // A font is parsed again on every assignment, so only a change is set.
        if (command.font !== currentFont) {
          ctx.font = command.font;
          currentFont = command.font;
        }
        ctx.fillStyle = command.color;
        ctx.textBaseline = 'top';
        command.lines.forEach((line, i) => {
          const rtl = command.rtl || hasRtl(line);
          const align = rtl && command.align === 'left' ? 'right' : command.align;
          const x = align === 'right' ? command.x + command.w : align === 'center' ? command.x + command.w / 2 : command.x;
          ctx.direction = rtl ? 'rtl' : 'ltr';
          ctx.textAlign = align;
          ctx.fillText(rtl ? embeddedIsolates(line) : line, x, command.y + i * command.lh);
        });
      }
    }
    if (page.watermark) {
      ctx.translate(620, 877);
      ctx.rotate(-Math.PI / 5);
      ctx.globalAlpha = 0.055;
      ctx.fillStyle = WATERMARK_COLOR;
      ctx.font = font(800, 110);
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.direction = 'ltr';
      ctx.fillText(page.watermark, 0, 0);
    }
    ctx.restore();
  }

  /* ---- Text on the report pages ---- */

  function drawText(ctx, value, x, y, maxWidth, options = {}) {
    const { font: textFont = font(400, 24), color = '#1b2436', lineHeight = 30, maxLines = 99, align, direction } = options;
    const text = textOf(value);
    const rtl = direction === 'rtl' || (!direction && hasRtl(text));
    ctx.save();
    ctx.font = textFont;
    ctx.fillStyle = color;
    ctx.textBaseline = 'top';
    ctx.direction = rtl ? 'rtl' : 'ltr';
    const alignment = align || (rtl ? 'right' : 'left');
    ctx.textAlign = alignment;
    const anchor = alignment === 'right' ? x + maxWidth : alignment === 'center' ? x + maxWidth / 2 : x;
    let lines = canvasLines(ctx, text, maxWidth);
    if (lines.length > maxLines) {
      lines = lines.slice(0, maxLines);
      let last = Array.from(lines[lines.length - 1]);
      while (ctx.measureText(last.join('') + '…').width > maxWidth && last.length > 1) last = last.slice(0, -1);
      lines[lines.length - 1] = last.join('') + '…';
    }
    lines.forEach((line, i) => ctx.fillText(line, anchor, y + i * lineHeight));
    ctx.restore();
    return y + Math.max(1, lines.length) * lineHeight;
  }

  return Object.freeze({
    width: WIDTH, height: HEIGHT,
    layout, labels, fileName, hasRtl, canvasLines, renderPage, drawImageContained, drawText,
  });
})();

/* ---- The document's data for its pages ---- */

const PDF_KINDS_WITH_SETTLEMENT = ['quote', 'order', 'delivery', 'invoice'];
const PDF_JPEG_QUALITY = 0.92;
const PDF_PAGE_POINTS = [595.28, 841.89];
const JPEG_DATA_URL = 'data:image/jpeg;base64,';

function pdfLabels(languageMode) {
  return OndrixPdfLayout.labels(languageMode);
}

function pdfHasRtl(text) {
  return OndrixPdfLayout.hasRtl(text);
}

function canvasTextLines(ctx, text, maxWidth) {
  return OndrixPdfLayout.canvasLines(ctx, text, maxWidth);
}

function drawPdfText(ctx, text, x, y, maxWidth, options) {
  return OndrixPdfLayout.drawText(ctx, text, x, y, maxWidth, options);
}

// The kinds table belongs to the documents area; without it a kind has no prefix.
function documentKindPrefix(type) {
  const kinds = typeof docTypes === 'undefined' ? null : docTypes;
  const kind = Array.isArray(kinds) ? kinds.find((entry) => entry.key === type) : kinds && kinds[type];
  return kind && kind.prefix ? kind.prefix : '';
}

function pdfFilename(source) {
  return OndrixPdfLayout.fileName(source && source.id, documentKindPrefix(source && source.type));
}

// No cost key may reach a page: the public copy drops them at every depth.
function publicDocumentCopy(source) {
  if (typeof OndrixEconomics !== 'undefined' && typeof OndrixEconomics.publicValue === 'function') {
    return OndrixEconomics.publicValue(source);
  }
  return JSON.parse(JSON.stringify(source));
}

function documentDateFormat(doc) {
  return doc.fiscalSnapshot && doc.fiscalSnapshot.dateFormat;
}

function pdfDisplayDate(iso, doc) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(iso || ''));
  if (!match) return String(iso || '');
  return documentDateFormat(doc) === 'AAAA-MM-JJ' ? match[0] : `${match[3]}/${match[2]}/${match[1]}`;
}

function pdfPaymentEvidence(doc) {
  const rows = callOptional('paymentRowsFor', doc) || [];
  const journalIds = new Set(payments.map((payment) => payment.id));
  const staged = (Array.isArray(doc.advances) ? doc.advances : []).filter((advance) => !journalIds.has(advance.id));
  return [...rows, ...staged].map(({ amount, dateIso, method, reference }) => ({ amount, dateIso, method, reference }));
}

function pdfPartner(doc) {
  if (doc.clientSnapshot) return doc.clientSnapshot;
  const contact = clients.find((client) => client.name === doc.client);
  if (contact) return publicDocumentCopy(contact);
  return { name: doc.client || 'Client comptoir', address: '', tax: '', phone: '', email: '' };
}

function pdfTaxSettings(doc, type, totals) {
  const settings = doc.taxSettings
    ? { ...doc.taxSettings }
    : { vat: Number(totals.vat) > 0, fodec: Number(totals.fodec) > 0, stamp: Number(totals.stamp) > 0 };
  if (type === 'receipt') return { ...settings, vat: false, fodec: false, stamp: false };
  settings.stamp = Boolean(settings.stamp) && type === 'invoice';
  return settings;
}

function normalizedPdfDocument(source = callOptional('currentDocumentRecord')) {
  const doc = publicDocumentCopy(source || {});
  const type = doc.type || state.docType;
  if (PDF_KINDS_WITH_SETTLEMENT.includes(type)) {
    const total = doc.total ?? (doc.totals && doc.totals.total) ?? 0;
    const situation = callOptional('settlementSituation', { ...doc, total });
    if (situation) doc.settlement = situation;
  }
  if (type === 'quote' || type === 'order') doc.paymentEvidence = pdfPaymentEvidence(doc);
  const hasLines = Array.isArray(doc.lines) && doc.lines.length > 0;
  const kindName = callOptional('typeName', type) || type;
  const lines = hasLines ? doc.lines : [{ product: doc.ref || kindName, qty: 1, price: doc.total || 0, vat: 0, ar: '' }];
  const totals = doc.totals || { ht: doc.total || 0, total: doc.total || 0, fodec: 0, vat: 0, stamp: 0 };
  return {
    source: doc,
    type,
    issuer: OndrixSnapshot.resolvedIssuer(doc.companySnapshot, issuerImages) || state.company,
    partner: pdfPartner(doc),
    lines,
    totals,
    taxSettings: pdfTaxSettings(doc, type, totals),
    languageMode: callOptional('documentLanguageMode', doc) || 'fr',
    currency: doc.currency || 'TND',
    showPrices: !(type === 'delivery' && !doc.pricesOnBl),
    date: doc.date || pdfDisplayDate(doc.dateIso, doc),
  };
}

// Amounts of a stored document keep the format it was issued with; that
// formatter belongs to the documents area, the engine's format of the
// document's currency stands in until it is there.
function pdfMoney(value, doc) {
  const format = pageFunction('formatDocumentMoney');
  if (format) return format(value, doc);
  return OndrixFiscal.format(value, { currency: doc.currency || 'TND' });
}

function documentPdfLayout(ctx, data, logoImage, stampImage) {
  const doc = data.source;
  const amount = (value) => pdfMoney(value, doc);
  const words = pageFunction('amountInWords');
  const helpers = {
    labels: pdfLabels(data.languageMode),
    title: callOptional('documentTypeLabel', data.type, data.languageMode) || data.type,
    amount,
    words: (value, code) => (code === 'TND' && words ? words(value, code) : amount(value)),
    formatDate: (value) => pdfDisplayDate(value, doc),
  };
  return OndrixPdfLayout.layout(ctx, data, helpers, Boolean(logoImage), Boolean(stampImage));
}

/* ---- Drawing the pages ---- */

function renderPdfPage(ctx, page, logoImage, stampImage) {
  OndrixPdfLayout.renderPage(ctx, page, logoImage, stampImage);
}

function drawPdfImageContained(ctx, image, x, y, width, height) {
  OndrixPdfLayout.drawImageContained(ctx, image, x, y, width, height);
}

const PDF_IMAGE_TIMEOUT_MS = 10000;

function loadPdfImage(source) {
  const url = safeImageUrl(source);
  if (!url) return Promise.resolve(null);
  return new Promise((resolve, reject) => {
    const image = new Image();
    const timer = setTimeout(() => reject(new Error(tr('Le logo ou le cachet ne répond pas. Réessayez.', 'تعذّر تحميل الشعار أو الختم. أعد المحاولة.'))), PDF_IMAGE_TIMEOUT_MS);
    const unreadable = () => {
      clearTimeout(timer);
      reject(new Error(tr('Le logo ou le cachet est illisible.', 'الشعار أو الختم غير مقروء.')));
    };
    image.onload = () => {
      if (!image.naturalWidth || !image.naturalHeight) return unreadable();
      clearTimeout(timer);
      resolve(image);
    };
    image.onerror = unreadable;
    image.src = url;
  });
}

function pdfCanvas() {
  const canvas = document.createElement('canvas');
  canvas.width = OndrixPdfLayout.width;
  canvas.height = OndrixPdfLayout.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('La création du PDF n’est pas prise en charge par cet appareil.');
  return { canvas, ctx };
}

// A web view that cannot encode JPEG answers another format (PNG); that must
// fail the build rather than put PNG bytes into a JPEG image of the PDF.
function canvasJpegDataUrl(canvas) {
  const url = canvas.toDataURL('image/jpeg', PDF_JPEG_QUALITY);
  if (!url.startsWith(JPEG_DATA_URL)) throw new Error(tr('Conversion PDF impossible. Réessayez.', 'تعذّر تحويل PDF. أعد المحاولة.'));
  return url;
}

function canvasJpegBlob(canvas) {
  const url = canvasJpegDataUrl(canvas);
  return new Blob([OndrixAttachments.decode(url.slice(JPEG_DATA_URL.length))], { type: 'image/jpeg' });
}

function nextTurn() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/* ---- The PDF file ---- */

async function buildDocumentPdf(source, options = {}) {
  if (typeof PDFLib === 'undefined') throw new Error('Le générateur PDF n’est pas disponible sur cet appareil.');
  const data = normalizedPdfDocument(source);
  const [logoImage, stampImage] = await Promise.all([loadPdfImage(data.issuer.logo), loadPdfImage(data.issuer.stamp)]);
  const { ctx: measuring } = pdfCanvas();
  const { pages, profile } = documentPdfLayout(measuring, data, logoImage, stampImage);

  const pdf = await PDFLib.PDFDocument.create();
  const title = callOptional('documentTypeLabel', data.type, data.languageMode) || data.type;
  pdf.setTitle(`${title} ${data.source.id || 'BROUILLON'}`);
  pdf.setAuthor(data.issuer.tradeName || data.issuer.legalName || 'Ondrix');
  pdf.setCreator('Ondrix Dozezov V1');
  pdf.setCreationDate(new Date());

  const printPages = [];
  for (let index = 0; index < pages.length; index += 1) {
    if (index > 0) await nextTurn();
    const { canvas, ctx } = pdfCanvas();
    renderPdfPage(ctx, pages[index], logoImage, stampImage);
    if (options.includePrintPages) printPages.push(canvasJpegDataUrl(canvas));
    const jpeg = await pdf.embedJpg(await canvasJpegBlob(canvas).arrayBuffer());
    const [width, height] = PDF_PAGE_POINTS;
    pdf.addPage([width, height]).drawImage(jpeg, { x: 0, y: 0, width, height });
  }
  const bytes = await pdf.save();
  return {
    blob: new Blob([bytes], { type: 'application/pdf' }),
    fileName: pdfFilename(data.source),
    printPages,
    pageCount: pages.length,
    layoutProfile: profile,
  };
}
