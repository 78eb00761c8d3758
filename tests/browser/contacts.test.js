"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startShellHarness } = require("./support/browser.js");

let harness;
before(async () => {
  harness = await startShellHarness();
});
after(() => harness.close());

test("the shell marks a telephone or e-mail field as the user types, in the current language", async () => {
  const { page, errors, close } = await harness.openShell();
  try {
    await page.evaluate(() => {
      for (const [attribute, key] of [["data-company", "phone"], ["name", "email"], ["name", "city"]]) {
        const input = document.createElement("input");
        input.setAttribute(attribute, key);
        input.id = "probe-" + key;
        document.body.append(input);
      }
    });
    const marks = (selector) => page.$eval(selector, (input) => [input.getAttribute("aria-invalid"), input.validationMessage]);

    await page.fill("#probe-phone", "22 123");
    assert.deepEqual(await marks("#probe-phone"),
      ["true", "Saisissez un téléphone valide : 22 123 456 ou un numéro international avec son indicatif."]);
    await page.fill("#probe-phone", "٢٢ ١٢٣ ٤٥٦");
    assert.deepEqual(await marks("#probe-phone"), ["false", ""]);

    await page.evaluate(() => { state.lang = "ar"; });
    await page.fill("#probe-email", "nom@exemple");
    assert.deepEqual(await marks("#probe-email"), ["true", "أدخل بريداً إلكترونياً صالحاً، مثال: nom@exemple.tn."]);
    await page.fill("#probe-city", "22 123");
    assert.deepEqual(await marks("#probe-city"), [null, ""]);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
