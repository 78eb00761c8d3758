"use strict";
// Debian's headless Chromium driven by playwright-core, one fresh context per test.
const { chromium } = require("playwright-core");
const { startServer } = require("./server.js");

const LAUNCH = {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
    // Without an audio device the out-of-process audio service takes seconds to
    // make the page's first audio context, which the stock alerts create on the first click.
    "--disable-features=AudioServiceOutOfProcess"],
};

async function startShellHarness() {
  const server = await startServer();
  const browser = await chromium.launch(LAUNCH);

  // init: a function run in the page before its scripts (stand-ins for later areas or the host bridge).
  // The browser build's service worker stays out of the way unless a test asks for it.
  // clock: the instant a fake clock starts at, which the test then moves with page.clock.
  async function openShell({ init, initArg, viewport = { width: 1280, height: 820 }, serviceWorkers = "block", clock } = {}) {
    const context = await browser.newContext({ viewport, serviceWorkers });
    // The test build: every save proves that its change log names every record it changed.
    await context.addInitScript(() => { globalThis.ONDRIX_CHECK_CHANGE_LOG = true; });
    if (clock) await context.clock.install({ time: clock });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    // The page checks what it keeps against a recomputation.
    await page.addInitScript(() => { globalThis.ondrixChecks = true; });
    if (init) await page.addInitScript(init, initArg);
    await page.goto(server.url);
    await page.waitForSelector("#app .sidebar", { state: "attached" });
    return { page, errors, close: () => context.close() };
  }

  return {
    openShell,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Text of the toasts on screen, oldest first.
function toastTexts(page) {
  return page.$$eval("#toast-root .toast-text", (nodes) => nodes.map((node) => node.textContent));
}

// The start's backup reminder comes on a timer of its own, before or after
// what a test does: the notices of the test's own actions are the others.
const START_REMINDER = /^(Rappel|تذكير)/;

async function actionToastTexts(page) {
  return (await toastTexts(page)).filter((text) => !START_REMINDER.test(text));
}

function actionToastShown(page) {
  return page.waitForFunction((reminder) => [...document.querySelectorAll("#toast-root .toast-text")]
    .some((node) => !new RegExp(reminder).test(node.textContent)), START_REMINDER.source);
}

// Waits for the backup reminder of a fresh start, then clears the toasts:
// another toast may come first, and the reminder would then land later in
// the test.
async function clearStartToasts(page) {
  await page.waitForFunction(() => [...document.querySelectorAll("#toast-root .toast-text")]
    .some((node) => /^(Rappel|تذكير)/.test(node.textContent)));
  await page.evaluate(() => document.querySelector("#toast-root").replaceChildren());
}

// Waits until the start is past its backup reminder: the reminder itself when
// one is due, or else the start's first paint, which the start marks just
// before it decides whether to remind, so that none can come after it.
async function pastStartReminder(page) {
  await page.waitForFunction(() => performance.getEntriesByName("ondrix-first-paint").length > 0);
  if (!await page.evaluate(() => OndrixShell.backupReminderDue(state.toggles.autoBackup, state.lastBackupAt))) return;
  await page.waitForFunction(() => [...document.querySelectorAll("#toast-root .toast-text")]
    .some((node) => /^(Rappel|تذكير)/.test(node.textContent)));
}

module.exports = { startShellHarness, toastTexts, actionToastTexts, actionToastShown, clearStartToasts, pastStartReminder };
