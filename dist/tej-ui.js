/* The TEJ screen: withholdings on supplier payments, their local validation with certificate
   numbering, the follow-up on the platform, corrections and the official certificate PDF.
   The rules live in OndrixTej; every change is one snapshot transaction. */
'use strict';

const TEJ_CERTIFICATE_LIMIT = 10 * 1024 * 1024;
const TEJ_STATE_LABELS = {
  to_prepare: ['À préparer', 'للتحضير'],
  exported: ['Fichier exporté', 'تم تصدير الملف'],
  submitted: ['Déposé sur TEJ', 'مودع في تاج'],
  accepted: ['Accepté sur TEJ', 'مقبول في تاج'],
  rejected: ['Rejeté sur TEJ', 'مرفوض في تاج'],
  certificate_obtained: ['Certificat obtenu', 'تم استلام الشهادة'],
};
const TEJ_IDENTIFIER_TYPES = [
  ['MF', ['MF', 'المعرّف الجبائي']], ['CIN', ['CIN', 'بطاقة التعريف الوطنية']], ['PASSPORT', ['Passeport', 'جواز السفر']],
  ['RESIDENCE', ['Carte de séjour', 'بطاقة الإقامة']], ['OTHER', ['Autre', 'آخر']],
];

/* ---- Small helpers ---- */

function tejStateLabel(record) {
  const [french, arabic] = TEJ_STATE_LABELS[(record.tej && record.tej.status) || 'to_prepare'] || TEJ_STATE_LABELS.to_prepare;
  return tr(french, arabic);
}

function tejAmount(value) {
  return formatMoney(OndrixFiscal.money(value || 0, 3), 'TND');
}

function tejRecord(id) {
  return withholdings.find((record) => record && record.id === id) || null;
}

function isSupplier(contact) {
  return Boolean(contact) && /fournisseur/i.test(String(contact.role || ''));
}

function companyIsTunisian() {
  return OndrixTej.tunisian(state.company.country);
}

function tejPeriod() {
  return OndrixTej.period(state.fiscal.period) || currentFiscalPeriod();
}

function recordPeriod(record) {
  return record.period || String(record.dateIso || '').slice(0, 7);
}

function isCurrentPreparation(record) {
  return record.fiscalVersion === 2;
}

function selectField(id, label, options, selected, extra = '') {
  const choices = options.map(([value, text]) =>
    `<option value="${escapeHtml(value)}"${String(value) === String(selected) ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('');
  return `<div class="field half"><label for="${escapeHtml(id)}">${escapeHtml(label)}</label><select id="${escapeHtml(id)}"${extra ? ' ' + extra : ''}>${choices}</select></div>`;
}

function checkField(id, label, checked) {
  return `<label class="check-field" for="${escapeHtml(id)}"><input id="${escapeHtml(id)}" type="checkbox"${checked ? ' checked' : ''}><span>${escapeHtml(label)}</span></label>`;
}

function formValue(name) {
  const element = document.getElementById('withholding-' + name);
  if (!element) return '';
  return element.type === 'checkbox' ? element.checked : fieldValue(element);
}

function auditEntry(action, details = {}) {
  return { action, at: new Date().toISOString(), ...details };
}

/* ---- Snapshots of the declarant and the beneficiary ---- */

function companyFiscalSnapshot() {
  const keys = ['legalName', 'tradeName', 'legalForm', 'activity', 'taxId', 'register', 'address', 'phone', 'email', 'country'];
  const snapshot = {};
  for (const key of keys) snapshot[key] = state.company[key] || '';
  return snapshot;
}

function declarantSnapshot(taxpayerCategory) {
  return { ...companyFiscalSnapshot(), taxpayerCategory: taxpayerCategory || '' };
}

function partnerFiscalSnapshot(partner) {
  const source = partner || {};
  return {
    name: source.name || '',
    type: source.type || 'Entreprise',
    role: source.role || 'Fournisseur',
    identifierType: source.identifierType || 'MF',
    tax: source.tax || '',
    birthDate: source.birthDate || '',
    phone: source.phone || '',
    email: source.email || '',
    address: source.address || '',
  };
}

/* ---- The TEJ screen ---- */

// Only a ready certificate of the current preparation can be ticked for an export.
function tejSelectable(record) {
  return isCurrentPreparation(record) && record.status === 'ready';
}

// The certificates ticked on the screen, by id; the period's own list of them is what an export reads.
function tejSelection() {
  if (!(state.selectedTej instanceof Set)) state.selectedTej = new Set();
  return state.selectedTej;
}

function renderTejRow(record) {
  const current = isCurrentPreparation(record);
  const selectable = tejSelectable(record);
  const beneficiary = (record.beneficiarySnapshot && record.beneficiarySnapshot.name) || '';
  const due = current && record.dateIso ? dateLabelFromIso(OndrixTej.dueDate(record.dateIso)) : '—';
  const follow = current ? tejStateLabel(record) : tr('Ancienne préparation conservée', 'تحضير قديم محفوظ');
  return `<tr>
    <td><input type="checkbox" data-tej-select="${escapeHtml(record.id)}" aria-label="${escapeHtml(tr('Sélectionner', 'تحديد'))}"${selectable ? '' : ' disabled'}${selectable && tejSelection().has(record.id) ? ' checked' : ''}></td>
    <td>${escapeHtml(record.certificateNumber || tr('Brouillon', 'مسودة'))}</td>
    <td>${escapeHtml(dateLabelFromIso(record.dateIso || ''))}</td>
    <td><bdi>${escapeHtml(beneficiary)}</bdi></td>
    <td class="amount"><span dir="ltr">${escapeHtml(tejAmount(record.totalWithheld))}</span></td>
    <td>${escapeHtml(due)}</td>
    <td>${escapeHtml(follow)}</td>
    <td><button type="button" class="button ghost" data-action="view-withholding" data-record="${escapeHtml(record.id)}">${escapeHtml(tr('Ouvrir', 'فتح'))}</button></td>
  </tr>`;
}

function renderTejTable(period) {
  const rows = withholdings.filter((record) => record && recordPeriod(record) === period);
  if (!rows.length) return `<p class="empty-note">${escapeHtml(tr('Aucun paiement pour cette période.', 'لا يوجد دفع لهذه الفترة.'))}</p>`;
  const headings = ['', tr('Référence locale', 'المرجع المحلي'), tr('Date', 'التاريخ'), tr('Bénéficiaire', 'المستفيد'),
    tr('Retenu', 'المحجوز'), tr('Échéance', 'الأجل'), tr('Suivi TEJ', 'متابعة تاج'), ''];
  return `<div class="table-wrap"><table class="data-table tej-table">
    <thead><tr>${headings.map((text) => `<th>${escapeHtml(text)}</th>`).join('')}</tr></thead>
    <tbody>${rows.map(renderTejRow).join('')}</tbody>
  </table></div>`;
}

function renderFiscalF2() {
  if (!companyIsTunisian()) {
    return `${pageHead(escapeHtml(tr('Fiscalité et retenues', 'الجباية والخصومات')), '')}
      <section class="card"><p>${escapeHtml(tr('TEJ concerne le profil Tunisie. Les taxes de votre pays se règlent dans Réglages → Fiscalité. Les anciens certificats restent conservés dans vos sauvegardes.', 'منصة تاج تخص الملف التونسي. تُضبط أداءات بلدك في الإعدادات ← الجباية. تبقى الشهادات القديمة محفوظة في نسخك الاحتياطية.'))}</p>
      <button type="button" class="button" data-action="open-fiscal-settings">${escapeHtml(tr('Ouvrir les réglages', 'فتح الإعدادات'))}</button></section>`;
  }
  const period = tejPeriod();
  const addButton = `<button type="button" class="button primary" data-action="add-withholding">${icon('plus')}<span>${escapeHtml(tr('Nouveau paiement avec retenue', 'دفع جديد مع خصم من المورد'))}</span></button>`;
  return `${pageHead(escapeHtml(tr('Fiscalité et retenues', 'الجباية والخصومات')),
    escapeHtml(tr('Les retenues sont liées au paiement. Le TTC des factures reste inchangé.', 'الخصومات مرتبطة بالدفع. مبلغ الفواتير يبقى دون تغيير.')), addButton)}
    <section class="card tej-panel">
      <h2>${escapeHtml(tr('Préparation XML TEJ', 'تحضير XML تاج'))}</h2>
      <div class="form-grid">
        <div class="field half"><label for="fiscal-period">${escapeHtml(tr('Période du paiement', 'فترة الدفع'))}</label><input id="fiscal-period" type="month" value="${escapeHtml(period)}"></div>
        ${selectField('tej-act', tr('Acte', 'العقد'), [['0', tr('Initial', 'أصلي')], ['1', tr('Rectificatif', 'تصحيحي')]], '0')}
        ${selectField('tej-action', tr('Opération XML', 'عملية XML'), [['add', tr('Ajouter', 'إضافة')], ['modify', tr('Modifier', 'تعديل')], ['cancel', tr('Annuler', 'إلغاء')]], 'add')}
      </div>
      <div class="page-actions">
        <button type="button" class="button primary" data-action="export-tej-xml">${escapeHtml(tr('Exporter les certificats sélectionnés', 'تصدير الشهادات المحددة'))}</button>
        <button type="button" class="button" data-action="export-tej-csv">CSV</button>
      </div>
      <p class="page-sub">${escapeHtml(tr('Délai de principe : fin du mois suivant le paiement. Vérifiez le champ applicable à votre situation.', 'الأجل المبدئي: نهاية الشهر الموالي للدفع. تحقّق من الحكم المنطبق على وضعيتك.'))}</p>
      <p class="page-sub">${escapeHtml(tr('Dépôt manuel sur la plateforme officielle. Un export ne vaut ni dépôt ni acceptation.', 'الإيداع يدوي على المنصة الرسمية. التصدير لا يعني الإيداع ولا القبول.'))}</p>
      ${renderTejTable(period)}
    </section>
    <p class="page-sub">${escapeHtml(tr('Cette préparation nécessite le contrôle final et l’acceptation sur TEJ.', 'يتطلب هذا التحضير المراجعة النهائية والقبول على منصة تاج.'))}</p>
    <p class="page-sub">${escapeHtml(tr('Codes et taux : le code IRPP/IS 2026 mentionne notamment le régime IS 20 %. Certains libellés de la nomenclature TEJ mentionnent encore 15 %. Faites confirmer le code applicable ; aucun code ni taux n’est choisi automatiquement.', 'الرموز والنسب: تذكر مجلة الضريبة على دخل الأشخاص الطبيعيين والضريبة على الشركات 2026 خاصة نظام الضريبة على الشركات بنسبة 20 %. وما زالت بعض تسميات قائمة تاج تذكر 15 %. اطلب تأكيد الرمز المنطبق؛ لا يُختار أي رمز أو نسبة آليًا.'))}</p>`;
}

function renderFiscal() {
  return renderFiscalF2();
}

/* ---- The withholding form ---- */

function renderWithholdingFormF2() {
  if (!companyIsTunisian()) {
    return modal('TEJ', `<p>${escapeHtml(tr('Profil Tunisie requis.', 'الملف التونسي مطلوب.'))}</p>`,
      `<button type="button" class="button" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>`);
  }
  const suppliers = clients.filter(isSupplier);
  if (!suppliers.length) {
    return modal(escapeHtml(tr('Retenue à la source', 'الخصم من المورد')),
      `<p>${escapeHtml(tr('Ajoutez d’abord le fournisseur payé.', 'أضف أولاً المزوّد الذي تم الدفع له.'))}</p>`,
      `<button type="button" class="button" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>
       <button type="button" class="button primary" data-action="fiscal-add-supplier">${escapeHtml(tr('Ajouter un fournisseur', 'إضافة مزوّد'))}</button>`);
  }
  const edited = state.overlay && state.overlay.id ? tejRecord(state.overlay.id) : null;
  const beneficiary = (edited && edited.beneficiarySnapshot) || partnerFiscalSnapshot(suppliers[0]);
  const value = (key, fallback = '') => {
    if (edited && edited[key] !== undefined && edited[key] !== null) return edited[key];
    return fallback;
  };
  const from = (key, fallback = '') => (beneficiary[key] !== undefined && beneficiary[key] !== null && beneficiary[key] !== '' ? beneficiary[key] : fallback);
  const supplierName = from('name', suppliers[0].name);
  const declarant = (edited && edited.companySnapshot && edited.companySnapshot.taxpayerCategory) || state.company.taxpayerCategory || '';
  const year = new Date().getFullYear();
  const years = Array.from({ length: 100 }, (_, i) => [String(2000 + i), String(2000 + i)]);
  const codes = [['', '—'], ...OndrixTejCodes.map((entry) => [entry.code, `${entry.code} · ${entry.label}`])];
  const resident = from('resident', true) === false ? 'false' : 'true';
  const body = `<div class="form-grid" data-entity-form="withholding">
    ${selectField('withholding-supplier', tr('Fournisseur', 'المزوّد'), suppliers.map((contact) => [contact.name, contact.name]), supplierName, 'dir="auto"')}
    ${field('withholding-date', tr('Date du paiement', 'تاريخ الدفع'), value('dateIso', OndrixShell.localDateIso()), 'date')}
    ${field('withholding-reference', tr('Référence du paiement', 'مرجع الدفع'), value('sourceReference'), 'text', 'dir="auto"')}
    ${selectField('withholding-identifier-type', tr('Type d’identifiant', 'نوع المعرّف'), TEJ_IDENTIFIER_TYPES.map(([type, label]) => [type, tr(...label)]), from('identifierType', 'MF'))}
    ${field('withholding-tax', tr('Identifiant du bénéficiaire', 'معرّف المستفيد'), from('tax'), 'text', 'dir="ltr"')}
    ${field('withholding-birth-date', tr('Date de naissance', 'تاريخ الولادة'), from('birthDate'), 'date')}
    ${selectField('withholding-category', tr('Catégorie du bénéficiaire', 'صنف المستفيد'), [['', '—'], ['PM', tr('Personne morale', 'شخص معنوي')], ['PP', tr('Personne physique', 'شخص طبيعي')]], from('category'))}
    ${selectField('withholding-declarant-category', tr('Catégorie du déclarant', 'صنف المصرّح'), [['', '—'], ['PM', 'PM'], ['PP', 'PP']], declarant)}
    ${selectField('withholding-resident', tr('Résident', 'مقيم'), [['true', tr('Oui', 'نعم')], ['false', tr('Non', 'لا')]], resident)}
    ${field('withholding-country-code', tr('Pays (code ISO)', 'البلد (رمز ISO)'), from('countryCode', 'TN'))}
    ${field('withholding-phone', tr('Téléphone', 'الهاتف'), from('phone'), 'tel', 'data-contact-field="phone" dir="ltr"')}
    ${field('withholding-email', tr('E-mail', 'البريد الإلكتروني'), from('email'), 'email', 'data-contact-field="email" dir="ltr"')}
    ${field('withholding-address', tr('Adresse', 'العنوان'), from('address'), 'text', 'dir="auto"')}
    ${selectField('withholding-operation-code', tr('Code opération TEJ', 'رمز العملية تاج'), codes, value('operationCode'))}
    ${selectField('withholding-year', tr('Exercice de facturation', 'سنة الفوترة'), years, value('invoiceYear', String(year)))}
    ${field('withholding-gross', tr('Montant brut payé TTC (TND)', 'المبلغ الخام المدفوع باحتساب الأداءات (TND)'), value('grossAmount'), 'number')}
    ${field('withholding-ht', tr('Montant HT de ce paiement (TND)', 'مبلغ هذا الدفع دون احتساب الأداءات (TND)'), value('htAmount'), 'number')}
    ${field('withholding-vat-amount', tr('Montant TVA de ce paiement (TND)', 'مبلغ الأداء على القيمة المضافة لهذا الدفع (TND)'), value('vatBase', 0), 'number')}
    ${field('withholding-vat-percent', tr('Taux TVA (%)', 'نسبة الأداء على القيمة المضافة (%)'), value('vatRate', 0), 'number')}
    ${field('withholding-income-rate', tr('Taux retenue IR/IS (%)', 'نسبة الخصم على الدخل / الشركات (%)'), value('incomeTaxRate'), 'number')}
    ${selectField('withholding-vat-rate', tr('Retenue sur la TVA', 'الخصم من الأداء على القيمة المضافة'), [['0', '0 %'], ['25', '25 %'], ['100', '100 %']], value('vatWithholdingRate', 0))}
    ${checkField('withholding-public', tr('Payeur public soumis à la retenue TVA', 'دافع عمومي خاضع للخصم من الأداء على القيمة المضافة'), value('publicPayer', false))}
    ${field('withholding-exception', tr('Justification du cas particulier sous le seuil (facultatif)', 'تبرير الحالة الخاصة دون السقف (اختياري)'), value('thresholdException'), 'text', 'dir="auto"')}
    ${field('withholding-note', tr('Note / régime / exonération', 'ملاحظة / النظام / الإعفاء'), value('note'), 'text', 'dir="auto"')}
    ${checkField('withholding-reviewed', tr('J’ai vérifié le payeur, le bénéficiaire, la nature, le taux et les exceptions applicables.', 'تحقّقت من الدافع والمستفيد وطبيعة العملية والنسبة والاستثناءات المنطبقة.'), value('taxReviewed', false))}
  </div>
  <p class="page-sub">${escapeHtml(tr('Ce formulaire couvre un paiement TND avec un taux de TVA. Pour une convention, une prise en charge ou plusieurs taux dans un même paiement, faites préparer le dossier fiscal adapté.', 'يغطي هذا النموذج دفعًا بالدينار بنسبة أداء واحدة على القيمة المضافة. لاتفاقية أو تكفّل أو عدة نسب في دفع واحد، اطلب إعداد الملف الجبائي المناسب.'))}</p>`;
  const footer = `<button type="button" class="button" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>
    <button type="button" class="button primary" data-action="confirm-add-withholding">${escapeHtml(tr('Enregistrer le brouillon', 'حفظ المسودة'))}</button>`;
  return modal(escapeHtml(tr('Préparer une retenue sur paiement', 'تحضير خصم على دفع')), body, footer, true);
}

function renderAddWithholdingModal() {
  return renderWithholdingFormF2();
}

// The beneficiary's fields that come from the supplier's contact record.
const SUPPLIER_FORM_FIELDS = { 'identifier-type': 'identifierType', tax: 'tax', 'birth-date': 'birthDate', phone: 'phone', email: 'email', address: 'address' };

// Another supplier brings its own identifier and coordinates: left as they were, the file would
// name one supplier beside another's tax number.
function fillSupplierFields(name) {
  const supplier = clients.find((contact) => isSupplier(contact) && contact.name === name);
  if (!supplier) return;
  const snapshot = partnerFiscalSnapshot(supplier);
  for (const [field, key] of Object.entries(SUPPLIER_FORM_FIELDS)) {
    const element = document.getElementById('withholding-' + field);
    if (element) element.value = snapshot[key];
  }
  callOptional('rememberEntityForm');
}

function tejUiChange(event) {
  if (event.target.matches('[data-tej-select]')) {
    if (event.target.checked) tejSelection().add(event.target.dataset.tejSelect);
    else tejSelection().delete(event.target.dataset.tejSelect);
    return true;
  }
  if (event.target.id !== 'withholding-supplier') return false;
  fillSupplierFields(event.target.value);
  return true;
}

// Every amount is read as exact decimal text with three decimals, never through floating point.
function formAmount(name) {
  return OndrixTej.millimes(formValue(name)) / 1000;
}

function withholdingFromForm(edited) {
  const supplierName = formValue('supplier');
  const supplier = clients.find((contact) => isSupplier(contact) && contact.name === supplierName);
  if (!supplier) throw new Error(tr('Choisissez le fournisseur.', 'اختر المزوّد.'));
  if (edited && edited.status !== 'draft') throw new Error(tr('Préparation figée.', 'التحضير مجمّد.'));
  const amounts = OndrixTej.calculate({
    gross: formValue('gross'),
    vatAmount: formValue('vat-amount'),
    incomeTaxRate: formValue('income-rate'),
    vatWithholdingRate: formValue('vat-rate'),
  });
  const dateIso = OndrixTej.date(formValue('date'));
  const code = formValue('operation-code');
  const entry = OndrixTejCodes.find((item) => item.code === code);
  const now = new Date().toISOString();
  const previous = edited || {};
  return {
    ...previous,
    id: previous.id || 'rs-' + newSyncEntityId(),
    fiscalVersion: 2,
    status: 'draft',
    certificateNumber: previous.certificateNumber || '',
    dateIso,
    period: dateIso.slice(0, 7),
    currency: 'TND',
    sourceReference: String(formValue('reference')).trim(),
    operationCode: code,
    operationLabel: entry ? entry.label : '',
    invoiceYear: String(formValue('year')),
    htAmount: formAmount('ht'),
    vatRate: OndrixTej.rate(formValue('vat-percent') === '' ? 0 : formValue('vat-percent')),
    ...amounts,
    baseAmount: amounts.grossAmount,
    publicPayer: formValue('public') === true,
    taxReviewed: formValue('reviewed') === true,
    thresholdException: String(formValue('exception')).trim(),
    note: String(formValue('note')).trim(),
    companySnapshot: declarantSnapshot(formValue('declarant-category')),
    beneficiarySnapshot: {
      ...partnerFiscalSnapshot(supplier),
      identifierType: formValue('identifier-type'),
      tax: String(formValue('tax')).trim(),
      birthDate: formValue('birth-date'),
      phone: String(formValue('phone')).trim(),
      email: String(formValue('email')).trim(),
      address: String(formValue('address')).trim(),
      category: formValue('category'),
      resident: formValue('resident') === 'true',
      countryCode: String(formValue('country-code')).trim().toUpperCase() || 'TN',
    },
    tej: { ...(previous.tej || {}), status: 'to_prepare' },
    createdAt: previous.createdAt || now,
    auditTrail: [...(Array.isArray(previous.auditTrail) ? previous.auditTrail : []), auditEntry(edited ? 'draft-corrected' : 'created')],
  };
}

async function createWithholdingF2() {
  if (!requirePermission('payments')) return;
  try {
    const edited = state.overlay && state.overlay.id ? tejRecord(state.overlay.id) : null;
    const record = withholdingFromForm(edited);
    if (typeof OndrixContacts !== 'undefined') OndrixContacts.assertRecord(record.beneficiarySnapshot, state.lang);
    const saved = await commerceTransaction(() => {
      const index = edited ? withholdings.indexOf(edited) : -1;
      if (index >= 0) withholdings[index] = withSyncMetadata(record, edited);
      else withholdings.unshift(withSyncMetadata(record));
      state.fiscal.period = record.period;
      return true;
    });
    if (!saved) return;
    callOptional('forgetEntityForm', 'withholding');
    state.overlay = null;
    navigate('fiscal');
  } catch (error) {
    showToast(errorMessage(error), true);
  }
}

function createWithholdingDraft() {
  return createWithholdingF2();
}

/* ---- Local validation and certificate numbering ---- */

async function validateWithholdingF2(id) {
  if (!requirePermission('payments')) return;
  try {
    const saved = await commerceTransaction(() => {
      const record = tejRecord(id);
      if (!record || record.status === 'ready') return false;
      const year = String(record.dateIso || '').slice(0, 4);
      const { number, next } = OndrixTej.certificateNumber(year, Number(state.fiscal.nextCertificate), withholdings);
      // The declarant is read again from the company settings, as a draft save reads it, so that a
      // number corrected in the settings after the draft reaches the certificate; the category
      // chosen in the form stays. A validated record is never rebuilt.
      const candidate = {
        ...record,
        certificateNumber: record.certificateNumber || number,
        companySnapshot: declarantSnapshot(record.companySnapshot && record.companySnapshot.taxpayerCategory),
      };
      OndrixTej.validate(candidate, {});
      const validated = {
        ...candidate,
        status: 'ready',
        validatedAt: new Date().toISOString(),
        auditTrail: [...(Array.isArray(record.auditTrail) ? record.auditTrail : []), auditEntry('locally-validated')],
      };
      withholdings[withholdings.indexOf(record)] = withSyncMetadata(validated, record);
      state.fiscal.nextCertificate = next;
      return true;
    });
    renderShell();
    if (saved) showToast(tr(...RECORD_SAVED_TEXT));
  } catch (error) {
    showToast(errorMessage(error), true);
  }
}

function validateWithholdingRecord(id) {
  return validateWithholdingF2(id);
}

/* ---- The detail and its follow-up ---- */

function renderWithholdingDetailF2() {
  const record = state.overlay ? tejRecord(state.overlay.id) : null;
  if (!record) return '';
  const current = isCurrentPreparation(record);
  const ready = current && record.status === 'ready';
  const beneficiary = (record.beneficiarySnapshot && record.beneficiarySnapshot.name) || '';
  const gross = record.grossAmount !== undefined ? record.grossAmount : record.baseAmount;
  const tej = record.tej || {};
  // "exported" is never chosen by hand, but an exported certificate shows it, so that saving the
  // follow-up without touching it keeps the certificate exported.
  const followOptions = OndrixTej.states.filter((status) => status !== 'exported' || tej.status === 'exported')
    .map((status) => [status, tr(...TEJ_STATE_LABELS[status])]);
  const follow = ready ? `<div class="form-grid">
      ${selectField('tej-status', tr('Suivi TEJ', 'متابعة تاج'), followOptions, tej.status || 'to_prepare')}
      ${field('tej-reference', tr('Référence officielle TEJ', 'المرجع الرسمي في تاج'), tej.officialReference || '')}
      ${field('tej-reason', tr('Motif / réponse TEJ', 'السبب / رد تاج'), tej.reason || '')}
      <div class="field half"><label for="tej-certificate-file">${escapeHtml(tr('Certificat officiel reçu (PDF)', 'الشهادة الرسمية المستلمة (PDF)'))}</label><input id="tej-certificate-file" type="file" accept="application/pdf,.pdf" data-record="${escapeHtml(record.id)}"></div>
    </div>
    ${record.certificateAttachmentId ? `<button type="button" class="button" data-action="tej-open-certificate" data-record="${escapeHtml(record.id)}">${escapeHtml(tr('Télécharger le certificat archivé', 'تنزيل الشهادة المؤرشفة'))}</button>` : ''}` : '';
  const body = `<dl class="detail-list">
      <dt>${escapeHtml(tr('Bénéficiaire', 'المستفيد'))}</dt><dd><bdi>${escapeHtml(beneficiary)}</bdi></dd>
      <dt>${escapeHtml(tr('Brut payé', 'الخام المدفوع'))}</dt><dd><span dir="ltr">${escapeHtml(tejAmount(gross))}</span></dd>
      <dt>${escapeHtml(tr('Retenu', 'المحجوز'))}</dt><dd><span dir="ltr">${escapeHtml(tejAmount(record.totalWithheld))}</span></dd>
      <dt>${escapeHtml(tr('Net versé', 'الصافي المدفوع'))}</dt><dd><span dir="ltr">${escapeHtml(tejAmount(record.netPaid))}</span></dd>
      <dt>${escapeHtml(tr('Code opération', 'رمز العملية'))}</dt><dd><span dir="ltr">${escapeHtml(record.operationCode || '—')}</span></dd>
      <dt>${escapeHtml(tr('Référence du paiement', 'مرجع الدفع'))}</dt><dd><bdi>${escapeHtml(record.sourceReference || '—')}</bdi></dd>
      <dt>${escapeHtml(tr('Suivi TEJ', 'متابعة تاج'))}</dt><dd>${escapeHtml(current ? tejStateLabel(record) : tr('Historique conservé sans conversion automatique.', 'سجل محفوظ دون تحويل آلي.'))}</dd>
    </dl>
    ${follow}
    <p class="page-sub">${escapeHtml(tr('La référence locale ne remplace pas un certificat officiel.', 'المرجع المحلي لا يعوّض شهادة رسمية.'))}</p>`;
  const recordAttribute = `data-record="${escapeHtml(record.id)}"`;
  let footer = `<button type="button" class="button" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>`;
  if (current && record.status === 'draft') {
    footer += `<button type="button" class="button" data-action="tej-edit" ${recordAttribute}>${escapeHtml(tr('Compléter', 'إكمال'))}</button>
      <button type="button" class="button primary" data-action="validate-withholding" ${recordAttribute}>${escapeHtml(tr('Valider la préparation', 'تثبيت التحضير'))}</button>`;
  }
  if (ready) {
    footer += `<button type="button" class="button" data-action="tej-correct" ${recordAttribute}>${escapeHtml(tr('Préparer une correction', 'تحضير تصحيح'))}</button>
      <button type="button" class="button primary" data-action="tej-save-status" ${recordAttribute}>${escapeHtml(tr('Enregistrer le suivi', 'حفظ المتابعة'))}</button>`;
  }
  return modal(escapeHtml(record.certificateNumber || tr('Préparation TEJ', 'تحضير تاج')), body, footer, true);
}

function renderWithholdingDetailModal() {
  return renderWithholdingDetailF2();
}

function detailValue(id) {
  const element = document.getElementById(id);
  return element ? element.value : '';
}

function openWithholdingForm(id = null) {
  state.overlay = { type: 'add-withholding', id };
  renderOverlay();
}

function openWithholdingDetail(id) {
  state.overlay = { type: 'view-withholding', id };
  renderOverlay();
}

// Saving an exported certificate as it stands records no new follow-up step.
function exportedAsItStands(record, status, reference, reason) {
  const previous = record.tej || {};
  return status === 'exported' && previous.status === 'exported' && reference.trim() === (previous.officialReference || '')
    && reason.trim() === (previous.reason || '');
}

async function saveTejStatus(record) {
  const status = detailValue('tej-status');
  const reference = detailValue('tej-reference');
  const reason = detailValue('tej-reason');
  if (exportedAsItStands(record, status, reference, reason)) {
    closeOverlay();
    return;
  }
  const saved = await commerceTransaction(() => {
    const stored = tejRecord(record.id);
    if (!stored) return false;
    const moved = OndrixTej.transition(stored, status, { reference, reason });
    withholdings[withholdings.indexOf(stored)] = withSyncMetadata(moved, stored);
    return true;
  });
  if (saved) closeOverlay();
  renderShell();
}

async function prepareTejCorrection(record) {
  const copy = JSON.parse(JSON.stringify(record));
  delete copy._sync;
  delete copy.uuid;
  // The correction is a new preparation: it has no official certificate and no validation yet.
  delete copy.certificateAttachmentId;
  delete copy.validatedAt;
  const correction = {
    ...copy,
    id: 'rs-' + newSyncEntityId(),
    status: 'draft',
    corrects: record.id,
    tej: { ...(copy.tej || {}), status: 'to_prepare' },
    auditTrail: [auditEntry('correction-created', { source: record.id })],
  };
  const saved = await commerceTransaction(() => {
    withholdings.unshift(withSyncMetadata(correction));
    return true;
  });
  if (saved) openWithholdingForm(correction.id);
}

async function openTejCertificate(record) {
  const blob = await OndrixAttachments.get(record.certificateAttachmentId);
  downloadFile(`${record.certificateNumber || 'certificat'}.pdf`, new Blob([blob], { type: 'application/pdf' }));
}

const tejDetailActions = {
  'tej-open-certificate': { permission: null, run: openTejCertificate },
  'tej-edit': {
    permission: 'payments',
    run: (record) => {
      if (record.status !== 'draft') throw new Error(tr('Préparation figée.', 'التحضير مجمّد.'));
      openWithholdingForm(record.id);
    },
  },
  'tej-save-status': { permission: 'payments', run: saveTejStatus },
  'tej-correct': { permission: 'payments', run: prepareTejCorrection },
};

const tejShellActions = {
  'export-tej-xml': () => exportTejPreparationXml(),
  'export-tej-csv': () => exportTejPreparationCsv(),
  'add-withholding': () => openWithholdingForm(),
  'confirm-add-withholding': () => createWithholdingF2(),
  'validate-withholding': (element) => validateWithholdingF2(element.dataset.record),
  'view-withholding': (element) => openWithholdingDetail(element.dataset.record),
  'fiscal-add-supplier': () => {
    state.overlay = { type: 'add-client', defaultRole: 'Fournisseur', returnToFiscal: true };
    renderOverlay();
  },
};

// Claims the TEJ actions; errors reach the dispatch, which shows them as toasts.
async function tejUiAction(action, element) {
  if (Object.prototype.hasOwnProperty.call(tejShellActions, action)) {
    await tejShellActions[action](element);
    return true;
  }
  if (!Object.prototype.hasOwnProperty.call(tejDetailActions, action)) return false;
  const record = tejRecord(element.dataset.record);
  if (!record) return true;
  const { permission, run } = tejDetailActions[action];
  if (permission && !requirePermission(permission)) return true;
  await run(record);
  return true;
}

/* ---- The official certificate ---- */

async function attachTejCertificate(file, id) {
  if (!file || !requirePermission('payments')) return;
  try {
    if (file.size > TEJ_CERTIFICATE_LIMIT) throw new Error(tr('PDF limité à 10 Mo.', 'حجم ملف PDF محدود بـ 10 ميغابايت.'));
    const bytes = new Uint8Array(await file.arrayBuffer());
    const signature = String.fromCharCode(...bytes.subarray(0, 5));
    if (signature !== '%PDF-') throw new Error(tr('Certificat PDF attendu.', 'يجب أن تكون الشهادة بصيغة PDF.'));
    const stored = await OndrixAttachments.put(bytes);
    await commerceTransaction(() => {
      const record = tejRecord(id);
      if (!record) throw new Error(tr('Préparation introuvable.', 'التحضير غير موجود.'));
      const attached = {
        ...record,
        certificateAttachmentId: stored.id,
        auditTrail: [...(Array.isArray(record.auditTrail) ? record.auditTrail : []),
          auditEntry('official-certificate-attached', { attachmentId: stored.id })],
      };
      withholdings[withholdings.indexOf(record)] = withSyncMetadata(attached, record);
      return true;
    });
    renderOverlay();
  } catch (error) {
    showToast(errorMessage(error), true);
  }
}

/* ---- The period of the screen ---- */

async function changeTejPeriod(value) {
  const period = OndrixTej.period(value) || currentFiscalPeriod();
  await commerceTransaction(() => {
    state.fiscal.period = period;
  });
  state.selectedTej = new Set();
  renderShell();
}

/* ---- The XML declaration and the preparation file ---- */

function selectedTejRecords() {
  const ticked = tejSelection();
  const period = tejPeriod();
  return withholdings.filter((record) => record && ticked.has(record.id) && recordPeriod(record) === period && tejSelectable(record));
}

function tejSelectValue(id, fallback) {
  const element = document.getElementById(id);
  return element ? element.value : fallback;
}

// The archive and the "exported" follow-up are saved before the file is handed over, so that a
// failed save leaves no file behind that the books do not know about.
async function exportTejF2() {
  if (!companyIsTunisian()) throw new Error(tr('Profil Tunisie requis.', 'الملف التونسي مطلوب.'));
  const records = selectedTejRecords();
  const built = OndrixTej.build(records, { period: tejPeriod(), act: tejSelectValue('tej-act', '0'), action: tejSelectValue('tej-action', 'add') });
  if (hasPermission('payments')) {
    const at = new Date().toISOString();
    const archived = await commerceTransaction(() => {
      const exported = { id: newSyncEntityId(), ...built, at, certificateIds: records.map((record) => record.id) };
      state.fiscal.tejExports = [...(Array.isArray(state.fiscal.tejExports) ? state.fiscal.tejExports : []), exported];
      for (const record of records) {
        const stored = tejRecord(record.id);
        withholdings[withholdings.indexOf(stored)] = withSyncMetadata(OndrixTej.transition(stored, 'exported', { at }), stored);
      }
      return true;
    });
    if (!archived) return null;
  }
  downloadFile(built.filename, built.xml, 'application/xml;charset=utf-8');
  showToast(tr('XML préparé. Déposez-le puis enregistrez la réponse TEJ.', 'تم تحضير XML. أودعه ثم سجّل رد تاج.'));
  renderShell();
  return built;
}

function exportTejPreparationXml() {
  return exportTejF2();
}

function exportTejPreparationCsv() {
  const period = OndrixTej.period(state.fiscal.period) || currentFiscalPeriod();
  const records = withholdings.filter((record) => record && record.status === 'ready' && recordPeriod(record) === period);
  if (!records.length) {
    showToast(tr('Aucun certificat validé pour cette période.', 'لا توجد شهادة مثبتة لهذه الفترة.'), true);
    return;
  }
  downloadFile(`ondrix-tej-preparation-${period}.csv`, OndrixShell.csvText(OndrixTej.preparationRows(records)), 'text/csv;charset=utf-8');
  showToast(tr('Dossier CSV de préparation téléchargé.', 'تم تنزيل ملف CSV للتحضير.'));
}
