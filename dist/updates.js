/* The update panel of the desktop program: a banner when a newer official version exists, a
   dialog that downloads and installs it, the background checks, and the hook that saves
   everything before the installer starts. In a plain browser nothing is created. */
(function () {
  'use strict';

  const bridge = window.__ONDRIX__;
  if (!bridge || typeof bridge.invoke !== 'function' || typeof OndrixUpdatesCore === 'undefined') return;

  const FIRST_CHECK_MS = 12 * 1000;
  const HOURLY_MS = 60 * 60 * 1000;
  const MAX_NOTES = 12;

  const MESSAGES = {
    update_network: ['Connexion indisponible. Réessayez plus tard ; vous pouvez continuer à travailler hors ligne.', 'الاتصال غير متاح. أعد المحاولة لاحقًا؛ يمكنك مواصلة العمل دون إنترنت.'],
    update_signature: ['L’authenticité de cette mise à jour n’a pas pu être vérifiée. Installation refusée.', 'تعذّر التحقق من أصالة التحديث. تم رفض التثبيت.'],
    update_integrity: ['Téléchargement incomplet ou modifié. Réessayez le téléchargement.', 'الملف غير مكتمل أو تم تغييره. أعد تنزيله.'],
    update_source: ['Cette source de mise à jour n’est pas autorisée.', 'مصدر التحديث غير معتمد.'],
    update_changed: ['Une autre version est maintenant disponible. Recherchez à nouveau la mise à jour.', 'توجد الآن نسخة أخرى. ابحث عن التحديث من جديد.'],
    update_storage: ['Espace ou stockage indisponible. Libérez de la place puis réessayez.', 'مساحة التخزين غير متاحة. وفّر مساحة ثم أعد المحاولة.'],
    update_form: ['Terminez ou fermez le formulaire ouvert avant d’installer. Votre saisie est conservée.', 'أكمل النموذج المفتوح أو أغلقه قبل التثبيت. تبقى إدخالاتك محفوظة.'],
    update_install: ['L’installation n’a pas démarré. Le fichier vérifié est conservé ; vous pouvez réessayer.', 'لم يبدأ التثبيت. تم الاحتفاظ بالملف المتحقق منه؛ يمكنك إعادة المحاولة.'],
  };

  const panel = { open: false, returnFocus: null, progress: 0 };
  let controller;

  function arabic() {
    return document.documentElement.lang === 'ar';
  }

  function say(french, arabicText) {
    return arabic() ? arabicText : french;
  }

  function escape(value) {
    return OndrixShell.escapeHtml(value);
  }

  function message(code) {
    const [french, arabicText] = MESSAGES[code] || MESSAGES.update_network;
    return say(french, arabicText);
  }

  function feedback(state) {
    if (state.error) return message(state.error);
    switch (state.phase) {
      case 'checking': return say('Recherche…', 'جارٍ البحث…');
      case 'current': return say('ONDRIX est à jour.', 'أوندريكس محدّث.');
      case 'downloading': return `${say('Téléchargement…', 'جارٍ التنزيل…')} ${panel.progress}%`;
      case 'ready': return say('Paquet vérifié. Vous pouvez lancer l’installation.', 'تم التحقق من الملف. يمكنك بدء التثبيت.');
      case 'installing': return say('Préparation de l’installation…', 'جارٍ تحضير التثبيت…');
      case 'installer': return say('L’installation officielle est ouverte. Si vous l’annulez, vous pourrez réessayer.', 'تم فتح التثبيت الرسمي. إذا ألغيته، يمكنك إعادة المحاولة.');
      default: return '';
    }
  }

  function notesOf(result) {
    const notes = result && result.notes && result.notes[arabic() ? 'ar' : 'fr'];
    return Array.isArray(notes) ? notes.slice(0, MAX_NOTES) : [];
  }

  function button(action, text, { primary = false, disabled = false } = {}) {
    return `<button type="button" class="button${primary ? ' primary' : ''}" data-update-action="${action}"${disabled ? ' disabled' : ''}>${escape(text)}</button>`;
  }

  function element(id, tag = 'div') {
    let found = document.getElementById(id);
    if (!found) {
      found = document.createElement(tag);
      found.id = id;
      document.body.append(found);
    }
    return found;
  }

  function renderBanner(state) {
    const banner = element('ondrix-updates-banner');
    banner.setAttribute('role', 'status');
    banner.setAttribute('aria-live', 'polite');
    banner.dir = arabic() ? 'rtl' : 'ltr';
    banner.hidden = !state.notify;
    banner.innerHTML = state.notify
      ? `<strong class="updates-banner-title">${escape(say('Une nouvelle version de ONDRIX est disponible.', 'تتوفر نسخة جديدة من أوندريكس.'))}</strong>
         ${button('open', say('Mettre à jour', 'تحديث'), { primary: true })}${button('later', say('Plus tard', 'لاحقًا'))}`
      : '';
  }

  function renderDialog(state) {
    const layer = element('ondrix-updates-panel');
    layer.hidden = !panel.open;
    if (!panel.open) {
      layer.innerHTML = '';
      return;
    }
    const result = state.result;
    const available = Boolean(result && result.available);
    const ready = available && result.ready;
    const notes = notesOf(result).map((note) => `<li>${escape(note)}</li>`).join('');
    const primary = available
      ? (ready ? button('install', say('Installer la mise à jour', 'تثبيت التحديث'), { primary: true, disabled: state.busy })
        : button('download', say('Mettre à jour', 'تحديث'), { primary: true, disabled: state.busy }))
      : '';
    layer.innerHTML = `<section class="updates-dialog" role="dialog" aria-modal="true" aria-labelledby="ondrix-updates-title" dir="${arabic() ? 'rtl' : 'ltr'}">
      <h2 id="ondrix-updates-title">${escape(say('Mises à jour ONDRIX', 'تحديثات أوندريكس'))}</h2>
      ${available ? `<p class="updates-version">${escape(result.version)} · ${escape(say('Nouvelle version disponible', 'نسخة جديدة متاحة'))}</p>` : ''}
      ${notes ? `<ul class="updates-notes">${notes}</ul>` : ''}
      <p>${escape(say('Vos documents, contacts et réglages sont conservés pendant la mise à jour.', 'تبقى وثائقك وجهات الاتصال والإعدادات محفوظة أثناء التحديث.'))}
        ${escape(say('La mise à jour reste facultative pour travailler hors ligne.', 'يمكنك مواصلة العمل دون إنترنت وتأجيل التحديث.'))}</p>
      ${ready ? `<p>${escape(say('Windows : ONDRIX se fermera pour ouvrir l’installateur. Android : confirmez l’installation demandée par le système.', 'ويندوز: سيُغلق أوندريكس لفتح برنامج التثبيت. أندرويد: أكّد التثبيت في نافذة النظام.'))}</p>` : ''}
      <p class="updates-status" role="status" aria-live="polite">${escape(feedback(state))}</p>
      <div class="updates-actions">
        ${primary}
        ${button('check', say('Rechercher une mise à jour', 'البحث عن تحديث'), { disabled: state.busy })}
        ${available ? button('close', say('Plus tard', 'لاحقًا')) : button('close', say('Fermer', 'إغلاق'))}
      </div>
    </section>`;
  }

  // A redraw of the modal dialog keeps the focus inside it, on the same button when it is still there.
  function render() {
    const state = controller.state;
    const focused = document.activeElement && document.activeElement.closest
      ? document.activeElement.closest('#ondrix-updates-panel [data-update-action]') : null;
    const focusedAction = focused ? focused.dataset.updateAction : '';
    renderBanner(state);
    renderDialog(state);
    if (!panel.open) return;
    const buttons = enabledButtons();
    const again = buttons.find((candidate) => candidate.dataset.updateAction === focusedAction) || buttons[0];
    if (again) again.focus();
  }

  function enabledButtons() {
    return [...document.querySelectorAll('#ondrix-updates-panel button:not([disabled])')];
  }

  function open() {
    panel.returnFocus = document.activeElement;
    panel.open = true;
    render();
    controller.check(true);
  }

  function close() {
    panel.open = false;
    render();
    if (panel.returnFocus && typeof panel.returnFocus.focus === 'function') panel.returnFocus.focus();
    panel.returnFocus = null;
  }

  // Everything is saved, and no form is left half-filled, before the installer replaces the program.
  async function prepareOndrixUpdate() {
    if (typeof callOptional === 'function') callOptional('rememberEntityForm');
    if (state.overlay) throw new Error('update_form');
    if (typeof callOptional === 'function') callOptional('rememberEditor');
    if (state.route === 'settings' && typeof collectSettingsFromDom === 'function' && !collectSettingsFromDom()) {
      throw new Error('update_form');
    }
    if (typeof OndrixSupport !== 'undefined' && typeof OndrixSupport.flushDraft === 'function') await OndrixSupport.flushDraft();
    await persistData({ strict: true });
  }

  const actions = {
    open,
    later: () => controller.later(),
    close: () => {
      controller.later();
      close();
    },
    check: () => controller.check(true),
    download: () => controller.download(),
    install: () => controller.install(prepareOndrixUpdate),
  };

  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-update-action]') : null;
    if (!target || !Object.prototype.hasOwnProperty.call(actions, target.dataset.updateAction)) return;
    actions[target.dataset.updateAction]();
  });

  document.addEventListener('keydown', (event) => {
    if (!panel.open) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    if (event.key !== 'Tab') return;
    const buttons = enabledButtons();
    if (!buttons.length) return;
    const index = buttons.indexOf(document.activeElement);
    const next = event.shiftKey ? (index <= 0 ? buttons.length - 1 : index - 1) : (index === buttons.length - 1 ? 0 : index + 1);
    event.preventDefault();
    buttons[next].focus();
  }, true);

  controller = OndrixUpdatesCore.create({
    invoke: (name, args) => bridge.invoke(name, args),
    storage: window.localStorage,
    changed: render,
  });

  if (typeof bridge.listen === 'function') {
    bridge.listen('ondrix-update-progress', (event) => {
      const payload = (event && event.payload) || event || {};
      const downloaded = Number(payload.downloaded) || 0;
      const total = Number(payload.total) || 0;
      panel.progress = Math.min(100, Math.round((100 * downloaded) / Math.max(1, total)));
      if (panel.open) render();
    });
  }

  new MutationObserver(render).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  window.addEventListener('online', () => controller.check(false));
  setTimeout(() => controller.check(false), FIRST_CHECK_MS);
  setInterval(() => controller.check(false), HOURLY_MS);

  window.prepareOndrixUpdate = prepareOndrixUpdate;
  window.OndrixUpdates = Object.freeze({ open, check: () => controller.check(true), close, isOpen: () => panel.open });
})();
