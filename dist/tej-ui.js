/* The TEJ screen: withholdings on supplier payments, their local validation with certificate
   numbering, the follow-up on the platform, corrections and the official certificate PDF.
   The rules live in OndrixTej; every change is one snapshot transaction. */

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
  ['MF', 'MF'], ['CIN', 'CIN'], ['PASSPORT', 'Passeport'], ['RESIDENCE', 'Carte de séjour'], ['OTHER', 'Autre'],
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
  return OndrixTej.period(state.fiscal.period) || new Date().toISOString().slice(0, 7);
}

function recordPeriod(record) {
  return record.period || String(record.dateIso || '').slice(0, 7);
}

function isCurrentPreparation(record) {
  return record.fiscalVersion === 2;
}

function selectField(id, label, options, selected) {
  const choices = options.map(([value, text]) =>
    `<option value="${escapeHtml(value)}"${String(value) === String(selected) ? ' selected' : ''}>${escapeHtml(text)}</option>`).join('');
  return `<div class="field half"><label for="${escapeHtml(id)}">${escapeHtml(label)}</label><select id="${escapeHtml(id)}">${choices}</select></div>`;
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

function renderTejRow(record) {
  const current = isCurrentPreparation(record);
  const selectable = current && record.status === 'ready';
  const beneficiary = (record.beneficiarySnapshot && record.beneficiarySnapshot.name) || '';
  const due = current && record.dateIso ? dateLabelFromIso(OndrixTej.dueDate(record.dateIso)) : '—';
  const follow = current ? tejStateLabel(record) : tr('Ancienne préparation conservée', 'تحضير قديم محفوظ');
  return `<tr>
    <td><input type="checkbox" data-tej-select="${escapeHtml(record.id)}" aria-label="${escapeHtml(tr('Sélectionner', 'تحديد'))}"${selectable ? '' : ' disabled'}></td>
    <td>${escapeHtml(record.certificateNumber || tr('Brouillon', 'مسودة'))}</td>
    <td>${escapeHtml(dateLabelFromIso(record.dateIso || ''))}</td>
    <td>${escapeHtml(beneficiary)}</td>
    <td class="amount">${escapeHtml(tejAmount(record.totalWithheld))}</td>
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
      <section class="card"><p>${escapeHtml('TEJ concerne le profil Tunisie. Les taxes de votre pays se règlent dans Réglages → Fiscalité. Les anciens certificats restent conservés dans vos sauvegardes.')}</p>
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
        ${selectField('tej-act', tr('Acte', 'العقد'), [['0', 'Initial'], ['1', 'Rectificatif']], '0')}
        ${selectField('tej-action', tr('Opération XML', 'عملية XML'), [['add', 'Ajouter'], ['modify', 'Modifier'], ['cancel', 'Annuler']], 'add')}
      </div>
      <div class="page-actions">
        <button type="button" class="button primary" data-action="export-tej-xml">${escapeHtml(tr('Exporter les certificats sélectionnés', 'تصدير الشهادات المحددة'))}</button>
        <button type="button" class="button" data-action="export-tej-csv">CSV</button>
      </div>
      <p class="page-sub">${escapeHtml('Délai de principe : fin du mois suivant le paiement. Vérifiez le champ applicable à votre situation.')}</p>
      <p class="page-sub">${escapeHtml('Dépôt manuel sur la plateforme officielle. Un export ne vaut ni dépôt ni acceptation.')}</p>
      ${renderTejTable(period)}
    </section>
    <p class="page-sub">${escapeHtml('Cette préparation nécessite le contrôle final et l’acceptation sur TEJ.')}</p>
    <p class="page-sub">${escapeHtml('Codes et taux : le code IRPP/IS 2026 mentionne notamment le régime IS 20 %. Certains libellés de la nomenclature TEJ mentionnent encore 15 %. Faites confirmer le code applicable ; aucun code ni taux n’est choisi automatiquement.')}</p>`;
}

function renderFiscal() {
  return renderFiscalF2();
}

/* ---- The withholding form ---- */

function renderWithholdingFormF2() {
  if (!companyIsTunisian()) {
    return modal('TEJ', `<p>${escapeHtml('Profil Tunisie requis.')}</p>`,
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
    ${selectField('withholding-supplier', tr('Fournisseur', 'المزوّد'), suppliers.map((contact) => [contact.name, contact.name]), supplierName)}
    ${field('withholding-date', tr('Date du paiement', 'تاريخ الدفع'), value('dateIso', todayIso()), 'date')}
    ${field('withholding-reference', tr('Référence du paiement', 'مرجع الدفع'), value('sourceReference'))}
    ${selectField('withholding-identifier-type', tr('Type d’identifiant', 'نوع المعرّف'), TEJ_IDENTIFIER_TYPES, from('identifierType', 'MF'))}
    ${field('withholding-tax', tr('Identifiant du bénéficiaire', 'معرّف المستفيد'), from('tax'))}
    ${field('withholding-birth-date', tr('Date de naissance', 'تاريخ الولادة'), from('birthDate'), 'date')}
    ${selectField('withholding-category', tr('Catégorie du bénéficiaire', 'صنف المستفيد'), [['', '—'], ['PM', 'Personne morale'], ['PP', 'Personne physique']], from('category'))}
    ${selectField('withholding-declarant-category', tr('Catégorie du déclarant', 'صنف المصرّح'), [['', '—'], ['PM', 'PM'], ['PP', 'PP']], declarant)}
    ${selectField('withholding-resident', tr('Résident', 'مقيم'), [['true', tr('Oui', 'نعم')], ['false', tr('Non', 'لا')]], resident)}
    ${field('withholding-country-code', tr('Pays (code ISO)', 'البلد (رمز ISO)'), from('countryCode', 'TN'))}
    ${field('withholding-phone', tr('Téléphone', 'الهاتف'), from('phone'), 'tel', 'data-contact-field="phone"')}
    ${field('withholding-email', tr('E-mail', 'البريد الإلكتروني'), from('email'), 'email', 'data-contact-field="email"')}
    ${field('withholding-address', tr('Adresse', 'العنوان'), from('address'))}
    ${selectField('withholding-operation-code', tr('Code opération TEJ', 'رمز العملية تاج'), codes, value('operationCode'))}
    ${selectField('withholding-year', tr('Exercice de facturation', 'سنة الفوترة'), years, value('invoiceYear', String(year)))}
    ${field('withholding-gross', 'Montant brut payé TTC (TND)', value('grossAmount'), 'number', 'min="0.001" step="0.001"')}
    ${field('withholding-ht', 'Montant HT de ce paiement (TND)', value('htAmount'), 'number', 'min="0" step="0.001"')}
    ${field('withholding-vat-amount', 'Montant TVA de ce paiement (TND)', value('vatBase', 0), 'number', 'min="0" step="0.001"')}
    ${field('withholding-vat-percent', 'Taux TVA (%)', value('vatRate', 0), 'number', 'min="0" max="100" step="0.01"')}
    ${field('withholding-income-rate', 'Taux retenue IR/IS (%)', value('incomeTaxRate'), 'number', 'min="0" max="100" step="0.01"')}
    ${selectField('withholding-vat-rate', 'Retenue sur la TVA', [['0', '0 %'], ['25', '25 %'], ['100', '100 %']], value('vatWithholdingRate', 0))}
    ${checkField('withholding-public', 'Payeur public soumis à la retenue TVA', value('publicPayer', false))}
    ${field('withholding-exception', 'Justification du cas particulier sous le seuil (facultatif)', value('thresholdException'))}
    ${field('withholding-note', 'Note / régime / exonération', value('note'))}
    ${checkField('withholding-reviewed', 'J’ai vérifié le payeur, le bénéficiaire, la nature, le taux et les exceptions applicables.', value('taxReviewed', false))}
  </div>
  <p class="page-sub">${escapeHtml('Ce formulaire couvre un paiement TND avec un taux de TVA. Pour une convention, une prise en charge ou plusieurs taux dans un même paiement, faites préparer le dossier fiscal adapté.')}</p>`;
  const footer = `<button type="button" class="button" data-action="close-overlay">${escapeHtml(tr('Fermer', 'إغلاق'))}</button>
    <button type="button" class="button primary" data-action="confirm-add-withholding">${escapeHtml(tr('Enregistrer le brouillon', 'حفظ المسودة'))}</button>`;
  return modal(escapeHtml(tr('Préparer une retenue sur paiement', 'تحضير خصم على دفع')), body, footer, true);
}

function renderAddWithholdingModal() {
  return renderWithholdingFormF2();
}

// Every amount is read as exact decimal text with three decimals, never through floating point.
function formAmount(name) {
  return OndrixTej.millimes(formValue(name)) / 1000;
}

function withholdingFromForm(edited) {
  const supplierName = formValue('supplier');
  const supplier = clients.find((contact) => isSupplier(contact) && contact.name === supplierName);
  if (!supplier) throw new Error(tr('Choisissez le fournisseur.', 'اختر المزوّد.'));
  if (edited && edited.status !== 'draft') throw new Error('Préparation figée.');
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
    companySnapshot: { ...companyFiscalSnapshot(), taxpayerCategory: formValue('declarant-category') },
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
    await commerceTransaction(() => {
      const record = tejRecord(id);
      if (!record || record.status === 'ready') return false;
      const year = String(record.dateIso || '').slice(0, 4);
      const { number, next } = OndrixTej.certificateNumber(year, Number(state.fiscal.nextCertificate), withholdings);
      const candidate = { ...record, certificateNumber: record.certificateNumber || number };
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
  const followOptions = OndrixTej.states.filter((status) => status !== 'exported')
    .map((status) => [status, tr(...TEJ_STATE_LABELS[status])]);
  const tej = record.tej || {};
  const follow = ready ? `<div class="form-grid">
      ${selectField('tej-status', tr('Suivi TEJ', 'متابعة تاج'), followOptions, tej.status || 'to_prepare')}
      ${field('tej-reference', 'Référence officielle TEJ', tej.officialReference || '')}
      ${field('tej-reason', 'Motif / réponse TEJ', tej.reason || '')}
      <div class="field half"><label for="tej-certificate-file">${escapeHtml('Certificat officiel reçu (PDF)')}</label><input id="tej-certificate-file" type="file" accept="application/pdf,.pdf" data-record="${escapeHtml(record.id)}"></div>
    </div>
    ${record.certificateAttachmentId ? `<button type="button" class="button" data-action="tej-open-certificate" data-record="${escapeHtml(record.id)}">${escapeHtml('Télécharger le certificat archivé')}</button>` : ''}` : '';
  const body = `<dl class="detail-list">
      <dt>${escapeHtml(tr('Bénéficiaire', 'المستفيد'))}</dt><dd>${escapeHtml(beneficiary)}</dd>
      <dt>${escapeHtml('Brut payé')}</dt><dd>${escapeHtml(tejAmount(gross))}</dd>
      <dt>${escapeHtml('Retenu')}</dt><dd>${escapeHtml(tejAmount(record.totalWithheld))}</dd>
      <dt>${escapeHtml('Net versé')}</dt><dd>${escapeHtml(tejAmount(record.netPaid))}</dd>
      <dt>${escapeHtml(tr('Code opération', 'رمز العملية'))}</dt><dd>${escapeHtml(record.operationCode || '—')}</dd>
      <dt>${escapeHtml(tr('Référence du paiement', 'مرجع الدفع'))}</dt><dd>${escapeHtml(record.sourceReference || '—')}</dd>
      <dt>${escapeHtml(tr('Suivi TEJ', 'متابعة تاج'))}</dt><dd>${escapeHtml(current ? tejStateLabel(record) : 'Historique conservé sans conversion automatique.')}</dd>
    </dl>
    ${follow}
    <p class="page-sub">${escapeHtml('La référence locale ne remplace pas un certificat officiel.')}</p>`;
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
  return modal(escapeHtml(record.certificateNumber || 'Préparation TEJ'), body, footer, true);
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

async function saveTejStatus(record) {
  const status = detailValue('tej-status');
  const reference = detailValue('tej-reference');
  const reason = detailValue('tej-reason');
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
      if (record.status !== 'draft') throw new Error('Préparation figée.');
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
    if (file.size > TEJ_CERTIFICATE_LIMIT) throw new Error('PDF limité à 10 Mo.');
    const bytes = new Uint8Array(await file.arrayBuffer());
    const signature = String.fromCharCode(...bytes.subarray(0, 5));
    if (signature !== '%PDF-') throw new Error('Certificat PDF attendu.');
    const stored = await OndrixAttachments.put(bytes);
    await commerceTransaction(() => {
      const record = tejRecord(id);
      if (!record) throw new Error('Préparation introuvable.');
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
  const period = OndrixTej.period(value) || new Date().toISOString().slice(0, 7);
  await commerceTransaction(() => {
    state.fiscal.period = period;
  });
  renderShell();
}

/* ---- The XML declaration and the preparation file ---- */

function selectedTejRecords() {
  const ticked = new Set([...document.querySelectorAll('[data-tej-select]:checked')].map((box) => box.dataset.tejSelect));
  return withholdings.filter((record) => record && ticked.has(record.id));
}

function tejSelectValue(id, fallback) {
  const element = document.getElementById(id);
  return element ? element.value : fallback;
}

// The archive and the "exported" follow-up are saved before the file is handed over, so that a
// failed save leaves no file behind that the books do not know about.
async function exportTejF2() {
  if (!companyIsTunisian()) throw new Error('Profil Tunisie requis.');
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
  const period = OndrixTej.period(state.fiscal.period) || new Date().toISOString().slice(0, 7);
  const records = withholdings.filter((record) => record && record.status === 'ready' && recordPeriod(record) === period);
  if (!records.length) {
    showToast('Aucun certificat validé pour cette période.', true);
    return;
  }
  downloadFile(`ondrix-tej-preparation-${period}.csv`, OndrixShell.csvText(OndrixTej.preparationRows(records)), 'text/csv;charset=utf-8');
  showToast('Dossier CSV de préparation téléchargé.');
}
