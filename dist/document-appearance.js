/* The colour a commercial document is printed in. A document freezes the
   company's choice when its record is built, so a validated document keeps
   its colour when the company later picks another one. Colours too light to
   carry white text are darkened until white on them reaches a contrast of
   4.5. The namespace is pure; the settings section and its two handlers
   below it are the only parts that read the page. */
const OndrixAppearance = (function () {
  'use strict';

  const LEGACY = '#6554e8';
  const COLOR = /^#[0-9a-f]{6}$/i;
  const WHITE_TEXT_CONTRAST = 4.5;
  const DARKEN_FACTOR = 0.94;

  const themes = Object.freeze([
    Object.freeze({ color: '#6554e8', fr: 'Violet ONDRIX', ar: 'بنفسجي أوندريكس' }),
    Object.freeze({ color: '#164e80', fr: 'Bleu professionnel', ar: 'أزرق مهني' }),
    Object.freeze({ color: '#166454', fr: 'Vert profond', ar: 'أخضر داكن' }),
    Object.freeze({ color: '#334155', fr: 'Gris ardoise', ar: 'رمادي' }),
  ]);

  function color(value) {
    return typeof value === 'string' && COLOR.test(value) ? value.toLowerCase() : LEGACY;
  }

  function bytesOf(value) {
    const hex = color(value);
    return [1, 3, 5].map((start) => parseInt(hex.slice(start, start + 2), 16));
  }

  function hexOf(bytes) {
    return '#' + bytes.map((byte) => byte.toString(16).padStart(2, '0')).join('');
  }

  function channel(byte) {
    const c = byte / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }

  function luminance(value) {
    const [r, g, b] = bytesOf(value).map(channel);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }

  function whiteContrast(value) {
    return 1.05 / (luminance(value) + 0.05);
  }

  // Every step lowers each non-zero byte, so the loop reaches black (contrast 21) at worst.
  function snapshot(value) {
    const requested = color(value);
    let bytes = bytesOf(requested);
    let print = requested;
    while (whiteContrast(print) < WHITE_TEXT_CONTRAST) {
      bytes = bytes.map((byte) => Math.floor(byte * DARKEN_FACTOR));
      print = hexOf(bytes);
    }
    return { version: 2, color: print, requested, invoicePaymentSummary: false };
  }

  function forDocument(source) {
    const appearance = source && source.appearance;
    return snapshot(appearance && appearance.color ? appearance.color : LEGACY);
  }

  function showPayments(source, type = source && source.type) {
    const appearance = source && source.appearance;
    return !(type === 'invoice' && appearance && appearance.invoicePaymentSummary === false);
  }

  // The colour section of the settings screen; every value placed in HTML is escaped.
  function settings() {
    const chosen = color(state.company.documentColor);
    const buttons = themes.map((theme) => {
      const selected = theme.color === chosen ? ' selected' : '';
      return `<button type="button" class="button${selected}" data-action="document-theme" data-color="${escapeHtml(theme.color)}"
        style="border-inline-start: 8px solid ${escapeHtml(theme.color)}">${escapeHtml(tr(theme.fr, theme.ar))}</button>`;
    }).join('');
    return `<section class="document-appearance">
      <h3>${escapeHtml(tr('Couleur de vos documents', 'لون وثائقك'))}</h3>
      <p>${escapeHtml(tr('La couleur est conservée avec chaque document validé.', 'يحفظ اللون مع كل وثيقة مثبتة.'))}</p>
      <div class="theme-options">${buttons}</div>
      <label class="document-color-label">${escapeHtml(tr('Couleur personnalisée', 'لون مخصّص'))}
        <input type="color" data-company="documentColor" value="${escapeHtml(chosen)}"></label>
      <div id="document-color-sample" style="background: ${escapeHtml(snapshot(chosen).color)}; color: #fff; padding: 14px; border-radius: 8px">${escapeHtml(tr('FACTURE · Total TTC', 'فاتورة · المجموع مع الأداء'))}</div>
      <small>${escapeHtml(tr('Les couleurs claires sont assombries à l’impression pour rester lisibles.', 'تُغمّق الألوان الفاتحة عند الطباعة لضمان وضوحها.'))}</small>
    </section>`;
  }

  return Object.freeze({ legacy: LEGACY, themes, color, luminance, snapshot, forDocument, showPayments, settings });
})();

/* ---- Handlers of the colour section ---- */

function showDocumentColorSample(value) {
  const sample = document.getElementById('document-color-sample');
  if (sample) sample.style.background = OndrixAppearance.snapshot(value).color;
}

// The colour is only chosen here; it is saved with the rest of the settings.
function chooseDocumentTheme(element) {
  if (!requirePermission('settings')) return;
  const chosen = OndrixAppearance.color(element.dataset.color);
  state.company.documentColor = chosen;
  const input = document.querySelector('[data-company="documentColor"]');
  if (input) input.value = chosen;
  showDocumentColorSample(chosen);
}

// Answers whether the changed field was the colour input.
function documentColorChanged(target) {
  if (!target.matches('[data-company="documentColor"]')) return false;
  callOptional('updateCompanyField', target);
  showDocumentColorSample(target.value);
  return true;
}
