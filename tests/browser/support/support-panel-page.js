"use strict";
// The support panel's page with both stand-ins, a company and the desk's opening hours.
const { supportPage } = require("./support-standin.js");

const HOURS = { days: [1, 2, 3, 4, 5, 6], start: "09:00", end: "13:00", closures: [], withinHours: false, nextOpening: "2026-03-03T08:00:00Z", aiAvailable: true, aiProvider: "gemini" };
const PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

function stored(lang = "fr") {
  return { schemaVersion: 10, storageRevision: 1, lang, docs: [], clients: [], products: [], company: { legalName: "Atlas SARL" } };
}

async function openSupport(harness, options = {}, viewport) {
  const opened = await harness.openShell({ init: supportPage({ host: { stored: stored(options.lang) }, support: { hours: HOURS, ...options.support } }), viewport });
  await opened.page.waitForFunction(() => typeof OndrixSupport !== "undefined" && document.querySelector('[data-action="open-support"]'));
  return opened;
}

async function showPanel(page) {
  await page.evaluate(() => OndrixSupport.open());
  await page.waitForSelector(".support-toolbar");
}

const panelText = (page) => page.locator(".support-panel").innerText();
const settle = (page) => page.waitForTimeout(120);


module.exports = { HOURS, PNG_BASE64, openSupport, showPanel, panelText, settle };
