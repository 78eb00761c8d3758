/* Numbers as Tunisian users type and read them. A typed amount, price,
   quantity or rate may use Arabic-Indic digits, spaces between groups of
   three digits and one comma or one point before the decimals; anything else
   is refused rather than guessed, because a misread figure on an invoice is
   worse than a refused one. On screen, plain numbers take the same decimal
   comma and narrow group spaces as amounts. Stored values stay JSON numbers:
   only the text on either side of a field changes. */
(function (root) {
  'use strict';

  const ARABIC_INDIC_ZERO = 0x0660;
  const EPSILON = Math.pow(2, -52);
  const GROUP_SPACES = /[ \u00a0\u202f]/;
  const DISPLAY_GROUP = '\u202f';
  // Digits, optionally grouped by threes with one kind of space, then an
  // optional separator with digits on both sides.
  const GROUPED = /^(\d{1,3}(?:([ \u00a0\u202f])\d{3})?(?:\2\d{3})*|\d+)(?:([.,])(\d+))?$/;

  function asciiDigits(text) {
    return text.replace(/[\u0660-\u0669]/g, (digit) => String(digit.charCodeAt(0) - ARABIC_INDIC_ZERO));
  }

  // The typed text in the plain form the rules read ("45.900"), every digit
  // kept so exact readers stay exact: '' when the field is blank, null when
  // the text is not a number the fields accept.
  function plain(text) {
    const trimmed = asciiDigits(String(text ?? '')).trim();
    if (trimmed === '') return '';
    const match = GROUPED.exec(trimmed);
    if (!match) return null;
    const whole = GROUP_SPACES.test(match[1]) ? match[1].split(match[2]).join('') : match[1];
    return match[4] === undefined ? whole : `${whole}.${match[4]}`;
  }

  // The typed text as a number: null when the field is blank, NaN when the
  // text is not a number the fields accept.
  function read(text) {
    const written = plain(text);
    if (written === null) return NaN;
    return written === '' ? null : Number(written);
  }

  function groupedWhole(digits) {
    return digits.replace(/\B(?=(\d{3})+$)/g, DISPLAY_GROUP);
  }

  // A plain number for display: the given number of decimals, or as many as
  // the value has when none is given.
  function decimal(value, decimals) {
    const n = Number(value);
    if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return '—';
    // The page's one rounding rule, so a figure reads as the totals were computed.
    const text = decimals === undefined ? String(n)
      : (Math.floor((n + EPSILON) * 10 ** decimals + 0.5) / 10 ** decimals).toFixed(decimals);
    if (/e/i.test(text)) return text;
    const [whole, fraction] = text.replace(/^-/, '').split('.');
    const sign = text.startsWith('-') && Number(text) !== 0 ? '-' : '';
    return sign + groupedWhole(whole) + (fraction === undefined ? '' : `,${fraction}`);
  }

  function percent(value, decimals) {
    const text = decimal(value, decimals);
    return text === '—' ? text : `${text} %`;
  }

  // What a field shows for a stored number: the decimal comma and no group
  // spaces, so the text reads back to the same number.
  function fieldText(value) {
    if (value === null || value === undefined || value === '') return '';
    const n = Number(value);
    return Number.isFinite(n) ? String(n).replace('.', ',') : String(value);
  }

  root.OndrixNumberText = Object.freeze({ plain, read, decimal, percent, fieldText });
})(globalThis);
