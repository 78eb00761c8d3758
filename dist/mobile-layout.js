/* The on-screen keyboard of narrow touch screens. The visual viewport shrinks
   when the keyboard opens; the root class "keyboard-open" then lets the
   style sheet hide the bottom navigation so the focused field stays free.
   Installs itself when loaded in a page. */
(function (root) {
  'use strict';

  const NARROW_WIDTH = 760;
  const KEYBOARD_MIN_HEIGHT = 120;
  const KEYBOARD_CLASS = 'keyboard-open';

  // A zoomed viewport also shrinks without any keyboard, so only scale 1 counts.
  function keyboardVisible({ focused, height, baseline, width, scale = 1 }) {
    return Boolean(focused) && width <= NARROW_WIDTH && scale === 1 && baseline - height > KEYBOARD_MIN_HEIGHT;
  }

  function isField(element) {
    return Boolean(element && typeof element.matches === 'function' && element.matches('input, textarea, select'));
  }

  function install() {
    const viewport = root.visualViewport;
    if (!viewport) return;
    const document = root.document;
    const classes = document.documentElement.classList;
    // The tallest viewport seen with no field focused: the height without keyboard.
    let baseline = viewport.height;
    const update = () => {
      const focused = isField(document.activeElement);
      if (!focused) baseline = Math.max(baseline, viewport.height);
      const visible = keyboardVisible({ focused, height: viewport.height, baseline, width: root.innerWidth, scale: viewport.scale });
      classes.toggle(KEYBOARD_CLASS, visible);
    };
    viewport.addEventListener('resize', update);
    document.addEventListener('focusin', (event) => {
      if (isField(event.target)) update();
    });
    // Focus leaving a field may land on another; look once the move is over.
    document.addEventListener('focusout', () => setTimeout(update, 0));
    root.addEventListener('orientationchange', () => {
      baseline = 0;
      update();
    });
    root.addEventListener('ondrix-keyboard', (event) => classes.toggle(KEYBOARD_CLASS, event.detail === true));
    update();
  }

  root.OndrixMobileLayout = Object.freeze({ keyboardVisible, install });
  if (root.document) install();
})(typeof window !== 'undefined' ? window : globalThis);
