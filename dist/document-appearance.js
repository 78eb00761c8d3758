/* The colour in which a commercial document is printed. A document freezes an
   appearance snapshot of the company's chosen colour when its record is built,
   so a validated document keeps its colour when the company changes it later.
   A frozen namespace without page access, so node can test it. */
(function (root) {
  'use strict';

  const legacy = '#6554e8';
  const COLOR = /^#[0-9a-fA-F]{6}$/;
  // White text needs this contrast on the print colour to stay readable.
  const WHITE_TEXT_CONTRAST = 4.5;
  const DARKEN_STEP = 0.94;

  function color(value) {
    return typeof value === 'string' && COLOR.test(value) ? value.toLowerCase() : legacy;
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
    const [r, g, b] = bytesOf(value);
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  }

  function whiteContrast(value) {
    return 1.05 / (luminance(value) + 0.05);
  }

  // Every step lowers each non-zero byte, and black has contrast 21, so the loop ends.
  function snapshot(value) {
    const requested = color(value);
    let bytes = bytesOf(requested);
    let print = requested;
    while (whiteContrast(print) < WHITE_TEXT_CONTRAST) {
      bytes = bytes.map((byte) => Math.floor(byte * DARKEN_STEP));
      print = hexOf(bytes);
    }
    return { version: 2, color: print, requested, invoicePaymentSummary: false };
  }

  root.OndrixAppearance = Object.freeze({ legacy, color, luminance, snapshot });
})(globalThis);
