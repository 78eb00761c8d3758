/* E-mail and telephone rules of the page: the fields as the user types, a
   record before it is saved, and the whole snapshot before every write. The
   host checks the same fields again on every save with its own matching
   over the numbering plans generated from this very library; both sides
   accept one and the same set of spacing characters. */
'use strict';

const OndrixContacts = (() => {
  const EXAMPLE_EMAIL = 'nom@exemple.tn';
  const MESSAGES = {
    email: {
      fr: `Saisissez un e-mail valide, par exemple ${EXAMPLE_EMAIL}.`,
      ar: `أدخل بريداً إلكترونياً صالحاً، مثال: ${EXAMPLE_EMAIL}.`,
    },
    phone: {
      fr: 'Saisissez un téléphone valide : 22 123 456 ou un numéro international avec son indicatif.',
      ar: 'أدخل رقم هاتف صالحاً، مثال: 22 123 456 أو رقماً دولياً مع رمز البلد.',
    },
  };

  /* ---- Spacing ---- */

  // Written out rather than left to \s and trim(), so that the host can hold
  // the very same set; the telephone library accepts only some of them, so
  // each is handed to it as a plain space.
  const SPACING = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
  const SPACE = new RegExp(`[${SPACING}]`, 'gu');
  const AROUND = new RegExp(`^[${SPACING}]+|[${SPACING}]+$`, 'gu');

  function trimmed(value) {
    return value.replace(AROUND, '');
  }

  /* ---- E-mail ---- */

  const EMAIL_REFUSED_AT_ONCE = new RegExp(`[${SPACING}<>(),;:\\\\"\\[\\]]`, 'u');
  const LOCAL_PART = /^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]{1,64}$/;
  const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;
  const LAST_LABEL = /^[A-Za-z]{2,63}$/;

  function email(value) {
    if (value === undefined || value === null) return true;
    if (typeof value !== 'string') return false;
    const text = trimmed(value);
    if (!text) return true;
    if (text.length > 254 || EMAIL_REFUSED_AT_ONCE.test(text)) return false;
    const parts = text.split('@');
    if (parts.length !== 2) return false;
    const [local, domain] = parts;
    if (!LOCAL_PART.test(local) || local.startsWith('.') || local.endsWith('.') || local.includes('..')) return false;
    const labels = domain.split('.');
    return labels.length >= 2 && labels.every((label) => LABEL.test(label)) && LAST_LABEL.test(labels[labels.length - 1]);
  }

  /* ---- Telephone ---- */

  const PHONE_FORM = new RegExp(`^\\+?[0-9${SPACING}().-]*$`, 'u');

  function asciiDigits(value) {
    return value.replace(/[\u0660-\u0669]/g, (digit) => String(digit.charCodeAt(0) - 0x0660))
      .replace(/[\u06f0-\u06f9]/g, (digit) => String(digit.charCodeAt(0) - 0x06f0));
  }

  function balancedBrackets(text) {
    let open = false;
    for (const character of text) {
      if (character === '(') {
        if (open) return false;
        open = true;
      } else if (character === ')') {
        if (!open) return false;
        open = false;
      }
    }
    return !open;
  }

  function nationalPrefix(number) {
    const metadata = new libphonenumber.Metadata();
    metadata.selectNumberingPlan(number.country || number.countryCallingCode);
    return metadata.numberingPlan.nationalPrefix() || '';
  }

  // The library also reads numbers the host's save never would: a calling
  // code written without "+", a carrier code after the national prefix, an
  // area code it adds or digits it rewrites. A number passes only when the
  // national number it read is the digits as the host reads them: after
  // "+" or "00", the calling code and at most the plan's national prefix;
  // otherwise all of them, as a Tunisian number. So what the page accepts,
  // the host's save accepts too.
  function readAsWritten(number, text) {
    let digits = text.replace(/[^0-9]/g, '');
    const national = number.nationalNumber;
    const code = number.countryCallingCode;
    if (!text.startsWith('+')) {
      if (!digits.startsWith('00')) return code === '216' && national === digits;
      digits = digits.slice(2);
    }
    if (!digits.startsWith(code)) return false;
    const rest = digits.slice(code.length);
    if (national === rest) return true;
    const prefix = nationalPrefix(number);
    return prefix !== '' && rest.startsWith(prefix) && national === rest.slice(prefix.length);
  }

  function parsePhone(value) {
    if (typeof value !== 'string') return null;
    let text = trimmed(asciiDigits(value));
    if (!text || text.length > 64 || !PHONE_FORM.test(text) || !balancedBrackets(text)) return null;
    if (text.startsWith('00')) text = `+${text.slice(2)}`;
    try {
      const number = libphonenumber.parsePhoneNumberWithError(text.replace(SPACE, ' '), { defaultCountry: 'TN', extract: false });
      return number && number.isValid() && readAsWritten(number, text) ? number : null;
    } catch {
      return null;
    }
  }

  function phone(value) {
    if (value === undefined || value === null) return true;
    if (typeof value !== 'string') return false;
    return !trimmed(asciiDigits(value)) || parsePhone(value) !== null;
  }

  /* ---- Messages ---- */

  function message(kind, language = 'fr') {
    const texts = kind === 'email' ? MESSAGES.email : MESSAGES.phone;
    return language === 'ar' ? texts.ar : texts.fr;
  }

  /* ---- Records and snapshots ---- */

  const RECORD_KEYS = [['phone', 'phone'], ['whatsapp', 'phone'], ['recipientPhone', 'phone'], ['email', 'email']];
  const BASELINE_KEYS = ['uuid', 'id', 'name', 'status', 'phone', 'whatsapp', 'recipientPhone', 'email'];

  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function listOf(value) {
    return Array.isArray(value) ? value : [];
  }

  function validValue(value, kind) {
    if (value === undefined || value === null) return true;
    if (typeof value !== 'string') return false;
    return kind === 'email' ? email(value) : phone(value);
  }

  // A value unchanged since the previous record is skipped, so a stored value
  // that no longer passes stays readable and can be corrected field by field.
  function assertRecord(record, language = 'fr', previous = undefined) {
    const fields = isRecord(record) ? record : {};
    const before = isRecord(previous) ? previous : undefined;
    for (const [key, kind] of RECORD_KEYS) {
      if (before && fields[key] === before[key]) continue;
      if (!validValue(fields[key], kind)) throw new Error(message(kind, language));
    }
  }

  function contactPart(record) {
    const kept = {};
    if (!isRecord(record)) return kept;
    for (const key of BASELINE_KEYS) {
      if (Object.prototype.hasOwnProperty.call(record, key)) kept[key] = record[key];
    }
    return kept;
  }

  function baseline(snapshot) {
    const data = isRecord(snapshot) ? snapshot : {};
    return {
      company: contactPart(data.company),
      clients: listOf(data.clients).map(contactPart),
      docs: listOf(data.docs).map(contactPart),
    };
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  // The identity a record is found by: its first present key of the list.
  function identity(record, keys) {
    if (!isRecord(record)) return null;
    const key = keys.find((name) => present(record[name]));
    return key === undefined ? null : `${key}\u0000${typeof record[key]}\u0000${String(record[key])}`;
  }

  function byIdentity(records, keys) {
    const found = new Map();
    for (const record of records) {
      const key = identity(record, keys);
      if (key !== null && !found.has(key)) found.set(key, record);
    }
    return found;
  }

  const CONTACT_IDENTITY = ['uuid', 'id', 'name'];
  const DOCUMENT_IDENTITY = ['uuid', 'id'];

  // Issued documents carry a frozen copy of their contact data, never
  // validated again; only a draft's or a new document's recipient counts.
  function assertSnapshot(next, previous = undefined, language = 'fr') {
    const data = isRecord(next) ? next : {};
    const base = isRecord(previous) ? previous : undefined;
    assertRecord(data.company, language, base ? base.company : undefined);

    const contacts = byIdentity(base ? listOf(base.clients) : [], CONTACT_IDENTITY);
    for (const contact of listOf(data.clients)) {
      assertRecord(contact, language, contacts.get(identity(contact, CONTACT_IDENTITY)));
    }

    const documents = byIdentity(base ? listOf(base.docs) : [], DOCUMENT_IDENTITY);
    for (const document of listOf(data.docs)) {
      const stored = documents.get(identity(document, DOCUMENT_IDENTITY));
      if (stored && stored.status !== 'draft') continue;
      const recipient = isRecord(document) ? { recipientPhone: document.recipientPhone } : {};
      assertRecord(recipient, language, stored ? { recipientPhone: stored.recipientPhone } : undefined);
    }
  }

  /* ---- Form fields ---- */

  const KEY_ATTRIBUTES = ['data-company', 'data-onboarding-company', 'data-draft-field', 'name', 'id'];

  function fieldKind(element) {
    if (!element || typeof element.getAttribute !== 'function') return '';
    const attribute = KEY_ATTRIBUTES.find((name) => element.getAttribute(name) !== null);
    const key = attribute === undefined ? '' : element.getAttribute(attribute).toLowerCase();
    if (key.endsWith('email')) return 'email';
    const telephoneInput = String(element.tagName).toUpperCase() === 'INPUT' && String(element.getAttribute('type')).toLowerCase() === 'tel';
    if (key.endsWith('phone') || key.endsWith('whatsapp') || telephoneInput) return 'phone';
    return '';
  }

  function validateField(element, language = 'fr') {
    const kind = fieldKind(element);
    if (!kind) return true;
    const value = typeof element.value === 'string' ? element.value : '';
    const valid = kind === 'email' ? email(value) : phone(value);
    if (typeof element.setCustomValidity === 'function') element.setCustomValidity(valid ? '' : message(kind, language));
    element.setAttribute('aria-invalid', valid ? 'false' : 'true');
    return valid;
  }

  return Object.freeze({ email, phone, parsePhone, message, assertRecord, baseline, assertSnapshot, fieldKind, validateField });
})();
