/* The support panel of the desktop program: a modal conversation window with the support desk,
   its entry with the unread badge, and the synchronisation loop that keeps it current. What the
   service sends is outside input: every text is escaped, an attachment is shown only when its
   own bytes say PNG or JPEG, and nothing received is ever run. In a plain browser nothing is
   created and OndrixSupport stays undefined. */
(function () {
  'use strict';

  const bridge = window.__ONDRIX__;
  if (!bridge || typeof bridge.invoke !== 'function' || typeof OndrixSupportCore === 'undefined') return;

  const MAX_CHOSEN_BYTES = 10485760;
  const IMAGE_BOX = 1400;
  const JPEG_QUALITIES = [0.8, 0.65, 0.5, 0.35];
  const DRAFT_DELAY_MS = 400;
  const NEAR_END_PX = 70;
  const DRAFT_ADDITION = 2800;

  /* ---- Texts ---- */

  const TEXTS = {
    fr: {
      title: 'Messagerie ONDRIX', close: 'Fermer', new: 'Écrire un message', optional: 'Pièce jointe et informations facultatives',
      back: 'Mes conversations', refresh: 'Actualiser', send: 'Envoyer', titleLabel: 'Sujet (facultatif, 5 à 120 caractères)',
      message: 'Votre message', category: 'Catégorie', priority: 'Priorité', name: 'Votre nom (facultatif)', email: 'Votre e-mail (facultatif)',
      contactConsent: 'J’autorise la transmission du nom et de l’e-mail saisis pour traiter cette demande.',
      technical: 'Joindre la version du logiciel et la plateforme, sans données métier.',
      attachment: 'Capture ou PDF (facultatif)',
      fileConsent: 'J’ai vérifié cette pièce jointe et j’autorise sa transmission. Je masque les informations privées inutiles.',
      fileHelp: 'Images réduites localement à 256 Ko maximum ; PDF jusqu’à 256 Ko. Aucun fichier de votre entreprise n’est joint automatiquement.',
      pending: 'En attente d’envoi', queued: 'Enregistré sur cet appareil. En attente d’envoi.',
      offline: 'Connexion indisponible. Les messages et brouillons restent sur cet appareil ; l’envoi sera retenté automatiquement.',
      hours: 'Permanence humaine', loading: 'Chargement…', empty: 'Votre première conversation commence ici.',
      privacy: 'Seuls votre texte et les éléments que vous choisissez sont transmis. Ne joignez ni sauvegarde complète ni données fiscales inutiles.',
      you: 'Vous', agent: 'Assistance ONDRIX', ai: 'Assistant IA ONDRIX', download: 'Ouvrir la pièce jointe',
      older: 'Charger les messages précédents', more: 'Autres demandes', search: 'Rechercher un numéro, un sujet ou un nom',
      saved: 'Brouillon conservé sur cet appareil.', hoursDefault: 'Lundi à samedi, 09 h–13 h, heure de Tunisie. Dimanche : fermé.',
      closedDates: 'Fermetures', tz: 'heure de Tunisie', human: 'Demander un conseiller',
      aiConsent: 'J’autorise l’assistant IA à utiliser les messages de cette conversation et les diagnostics techniques que j’accepte de joindre via {provider}. Les pièces jointes et mes données commerciales ne lui sont pas transmises.',
      welcome: 'Bonjour ! Comment pouvons-nous vous aider ?',
      aiReady: 'L’assistant IA peut vous guider. Vous pouvez demander un conseiller à tout moment.',
      aiOff: 'Votre message sera transmis à l’équipe humaine.',
      handoff: 'Un conseiller est demandé. Vous pouvez continuer à écrire ici.',
      humanMode: 'Cette conversation est suivie par un conseiller.', aiMode: 'Assistant IA · réponses automatiques',
      received: 'Reçu', read: 'Lu par un conseiller', rejected: 'Envoi refusé', correct: 'Corriger et réessayer',
      next: 'Prochaine permanence', noNext: 'Prochaine permanence à confirmer',
      entry: 'Assistance', entryNote: 'Écrire un message et suivre mes demandes', badge: 'Nouvelles réponses',
      evolves: 'ONDRIX évolue avec vous.', evolvesText: 'Nous améliorons régulièrement le logiciel en tenant compte de vos besoins et de vos suggestions.',
      suggest: 'Proposer une amélioration',
      diagnose: 'Préparer un diagnostic technique facultatif', diagHead: 'Informations à vérifier avant envoi',
      diagSystem: 'Système / version', diagConnection: 'Connexion / phase de synchronisation', diagBlocked: 'Enregistrement local bloqué',
      diagCaptured: 'Capturé le', diagEvents: 'Événements techniques limités', yes: 'Oui', no: 'Non',
      diagNote: 'Aucune facture, fiche client, quantité en stock ni aucun secret. L’état réseau ne garantit pas l’accès à Internet.',
      diagConsent: 'J’accepte d’envoyer ces informations avec mon message à l’assistance et à {provider} si l’IA est activée dans ce fil.',
      diagRemove: 'Retirer le diagnostic',
    },
    ar: {
      title: 'محادثات أوندريكس', close: 'إغلاق', new: 'اكتب رسالة', optional: 'المرفق والمعلومات الاختيارية',
      back: 'محادثاتي', refresh: 'تحديث', send: 'إرسال', titleLabel: 'الموضوع (اختياري، من 5 إلى 120 حرفًا)',
      message: 'رسالتك', category: 'الصنف', priority: 'الأولوية', name: 'اسمك (اختياري)', email: 'بريدك الإلكتروني (اختياري)',
      contactConsent: 'أوافق على إرسال الاسم والبريد الإلكتروني المدخلين لمعالجة هذا الطلب.',
      technical: 'إرفاق نسخة البرنامج والمنصة، دون بيانات العمل.',
      attachment: 'صورة شاشة أو ملف PDF (اختياري)',
      fileConsent: 'راجعت هذا المرفق وأوافق على إرساله. أُخفي المعلومات الخاصة غير الضرورية.',
      fileHelp: 'تُصغَّر الصور على الجهاز إلى 256 كيلوبايت كحد أقصى؛ ملفات PDF حتى 256 كيلوبايت. لا يُرفق أي ملف من مؤسستك تلقائيًا.',
      pending: 'في انتظار الإرسال', queued: 'حُفظت على هذا الجهاز. في انتظار الإرسال.',
      offline: 'الاتصال غير متاح. تبقى الرسائل والمسودات على الجهاز وتُعاد محاولة الإرسال تلقائيًا.',
      hours: 'أوقات الفريق البشري', loading: 'جارٍ التحميل…', empty: 'تبدأ محادثتك الأولى هنا.',
      privacy: 'لا يُرسل إلا نصك والعناصر التي تختارها. لا ترفق نسخة احتياطية كاملة ولا بيانات جبائية غير ضرورية.',
      you: 'أنت', agent: 'مساعدة أوندريكس', ai: 'مساعد أوندريكس بالذكاء الاصطناعي', download: 'فتح المرفق',
      older: 'تحميل الرسائل السابقة', more: 'طلبات أخرى', search: 'ابحث برقم أو موضوع أو اسم',
      saved: 'حُفظت المسودة على هذا الجهاز.', hoursDefault: 'من الاثنين إلى السبت، من 09:00 إلى 13:00 بتوقيت تونس. الأحد: مغلق.',
      closedDates: 'أيام الإغلاق', tz: 'توقيت تونس', human: 'طلب مستشار',
      aiConsent: 'أوافق على معالجة رسائل هذه المحادثة والتشخيصات التقنية التي أوافق على إرفاقها بواسطة مساعد الذكاء الاصطناعي عبر {provider}. لا تُرسل إليه المرفقات ولا بيانات عملي.',
      welcome: 'عسلامة! كيفاش نعاونك؟',
      aiReady: 'يمكن لمساعد الذكاء الاصطناعي إرشادك. يمكنك طلب مستشار في أي وقت.',
      aiOff: 'ستُحال رسالتك إلى الفريق البشري.',
      handoff: 'تم طلب مستشار. يمكنك مواصلة الكتابة هنا.',
      humanMode: 'يتابع مستشار هذه المحادثة.', aiMode: 'مساعد الذكاء الاصطناعي · ردود آلية',
      received: 'وصلت', read: 'قرأها مستشار', rejected: 'رُفض الإرسال', correct: 'تصحيح وإعادة المحاولة',
      next: 'الموعد القادم للفريق', noNext: 'الموعد القادم للفريق سيُؤكَّد لاحقًا',
      entry: 'المساعدة', entryNote: 'اكتب رسالة وتابع طلباتك', badge: 'ردود جديدة',
      evolves: 'أوندريكس يتطوّر معكم.', evolvesText: 'نطوّر البرنامج باستمرار مع مراعاة احتياجاتكم واقتراحاتكم.',
      suggest: 'اقتراح تحسين',
      diagnose: 'تحضير تشخيص تقني اختياري', diagHead: 'معلومات يمكنك مراجعتها قبل الإرسال',
      diagSystem: 'النظام / النسخة', diagConnection: 'الاتصال / مرحلة المزامنة', diagBlocked: 'التسجيل المحلي متعطل',
      diagCaptured: 'وقت الالتقاط', diagEvents: 'الأحداث التقنية المحدودة', yes: 'نعم', no: 'لا',
      diagNote: 'لا فواتير ولا حرفاء ولا مخزون ولا كلمات سر. الاتصال المعلن لا يضمن وصول الإنترنت.',
      diagConsent: 'أوافق على إرسال هذه المعلومات مع رسالتي إلى فريق المساعدة وإلى {provider} إذا كان الذكاء الاصطناعي مفعّلاً في هذه المحادثة.',
      diagRemove: 'إزالة التشخيص',
    },
  };

  const CATEGORIES = {
    fr: { question: 'Question', bug: 'Problème technique', improvement: 'Suggestion', data_correction: 'Demande de conseil' },
    ar: { question: 'سؤال', bug: 'مشكلة تقنية', improvement: 'اقتراح', data_correction: 'طلب نصيحة' },
  };
  const SEVERITIES = { fr: { normal: 'Normale', blocking: 'Bloquante' }, ar: { normal: 'عادية', blocking: 'معطِّلة' } };
  const STATUSES = {
    fr: { new: 'Nouvelle', in_progress: 'En cours', waiting_customer: 'En attente de votre réponse', resolved: 'Résolue', pending: 'En attente d’envoi' },
    ar: { new: 'جديدة', in_progress: 'قيد المعالجة', waiting_customer: 'في انتظار ردك', resolved: 'تمت المعالجة', pending: 'في انتظار الإرسال' },
  };
  const DAYS = {
    fr: ['Dim', 'Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam'],
    ar: ['أحد', 'اثنين', 'ثلاثاء', 'أربعاء', 'خميس', 'جمعة', 'سبت'],
  };

  const ERRORS = {
    support_auth: ['L’identité de cet appareil n’a pas pu être vérifiée. Réessayez ; la demande reste enregistrée.', 'تعذّر التحقّق من هوية الجهاز. أعد المحاولة؛ يبقى الطلب محفوظًا.'],
    support_clock: ['Vérifiez la date et l’heure de l’appareil, puis réessayez.', 'تحقّق من تاريخ الجهاز ووقته ثم أعد المحاولة.'],
    rate_limited: ['Plusieurs demandes ont été reçues. Vos messages restent enregistrés et seront retentés.', 'استُلمت عدة طلبات. تبقى رسائلك محفوظة وستُعاد المحاولة.'],
    support_attachment_consent: ['Confirmez le consentement pour la pièce jointe.', 'أكّد موافقتك على إرسال المرفق.'],
    support_attachment_large: ['Le fichier dépasse 256 Ko. Choisissez une capture plus petite ou un PDF allégé.', 'حجم الملف أكبر من 256 كيلوبايت. اختر صورة أصغر أو ملف PDF أخف.'],
    support_attachment_invalid: ['Choisissez une image PNG/JPG ou un PDF valide.', 'اختر صورة PNG أو JPG أو ملف PDF صالحًا.'],
    support_invalid: ['Vérifiez le sujet, le message et les informations saisies.', 'راجع الموضوع والرسالة والبيانات المدخلة.'],
    support_storage: ['Le stockage du support ne peut pas être lu. Il est conservé sans être remplacé. Les autres fonctions du logiciel restent disponibles.', 'تعذّرت قراءة بيانات المساعدة. حُفظت دون استبدالها. بقية وظائف البرنامج متاحة.'],
    support_storage_full: ['Le stockage du support est plein. Le nouveau message n’a pas été enregistré ; conservez son texte.', 'مساحة المساعدة ممتلئة. لم تُحفظ الرسالة الجديدة؛ احتفظ بنصها.'],
    not_found: ['Demande introuvable avec cet appareil.', 'الطلب غير موجود لهذا الجهاز.'],
  };
  const GENERAL_ERROR = ['Service momentanément indisponible. Vos demandes déjà enregistrées sont conservées.', 'الخدمة غير متاحة مؤقتًا. الطلبات المحفوظة لم تُحذف.'];

  function lang() {
    return document.documentElement.lang === 'ar' ? 'ar' : 'fr';
  }

  function t(key) {
    return TEXTS[lang()][key];
  }

  function escape(value) {
    return OndrixShell.escapeHtml(value);
  }

  function errorText(code) {
    if (code === 'network_unreachable' || code === 'service_timeout') return t('offline');
    if (code === 'support_contact_email' && typeof OndrixContacts !== 'undefined') return OndrixContacts.message('email', lang());
    const pair = ERRORS[code] || GENERAL_ERROR;
    return lang() === 'ar' ? pair[1] : pair[0];
  }

  function providerName() {
    const hours = store.state && store.state.hours;
    return hours && hours.aiProvider === 'gemini' ? 'Google Gemini' : 'OpenAI';
  }

  function withProvider(key) {
    return t(key).replace('{provider}', providerName());
  }

  /* ---- Store and panel state ---- */

  const store = OndrixSupportCore.SupportStore({
    read: () => bridge.invoke('support_load', {}),
    write: (value) => bridge.invoke('support_save', { value }),
    request: (operation, data) => bridge.invoke('support_request', { operation, data }),
  });

  const panel = {
    ready: false, shown: false, selected: null, composing: false, busy: false, older: null, nextOffset: null, search: '',
    notice: '', failed: null, loading: false, attachment: null, diagnostic: null, formKey: null, optionalOpen: false, preview: null, returnFocus: null,
  };
  let draftTimer = null;
  let readyWaiters = [];

  const loop = OndrixSupportCore.SyncLoop({
    store,
    clock: { setTimeout: (fn, ms) => window.setTimeout(fn, ms), clearTimeout: (id) => window.clearTimeout(id) },
    openSocket: (url) => new WebSocket(url),
    panel: {
      search: () => panel.search,
      openTicket: () => panel.selected,
      keepOlder: (cursor) => { panel.older = cursor; },
      keepNextOffset: (offset) => { panel.nextOffset = offset; },
      mayMarkRead: () => panel.shown && document.visibilityState === 'visible' && document.hasFocus() && logNearEnd(),
      settled: (error) => {
        panel.failed = null;
        if (error) noteError(error);
        if (panel.shown) render();
        else updateBadge();
      },
      visible: () => document.visibilityState === 'visible',
    },
  });

  function sync() {
    return loop.sync().catch(showError);
  }

  function runningVersion() {
    return typeof RUNNING_VERSION === 'string' ? RUNNING_VERSION : '';
  }

  function devicePlatform() {
    return typeof state !== 'undefined' && state.device ? state.device.platform : '';
  }

  function root() {
    let element = document.getElementById('ondrix-support');
    if (!element) {
      element = document.createElement('div');
      element.id = 'ondrix-support';
      element.className = 'support-overlay';
      element.hidden = true;
      element.innerHTML = '<section class="support-panel" role="dialog" aria-modal="true" aria-labelledby="support-heading"></section>';
      document.body.append(element);
      element.addEventListener('click', onClick);
      element.addEventListener('submit', onSubmit);
      element.addEventListener('change', onChange);
      element.addEventListener('input', onInput);
      element.addEventListener('keydown', onKeydown);
      element.addEventListener('invalid', onInvalid, true);
      element.addEventListener('toggle', onToggle, true);
    }
    return element;
  }

  function dialog() {
    return root().querySelector('.support-panel');
  }

  function noteError(error) {
    const code = OndrixSupportCore.errorCode(error);
    panel.failed = code;
    OndrixSupportDiagnostics.record(code);
    return code;
  }

  function showError(error) {
    noteError(error);
    if (panel.shown) render();
  }

  /* ---- The form and its draft ---- */

  function draftKey() {
    return panel.composing ? 'new' : panel.selected;
  }

  function formElement() {
    return dialog().querySelector('form.support-form');
  }

  function blankValues() {
    return {
      title: '', text: '', category: 'question', severity: 'normal', name: '', email: '', contactConsent: false, technicalConsent: false,
      aiConsent: false, diagnosticConsent: false, diagnostic: null, attachment: null,
    };
  }

  function storedDraft(key) {
    const stored = store.state && store.state.drafts[key];
    return { ...blankValues(), ...(stored && typeof stored === 'object' ? stored : {}) };
  }

  // The form shown, read back as a draft; null when no form is shown.
  function formData() {
    const form = formElement();
    if (!form) return null;
    const field = (name) => form.elements.namedItem(name);
    const text = (name, fallback = '') => (field(name) ? field(name).value : fallback);
    const ticked = (name) => Boolean(field(name) && field(name).checked);
    const kept = storedDraft(form.dataset.key);
    return {
      title: text('title', kept.title), text: text('text'), category: text('category', kept.category) || 'question',
      severity: text('severity', kept.severity) || 'normal', name: text('name', kept.name), email: text('email', kept.email),
      contactConsent: field('contactConsent') ? ticked('contactConsent') : kept.contactConsent,
      technicalConsent: field('technicalConsent') ? ticked('technicalConsent') : kept.technicalConsent,
      aiConsent: field('aiConsent') ? ticked('aiConsent') : kept.aiConsent,
      diagnosticConsent: ticked('diagnosticConsent'), diagnostic: panel.diagnostic,
      attachment: panel.attachment ? { ...panel.attachment, consent: ticked('fileConsent') } : null,
    };
  }

  async function saveDraft() {
    window.clearTimeout(draftTimer);
    const form = formElement();
    if (!form || !panel.ready) return;
    await store.draft(form.dataset.key, formData());
    panel.notice = 'saved';
    const line = dialog().querySelector('.support-feedback');
    if (line && !panel.failed) line.textContent = t(panel.notice);
  }

  function saveDraftQuietly() {
    return saveDraft().catch(showError);
  }

  /* ---- Rendering ---- */

  function button(action, label, { primary = false, extra = '', disabled = false } = {}) {
    return `<button type="button" class="button${primary ? ' primary' : ''}" data-support-action="${action}"${extra}${disabled ? ' disabled' : ''}>${escape(label)}</button>`;
  }

  // HTML of the hours line; the time range keeps its left-to-right order inside Arabic text.
  function hoursLine(hours) {
    if (!hours || typeof hours !== 'object') return escape(t('hoursDefault'));
    const days = (Array.isArray(hours.days) ? hours.days : []).map((day) => DAYS[lang()][day]).filter(Boolean).join('، ');
    const range = `<span dir="ltr">${escape(hours.start || '')}–${escape(hours.end || '')}</span>`;
    let line = `${escape(days)} · ${range} · ${escape(t('tz'))}`;
    const closures = Array.isArray(hours.closures) ? hours.closures : [];
    if (closures.length) line += ` · ${escape(t('closedDates'))}: ${escape(closures.join(', '))}`;
    return line;
  }

  function locale() {
    return lang() === 'ar' ? 'ar-TN' : 'fr-TN';
  }

  function nextOpeningText(hours) {
    const when = hours && hours.nextOpening ? new Date(hours.nextOpening) : null;
    if (!when || Number.isNaN(when.getTime())) return t('noNext');
    const format = new Intl.DateTimeFormat(locale(), {
      timeZone: 'Africa/Tunis', weekday: 'long', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit',
    });
    return `${t('next')} : ${format.format(when)}`;
  }

  function renderHours() {
    const hours = store.state.hours;
    const next = hours && typeof hours === 'object' && hours.withinHours !== true ? `<p class="support-next">${escape(nextOpeningText(hours))}</p>` : '';
    return `<div class="support-hours"><strong>${escape(t('hours'))}</strong><p>${hoursLine(hours)}</p>${next}</div>`;
  }

  function statusLabel(status) {
    return STATUSES[lang()][status] || String(status || '');
  }

  function hasNewReply(ticket) {
    return (Number(ticket.last_reply) || 0) > (Number(store.state.seen[ticket.id]) || 0);
  }

  function renderList() {
    const tickets = Object.values(store.state.tickets);
    const needle = panel.search.toLowerCase();
    const shown = tickets
      .filter((ticket) => `${ticket.reference || ''} ${ticket.title || ''}`.toLowerCase().includes(needle))
      .sort((left, right) => String(right.updated_at || right.created_at || '').localeCompare(String(left.updated_at || left.created_at || '')));
    const search = `<input type="search" class="support-search" name="support-search" maxlength="100" value="${escape(panel.search)}" placeholder="${escape(t('search'))}" aria-label="${escape(t('search'))}"${tickets.length ? '' : ' hidden'}>`;
    const items = shown.map((ticket) => `<button type="button" class="support-ticket" data-support-action="open-ticket" data-ticket="${escape(ticket.id)}">
      <strong dir="auto">${escape(ticket.title || '')}</strong><span class="support-reference">${escape(ticket.reference || t('pending'))}</span>
      <span class="support-status">${escape(statusLabel(ticket.status))}${hasNewReply(ticket) ? ' ●' : ''}</span></button>`).join('');
    const more = panel.nextOffset !== null && panel.nextOffset !== undefined ? button('more', t('more')) : '';
    return `${search}<div class="support-tickets">${items || `<p class="support-empty">${escape(t('empty'))}</p>`}</div>${more}`;
  }

  function timeOf(value) {
    const when = new Date(value);
    if (!value || Number.isNaN(when.getTime())) return '';
    return new Intl.DateTimeFormat(locale(), { hour: '2-digit', minute: '2-digit' }).format(when);
  }

  function bubble(message, ticket) {
    const role = message.role === 'customer' ? 'customer' : message.role === 'ai' ? 'ai' : 'agent';
    const who = { customer: t('you'), ai: t('ai'), agent: t('agent') }[role];
    const time = timeOf(message.created_at);
    const download = message.attachment_id !== null && message.attachment_id !== undefined && message.attachment_id !== ''
      ? button('download', t('download'), { extra: ` data-attachment="${escape(message.attachment_id)}"` }) : '';
    const receipt = role !== 'customer' ? ''
      : (Number(message.seq) || 0) <= (Number(ticket.humanReadSeq) || 0) && Number(ticket.humanReadSeq) > 0
        ? `<small class="support-receipt">✓✓ ${escape(t('read'))}</small>` : `<small class="support-receipt">✓ ${escape(t('received'))}</small>`;
    return `<article class="support-bubble ${role}"><small class="support-who">${escape(who)}${time ? ` · ${escape(time)}` : ''}</small>
      <p dir="auto">${escape(message.text === undefined || message.text === null ? '' : message.text)}</p>${download}${receipt}</article>`;
  }

  function queuedBubble(job) {
    const failed = job.state === 'failed';
    const status = failed
      ? `<small class="support-receipt">${escape(t('rejected'))} — ${escape(errorText(job.error))}</small>${button('correct', t('correct'), { extra: ` data-message="${escape(job.data.messageId)}"` })}`
      : `<small class="support-receipt">${escape(t('pending'))}</small>`;
    return `<article class="support-bubble customer ${failed ? 'rejected' : 'pending'}"><small class="support-who">${escape(t('you'))}</small>
      <p dir="auto">${escape(job.data.text)}</p>${status}</article>`;
  }

  function renderTicket(ticket) {
    const mode = ticket.mode === 'ai' ? t('aiMode') : ticket.mode === 'human' ? t('humanMode') : t('handoff');
    const messages = (store.state.messages[ticket.id] || []).filter((message) => message && typeof message === 'object');
    const jobs = store.state.queue.filter((job) => job.data.ticketId === ticket.id);
    const human = ticket.status === 'pending' ? '' : button('human', t('human'));
    const older = panel.older !== null && panel.older !== undefined ? button('older', t('older')) : '';
    return `<div class="support-ticket-head"><h3 dir="auto">${escape(ticket.title || '')}</h3><span class="support-status">${escape(statusLabel(ticket.status))}</span>
      <p class="support-mode">${escape(mode)}</p>${human}</div>${older}
      <div class="support-log" role="log" aria-live="polite">${messages.map((message) => bubble(message, ticket)).join('')}${jobs.map(queuedBubble).join('')}</div>
      ${renderForm(ticket.id)}`;
  }

  function checkbox(name, label, checked) {
    return `<label class="support-check"><input type="checkbox" name="${name}"${checked ? ' checked' : ''}><span>${escape(label)}</span></label>`;
  }

  function field(label, control) {
    return `<label class="support-field"><span>${escape(label)}</span>${control}</label>`;
  }

  function options(table, chosen) {
    return Object.entries(table[lang()]).map(([value, label]) => `<option value="${value}"${value === chosen ? ' selected' : ''}>${escape(label)}</option>`).join('');
  }

  function renderDiagnostic(record, consent) {
    if (!record) return '';
    const events = JSON.stringify(record.events || [], null, 2);
    const row = (label, value) => `<div class="support-diag-row"><dt>${escape(label)}</dt><dd dir="ltr">${escape(value)}</dd></div>`;
    return `<div class="support-diagnostic"><strong>${escape(t('diagHead'))}</strong><dl>
      ${row(t('diagSystem'), `${record.platform} · ${record.version}`)}${row(t('diagConnection'), `${record.connection} · ${record.syncPhase}`)}
      ${row(t('diagBlocked'), record.storageBlocked ? t('yes') : t('no'))}${row(t('diagCaptured'), record.capturedAt)}</dl>
      <details><summary>${escape(t('diagEvents'))}</summary><pre dir="ltr">${escape(events)}</pre></details>
      <p class="support-note">${escape(t('diagNote'))}</p>${checkbox('diagnosticConsent', withProvider('diagConsent'), consent)}
      ${button('remove-diagnostic', t('diagRemove'))}</div>`;
  }

  function renderForm(key) {
    const values = panel.formKey === key && formElement() ? formData() : storedDraft(key);
    if (panel.formKey !== key) {
      panel.attachment = values.attachment ? { name: values.attachment.name, data: values.attachment.data } : null;
      panel.diagnostic = values.diagnostic || null;
      panel.formKey = key;
    }
    const hours = store.state.hours || {};
    const composing = panel.composing;
    const welcome = composing
      ? `<div class="support-welcome"><strong>${escape(t('welcome'))}</strong><p>${escape(hours.aiAvailable ? t('aiReady') : t('aiOff'))}</p></div>` : '';
    const aiConsent = composing && hours.aiAvailable ? checkbox('aiConsent', withProvider('aiConsent'), values.aiConsent) : '';
    const consentTicked = Boolean(values.attachment && values.attachment.consent);
    const composerFields = composing ? `
      ${field(t('titleLabel'), `<input name="title" minlength="5" maxlength="120" dir="auto" value="${escape(values.title)}">`)}
      ${field(t('category'), `<select name="category">${options(CATEGORIES, values.category)}</select>`)}
      ${field(t('priority'), `<select name="severity">${options(SEVERITIES, values.severity)}</select>`)}
      ${field(t('name'), `<input name="name" maxlength="100" dir="auto" value="${escape(values.name)}">`)}
      ${field(t('email'), `<input name="email" type="email" maxlength="150" dir="ltr" value="${escape(values.email)}">`)}
      ${checkbox('contactConsent', t('contactConsent'), values.contactConsent)}${checkbox('technicalConsent', t('technical'), values.technicalConsent)}` : '';
    return `<form class="support-form" data-key="${escape(key)}">${welcome}
      ${field(t('message'), `<textarea name="text" required maxlength="3000" dir="auto" rows="4">${escape(values.text)}</textarea>`)}
      ${aiConsent}
      <button type="submit" class="button primary support-send"${panel.busy ? ' disabled' : ''}>${escape(t('send'))}</button>
      <details class="support-optional"${panel.optionalOpen ? ' open' : ''}><summary>${escape(t('optional'))}</summary>
        ${button('diagnose', t('diagnose'))}${renderDiagnostic(panel.diagnostic, values.diagnosticConsent)}
        ${field(t('attachment'), '<input type="file" name="attachment" accept="image/jpeg,image/png,application/pdf">')}
        <p class="support-file-name" dir="auto">${escape(panel.attachment ? panel.attachment.name : '')}</p>
        <p class="support-note">${escape(t('fileHelp'))}</p>${checkbox('fileConsent', t('fileConsent'), consentTicked)}
        ${composerFields}
      </details></form><p class="support-note support-privacy">${escape(t('privacy'))}</p>`;
  }

  function renderBody() {
    if (!panel.ready) return `<p class="support-loading">${escape(panel.failed ? errorText(panel.failed) : t('loading'))}</p>`;
    const toolbar = `<div class="support-toolbar">${button('new', t('new'), { primary: true })}${button('back', t('back'))}${button('refresh', t('refresh'))}</div>`;
    const ticket = panel.selected && store.state.tickets[panel.selected];
    let main;
    if (panel.composing) main = renderForm('new');
    else if (ticket) main = renderTicket(ticket);
    else {
      panel.formKey = null;
      main = renderList();
    }
    return `${toolbar}${renderHours()}${main}`;
  }

  function feedbackLine() {
    const failed = panel.failed ? ' error' : '';
    return `<p class="support-feedback${failed}" role="status" aria-live="polite">${escape(panel.failed ? errorText(panel.failed) : panel.notice ? t(panel.notice) : '')}</p>`;
  }

  // The user's place survives a redraw: the focused field and its selection, and both scrolls.
  function place() {
    const body = dialog().querySelector('.support-body');
    const log = dialog().querySelector('.support-log');
    const focused = document.activeElement && dialog().contains(document.activeElement) ? document.activeElement : null;
    return {
      bodyScroll: body ? body.scrollTop : 0,
      logEnd: !log || log.scrollHeight - log.scrollTop - log.clientHeight <= NEAR_END_PX,
      logScroll: log ? log.scrollTop : 0,
      name: focused && focused.name ? focused.name : null,
      action: focused && focused.dataset.supportAction ? focused.dataset.supportAction : null,
      selection: focused && typeof focused.selectionStart === 'number' ? [focused.selectionStart, focused.selectionEnd] : null,
    };
  }

  function restore(kept) {
    const body = dialog().querySelector('.support-body');
    const log = dialog().querySelector('.support-log');
    if (body) body.scrollTop = kept.bodyScroll;
    if (log) log.scrollTop = kept.logEnd ? log.scrollHeight : kept.logScroll;
    let target = null;
    if (kept.name) target = dialog().querySelector(`[name="${kept.name}"]`);
    else if (kept.action) target = dialog().querySelector(`[data-support-action="${kept.action}"]`);
    if (target) {
      target.focus();
      if (kept.selection && typeof target.setSelectionRange === 'function') {
        try {
          target.setSelectionRange(kept.selection[0], kept.selection[1]);
        } catch (noSelection) {
          // Some fields (e-mail) have no selection.
        }
      }
    }
  }

  function showPreview() {
    const slot = dialog().querySelector('.support-preview-slot');
    if (!slot || !panel.preview) return;
    const image = document.createElement('img');
    image.className = 'support-preview';
    image.alt = '';
    image.src = `data:${panel.preview.type};base64,${panel.preview.data}`;
    slot.replaceChildren(image);
  }

  function render() {
    updateBadge();
    if (!panel.shown) return;
    const dir = lang() === 'ar' ? 'rtl' : 'ltr';
    const kept = dialog().innerHTML ? place() : null;
    const body = renderBody();
    const section = dialog();
    section.setAttribute('dir', dir);
    section.setAttribute('lang', lang());
    section.innerHTML = `<header class="support-head"><h2 id="support-heading">${escape(t('title'))}</h2>
      <button type="button" class="support-close" data-support-action="close" aria-label="${escape(t('close'))}">×</button></header>
      <div class="support-body">${body}${feedbackLine()}<div class="support-preview-slot"></div></div>`;
    showPreview();
    if (kept) restore(kept);
  }

  // Answers count as read only while the user can see the end of the conversation.
  function logNearEnd() {
    const log = dialog().querySelector('.support-log');
    return !log || log.getClientRects().length === 0 || log.scrollHeight - log.scrollTop - log.clientHeight <= NEAR_END_PX;
  }

  function scrollLogToEnd() {
    const log = dialog().querySelector('.support-log');
    if (log) log.scrollTop = log.scrollHeight;
  }

  /* ---- The unread badge, the entry and the invitation ---- */

  function unreadCount() {
    return panel.ready ? store.unread() : 0;
  }

  function updateBadge() {
    const count = unreadCount();
    for (const badge of document.querySelectorAll('[data-support-unread]')) {
      badge.textContent = count ? String(count) : '';
      badge.hidden = count === 0;
    }
  }

  function supportUnreadBadge() {
    const count = unreadCount();
    return `<b class="support-unread" data-support-unread aria-label="${escape(t('badge'))}"${count ? '' : ' hidden'}>${count ? count : ''}</b>`;
  }

  function renderSupportEntry(mobile = false) {
    if (typeof state === 'undefined' || !state.device || !state.device.native) return '';
    const label = escape(t('entry'));
    if (mobile) {
      return `<button type="button" class="mobile-menu-card" data-action="open-support" aria-haspopup="dialog">${OndrixShell.icon('assistance', 21)}<span class="mobile-menu-text"><strong>${label} ${supportUnreadBadge()}</strong><small>${escape(t('entryNote'))}</small></span></button>`;
    }
    return `<button type="button" class="nav-item" data-action="open-support" aria-haspopup="dialog">${OndrixShell.icon('assistance')}<span class="nav-label">${label}</span>${supportUnreadBadge()}</button>`;
  }

  function renderEvolves() {
    return `<section class="ondrix-evolves"><strong>${escape(t('evolves'))}</strong><p>${escape(t('evolvesText'))}</p>
      <button type="button" class="button small" data-action="suggest-improvement">${escape(t('suggest'))}</button></section>`;
  }

  /* ---- Actions ---- */

  async function send() {
    if (panel.busy) return;
    panel.busy = true;
    const sendButton = dialog().querySelector('.support-send');
    if (sendButton) sendButton.disabled = true;
    try {
      await saveDraft();
      const values = formData();
      const data = { ...values };
      if (!values.diagnosticConsent) delete data.diagnostic;
      if (data.attachment && !data.attachment.consent) throw new Error('support_attachment_consent');
      if (panel.composing && values.technicalConsent) data.metadata = { platform: devicePlatform(), version: runningVersion() };
      if (!panel.composing) data.ticketId = panel.selected;
      panel.selected = await store.enqueue(panel.composing ? 'create' : 'reply', data);
      panel.composing = false;
      panel.formKey = null;
      panel.notice = 'queued';
      panel.failed = null;
      render();
      scrollLogToEnd();
    } catch (error) {
      showError(error);
    } finally {
      panel.busy = false;
      const again = dialog().querySelector('.support-send');
      if (again) again.disabled = false;
      sync();
    }
  }

  function imageFrom(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const image = new Image();
      image.onload = () => {
        URL.revokeObjectURL(url);
        resolve(image);
      };
      image.onerror = () => {
        URL.revokeObjectURL(url);
        reject(new Error('support_attachment_invalid'));
      };
      image.src = url;
    });
  }

  // Screenshots are reduced here, so that what is stored and sent never exceeds 256 KiB.
  async function reducedImage(file) {
    const image = await imageFrom(file);
    const scale = Math.min(1, IMAGE_BOX / image.naturalWidth, IMAGE_BOX / image.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
    canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
    const context = canvas.getContext('2d');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    let blob = null;
    for (const quality of JPEG_QUALITIES) {
      blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
      if (!blob) throw new Error('support_attachment_invalid');
      if (blob.size <= OndrixSupportCore.MAX_ATTACHMENT_BYTES) break;
    }
    return blob;
  }

  function showFileName(name) {
    const line = dialog().querySelector('.support-file-name');
    if (line) line.textContent = name;
  }

  async function chooseFile(input) {
    const file = input.files && input.files[0];
    if (!file) {
      panel.attachment = null;
      showFileName('');
      return saveDraftQuietly();
    }
    try {
      if (file.size > MAX_CHOSEN_BYTES) throw new Error('support_attachment_large');
      const content = file.type.startsWith('image/') ? await reducedImage(file) : file;
      if (content.size > OndrixSupportCore.MAX_ATTACHMENT_BYTES) throw new Error('support_attachment_large');
      panel.attachment = { name: file.name, data: await OndrixStorage.blobToBase64(content) };
      const consent = dialog().querySelector('[name="fileConsent"]');
      if (consent) consent.checked = false;
      showFileName(file.name);
      await saveDraft();
    } catch (error) {
      panel.attachment = null;
      input.value = '';
      showFileName('');
      await saveDraft().catch(() => {});
      showError(error);
    }
  }

  function base64Blob(data, type) {
    const binary = atob(data);
    const bytes = new Uint8Array(binary.length);
    for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
    return new Blob([bytes], { type });
  }

  // The file's own first bytes decide: a PDF goes to the save dialog, a PNG or JPEG is shown
  // as a picture through img.src, anything else is refused.
  async function openAttachment(attachmentId) {
    const file = await store.attachment(panel.selected, attachmentId);
    const type = OndrixSupportCore.fileType(file.data);
    if (type === 'application/pdf') {
      await OndrixStorage.savePdf(base64Blob(file.data, type), String(file.name || 'piece-jointe.pdf'));
      return;
    }
    if (!type) throw new Error('support_attachment_invalid');
    panel.preview = { type, data: file.data };
    showPreview();
    const image = dialog().querySelector('.support-preview');
    if (image && typeof image.scrollIntoView === 'function') image.scrollIntoView({ block: 'nearest' });
  }

  async function openTicket(id) {
    panel.selected = id;
    panel.composing = false;
    panel.older = null;
    panel.preview = null;
    render();
    const answer = await store.detail(id);
    if (panel.selected !== id || panel.composing) return;
    panel.older = answer.olderBefore === undefined ? null : answer.olderBefore;
    await saveDraft();
    await store.markRead(id);
    render();
    scrollLogToEnd();
  }

  async function correct(messageId) {
    const job = store.state.queue.find((entry) => entry.data.messageId === messageId);
    if (!job) return;
    const text = window.prompt(t('correct'), job.data.text);
    if (text === null) return;
    await store.retry(messageId, text);
    render();
    await sync();
  }

  async function prepareDiagnostic() {
    await saveDraft();
    panel.diagnostic = await OndrixSupportDiagnostics.collect(() => ({
      version: runningVersion(), platform: devicePlatform(), online: navigator.onLine,
      storageBlocked: typeof state !== 'undefined' && state.storageBlocked === true,
    }));
    const consent = dialog().querySelector('[name="diagnosticConsent"]');
    if (consent) consent.checked = false;
    panel.optionalOpen = true;
    await store.draft(draftKey(), { ...formData(), diagnostic: panel.diagnostic, diagnosticConsent: false });
    render();
  }

  const ACTIONS = {
    close: () => close(),
    new: async () => {
      await saveDraft();
      panel.composing = true;
      render();
      const body = dialog().querySelector('.support-body');
      if (body) body.scrollTop = 0;
    },
    back: async () => {
      await saveDraft();
      panel.composing = false;
      panel.selected = null;
      panel.preview = null;
      render();
    },
    refresh: () => sync(),
    'open-ticket': (element) => openTicket(element.dataset.ticket),
    human: async () => {
      await store.request('handoff', { ticketId: panel.selected });
      await sync();
    },
    correct: (element) => correct(element.dataset.message),
    download: (element) => openAttachment(element.dataset.attachment),
    older: async () => {
      await saveDraft();
      const id = panel.selected;
      const answer = await store.detail(id, panel.older);
      if (panel.selected !== id) return;
      panel.older = answer.olderBefore === undefined ? null : answer.olderBefore;
      render();
    },
    more: async () => {
      const answer = await store.refresh(panel.search, panel.nextOffset);
      panel.nextOffset = answer && answer.nextOffset !== undefined ? answer.nextOffset : null;
      render();
    },
    diagnose: () => prepareDiagnostic(),
    'remove-diagnostic': async () => {
      panel.diagnostic = null;
      await saveDraft();
      render();
    },
  };

  function onClick(event) {
    if (event.target === root()) return;
    const element = event.target.closest('[data-support-action]');
    if (!element || !root().contains(element)) return;
    const action = ACTIONS[element.dataset.supportAction];
    if (!action) return;
    event.preventDefault();
    Promise.resolve().then(() => action(element)).catch(showError);
  }

  function onSubmit(event) {
    event.preventDefault();
    send();
  }

  async function searchChanged(text) {
    panel.search = text.slice(0, 100);
    const answer = await store.refresh(panel.search, 0);
    panel.nextOffset = answer && answer.nextOffset !== undefined ? answer.nextOffset : null;
    render();
  }

  function onChange(event) {
    const target = event.target;
    if (target.name === 'attachment') chooseFile(target);
    else if (target.name === 'support-search') searchChanged(target.value).catch(showError);
    else if (target.closest('form.support-form')) saveDraftQuietly();
  }

  function onInput(event) {
    if (!event.target.closest('form.support-form') || event.target.type === 'file') return;
    window.clearTimeout(draftTimer);
    draftTimer = window.setTimeout(saveDraftQuietly, DRAFT_DELAY_MS);
  }

  function onInvalid(event) {
    const block = event.target.closest('details');
    if (block) {
      block.open = true;
      panel.optionalOpen = true;
    }
  }

  // The optional block stays as the user left it across redraws.
  function onToggle(event) {
    if (event.target.classList && event.target.classList.contains('support-optional')) panel.optionalOpen = event.target.open;
  }

  function focusables() {
    return [...dialog().querySelectorAll('button, input, textarea, select, summary')]
      .filter((element) => !element.disabled && element.getClientRects().length > 0);
  }

  function onKeydown(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
      return;
    }
    if (event.key !== 'Tab') return;
    const list = focusables();
    if (!list.length) return;
    const index = list.indexOf(document.activeElement);
    const next = event.shiftKey ? (index <= 0 ? list.length - 1 : index - 1) : (index === list.length - 1 ? 0 : index + 1);
    event.preventDefault();
    list[next].focus();
  }

  /* ---- Opening and closing ---- */

  function open() {
    panel.returnFocus = document.activeElement;
    panel.shown = true;
    root().hidden = false;
    if (panel.ready && !panel.selected) panel.composing = Object.keys(store.state.tickets).length === 0;
    render();
    const closeButton = dialog().querySelector('.support-close');
    if (closeButton) closeButton.focus();
    if (panel.ready) sync();
  }

  async function close() {
    const saving = saveDraftQuietly();
    panel.shown = false;
    root().hidden = true;
    const back = panel.returnFocus && document.contains(panel.returnFocus) ? panel.returnFocus
      : [...document.querySelectorAll('[data-action="mobile-menu"], [data-action="open-support"]')].find((element) => element.getClientRects().length > 0);
    if (back) back.focus();
    await saving;
  }

  function whenReady() {
    if (panel.ready) return Promise.resolve(true);
    if (panel.failed && !panel.loading) return Promise.resolve(false);
    return new Promise((resolve) => readyWaiters.push(resolve));
  }

  // Adds a prepared text to the new-message draft without ever sending it or losing what was typed.
  async function openDraft({ category, title, text } = {}) {
    if (!(await whenReady())) throw new Error('support_storage');
    await saveDraft();
    const raw = store.state.drafts.new && typeof store.state.drafts.new === 'object' ? store.state.drafts.new : {};
    const kept = storedDraft('new');
    const addition = String(text || '').slice(0, DRAFT_ADDITION);
    let joined = addition;
    if (kept.text) joined = kept.text.includes(addition) ? kept.text : `${kept.text}\n\n${addition}`;
    await store.draft('new', {
      ...kept,
      title: kept.title || String(title || '').slice(0, OndrixSupportCore.MAX_TITLE),
      text: joined.length <= OndrixSupportCore.MAX_TEXT ? joined : kept.text,
      category: raw.category || category || 'question',
    });
    panel.composing = true;
    panel.formKey = null;
    if (!panel.shown) {
      panel.returnFocus = document.activeElement;
      panel.shown = true;
      root().hidden = false;
    }
    render();
    const area = dialog().querySelector('textarea[name="text"]');
    if (area) area.focus();
  }

  /* ---- Life of the panel ---- */

  function start() {
    root();
    panel.loading = true;
    store.init().then(() => {
      panel.ready = true;
      panel.loading = false;
      panel.failed = null;
      readyWaiters.splice(0).forEach((resolve) => resolve(true));
      if (panel.shown && !panel.selected) panel.composing = Object.keys(store.state.tickets).length === 0;
      render();
      sync();
      loop.start();
    }, (error) => {
      panel.loading = false;
      noteError(error);
      readyWaiters.splice(0).forEach((resolve) => resolve(false));
      render();
    });

    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') sync();
      else loop.closeStream();
    });
    window.addEventListener('online', () => loop.online().catch(showError));
    window.addEventListener('pagehide', () => {
      loop.closeStream();
      saveDraftQuietly();
    });
    // The shell rewrites the language on every render; only a real change redraws the panel.
    let shownLang = lang();
    new MutationObserver(async () => {
      if (lang() === shownLang) return;
      shownLang = lang();
      if (panel.shown) {
        await saveDraftQuietly();
        render();
      } else {
        updateBadge();
      }
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  }

  window.supportUnreadBadge = supportUnreadBadge;
  window.renderSupportEntry = renderSupportEntry;
  window.renderEvolves = renderEvolves;
  window.OndrixSupport = Object.freeze({
    open,
    openDraft,
    close,
    flushDraft: saveDraft,
    isOpen: () => panel.shown,
    unread: unreadCount,
  });
  start();
})();
