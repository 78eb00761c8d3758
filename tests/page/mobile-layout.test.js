"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load-script.js");

const { OndrixMobileLayout } = loadScript("mobile-layout.js");

test("the keyboard counts as open only on a narrow, unzoomed viewport well below its height with a field focused", () => {
  const open = { focused: true, height: 600, baseline: 800, width: 412, scale: 1 };
  const cases = [
    ["a 412-pixel screen 200 pixels shorter with a field focused", open, true],
    ["the scale defaults to 1", { focused: true, height: 600, baseline: 800, width: 412 }, true],
    ["zoomed in", { ...open, scale: 1.5 }, false],
    ["zoomed in with no field focused", { ...open, focused: false, scale: 1.5 }, false],
    ["no field focused", { ...open, focused: false }, false],
    ["760 pixels wide", { ...open, width: 760 }, true],
    ["761 pixels wide", { ...open, width: 761 }, false],
    ["exactly 120 pixels shorter", { ...open, height: 680 }, false],
    ["121 pixels shorter", { ...open, height: 679 }, true],
  ];
  for (const [name, input, visible] of cases) assert.equal(OndrixMobileLayout.keyboardVisible(input), visible, name);
});

// A page with a visual viewport whose height the test moves.
function fakePage(width) {
  const listeners = {};
  const on = (target) => (type, handler) => { (listeners[`${target}:${type}`] ||= []).push(handler); };
  const classes = new Set();
  const field = { matches: (selector) => selector.includes("input") };
  const page = {
    innerWidth: width,
    visualViewport: { height: 800, scale: 1, addEventListener: on("viewport") },
    addEventListener: on("window"),
    document: {
      activeElement: null,
      documentElement: { classList: { toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)), contains: (name) => classes.has(name) } },
      addEventListener: on("document"),
    },
    setTimeout: (run) => run(),
  };
  const fire = (key, event = {}) => (listeners[key] || []).forEach((handler) => handler(event));
  return {
    page,
    open: () => classes.has("keyboard-open"),
    focus() { page.document.activeElement = field; fire("document:focusin", { target: field }); },
    blur() { page.document.activeElement = null; fire("document:focusout"); },
    resize(height, scale = 1) { Object.assign(page.visualViewport, { height, scale }); fire("viewport:resize"); },
    rotate() { fire("window:orientationchange"); },
    announce(detail) { fire("window:ondrix-keyboard", { detail }); },
  };
}

test("installed, the root class follows the keyboard, not the zoom", () => {
  const screen = fakePage(412);
  loadScript("mobile-layout.js", { window: screen.page, setTimeout: screen.page.setTimeout });
  assert.equal(typeof screen.page.OndrixMobileLayout.install, "function");
  screen.focus();
  screen.resize(600);
  assert.equal(screen.open(), true, "a focused field and a viewport 200 pixels shorter");
  screen.blur();
  screen.resize(800);
  assert.equal(screen.open(), false);
  screen.resize(500, 2);
  assert.equal(screen.open(), false, "zooming in with the keyboard closed");
  // After turning the screen the baseline is taken anew from the next height seen without focus.
  screen.resize(400);
  screen.rotate();
  screen.focus();
  screen.resize(300);
  assert.equal(screen.open(), false, "400 is now the height without keyboard");
  screen.resize(250);
  assert.equal(screen.open(), true);
  screen.announce(false);
  assert.equal(screen.open(), false);
  screen.announce(true);
  assert.equal(screen.open(), true);
});
