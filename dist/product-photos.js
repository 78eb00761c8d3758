/* Product photos: every photo is re-encoded as a small JPEG on a canvas
   before it is kept, so the company file stays light; the photo field of the
   product form and its preview. `validate` needs no page and loads in node. */
'use strict';

const OndrixProductPhotos = (() => {
  const MAX_BYTES = 192 * 1024;
  const MAX_DIMENSION = 960;
  const MAX_FILE_BYTES = 20 * 1024 * 1024;
  const MAX_PIXELS = 80000000;
  const DECODE_TIMEOUT_MS = 10000;
  const MAX_DATA_URL = Math.ceil((MAX_BYTES * 4) / 3) + 24;
  const QUALITIES = [0.82, 0.68, 0.52];
  const SIZE_STEPS = 5;
  const JPEG_PREFIX = 'data:image/jpeg;base64,';
  const ACCEPTED = ['image/jpeg', 'image/png', 'image/webp'];

  function decodedBytes(base64) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function validate(photo) {
    if (photo === undefined || photo === null || photo === '') return '';
    const base64 = typeof photo === 'string' && photo.startsWith(JPEG_PREFIX) ? photo.slice(JPEG_PREFIX.length) : null;
    if (base64 === null || !/^[A-Za-z0-9+/]*={0,2}$/.test(base64) || base64.length % 4 !== 0) {
      throw new Error('Photo produit invalide. Choisissez une image.');
    }
    const bytes = decodedBytes(base64);
    if (bytes.length > MAX_BYTES || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) {
      throw new Error('La photo produit doit être optimisée avant l’enregistrement.');
    }
    return photo;
  }

  /* ---- Re-encoding on a canvas ---- */

  function decodeImage(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const image = new Image();
      const timer = setTimeout(() => {
        URL.revokeObjectURL(url);
        reject(new Error('Lecture de la photo impossible. Réessayez.'));
      }, DECODE_TIMEOUT_MS);
      image.onload = () => {
        clearTimeout(timer);
        URL.revokeObjectURL(url);
        resolve(image);
      };
      image.onerror = () => {
        clearTimeout(timer);
        URL.revokeObjectURL(url);
        reject(new Error('Image illisible.'));
      };
      image.src = url;
    });
  }

  function sizeLimits() {
    const limits = [MAX_DIMENSION];
    while (limits.length < SIZE_STEPS) limits.push(Math.floor((limits[limits.length - 1] * 3) / 4));
    return limits;
  }

  function scaled(width, height, limit) {
    const ratio = Math.min(1, limit / Math.max(width, height));
    return [Math.max(1, Math.round(width * ratio)), Math.max(1, Math.round(height * ratio))];
  }

  async function optimize(file) {
    if (!file || !ACCEPTED.includes(file.type) || file.size > MAX_FILE_BYTES) {
      throw new Error('Choisissez une image JPG, PNG ou WebP de moins de 20 Mo.');
    }
    const image = await decodeImage(file);
    const width = image.naturalWidth;
    const height = image.naturalHeight;
    if (!width || !height || width * height > MAX_PIXELS) throw new Error('Image trop grande ou illisible.');
    const canvas = document.createElement('canvas');
    const context = canvas.getContext ? canvas.getContext('2d') : null;
    if (!context) throw new Error('La préparation de l’image est indisponible.');
    for (const limit of sizeLimits()) {
      [canvas.width, canvas.height] = scaled(width, height, limit);
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, canvas.width, canvas.height);
      context.drawImage(image, 0, 0, canvas.width, canvas.height);
      for (const quality of QUALITIES) {
        const url = canvas.toDataURL('image/jpeg', quality);
        if (url.length <= MAX_DATA_URL && url.startsWith(JPEG_PREFIX)) return validate(url);
      }
    }
    throw new Error('Choisissez une image plus petite.');
  }

  /* ---- The photo field of the product form ---- */

  function formPhoto(product) {
    const overlay = state.overlay || {};
    if (typeof overlay.photo === 'string') return overlay.photo;
    return product && product.photo ? product.photo : '';
  }

  function preview(photo) {
    const url = safeImageUrl(photo);
    return url ? `<img src="${escapeHtml(url)}" alt="">` : '';
  }

  function form(product) {
    const android = /Android/i.test(navigator.userAgent || '');
    const camera = android ? `<label class="button ghost photo-pick">${escapeHtml(tr('Prendre une photo', 'التقاط صورة'))}<input id="product-photo-camera" type="file" accept="image/*" capture="environment" hidden data-product-photo></label>` : '';
    return `<section class="product-photo-field">
      <h3>${escapeHtml(tr('Photo du produit — facultative', 'صورة المنتج — اختيارية'))}</h3>
      <div class="product-photo-preview" id="product-photo-preview">${preview(formPhoto(product))}</div>
      <div class="product-photo-actions">
        <label class="button ghost photo-pick">${escapeHtml(tr('Choisir une image / galerie', 'اختيار صورة / المعرض'))}<input id="product-photo-file" type="file" accept="image/jpeg,image/png,image/webp" hidden data-product-photo></label>
        ${camera}
        <button type="button" class="button ghost" data-action="remove-product-photo">${escapeHtml(tr('Supprimer la photo', 'حذف الصورة'))}</button>
      </div>
      <p class="product-photo-status" id="product-photo-status" role="status"></p>
    </section>`;
  }

  function showStatus(message) {
    const status = document.getElementById('product-photo-status');
    if (status) status.textContent = message;
  }

  async function change(file) {
    const overlay = state.overlay;
    if (!overlay || overlay.type !== 'add-product' || !file) return;
    state.photoBusy = true;
    showStatus(tr('Préparation de la photo…', 'جارٍ تجهيز الصورة…'));
    try {
      const photo = await optimize(file);
      if (state.overlay !== overlay) return;
      overlay.photo = photo;
      const box = document.getElementById('product-photo-preview');
      if (box) box.innerHTML = preview(photo);
      showStatus('');
      callOptional('rememberEntityForm');
    } catch (error) {
      const message = errorMessage(error);
      showStatus(message);
      showToast(message, true);
    } finally {
      state.photoBusy = false;
    }
  }

  return Object.freeze({ validate, optimize, form, preview, change, maxBytes: MAX_BYTES, maxDimension: MAX_DIMENSION });
})();
