"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScript } = require("./load-script.js");

// A zone east of UTC, so that local and UTC calendar days can differ.
process.env.TZ = "Asia/Tokyo";

const { OndrixShell } = loadScript("shell-core.js");

test("escapeHtml replaces all five characters wherever they stand", () => {
  assert.equal(OndrixShell.escapeHtml(`a&b<c>d'e"f&<>'"`), "a&amp;b&lt;c&gt;d&#39;e&quot;f&amp;&lt;&gt;&#39;&quot;");
  assert.equal(OndrixShell.escapeHtml(`" onmouseover="x`), "&quot; onmouseover=&quot;x");
  assert.equal(OndrixShell.escapeHtml(null), "");
  assert.equal(OndrixShell.escapeHtml(undefined), "");
  assert.equal(OndrixShell.escapeHtml(0), "0");
  assert.ok(Object.isFrozen(OndrixShell));
});

test("safeImageUrl keeps only Base64 PNG, JPEG and WebP data URLs", () => {
  const cases = [
    ["data:image/png;base64,iVBOR", true],
    ["DATA:IMAGE/PNG;BASE64,iVBOR", true],
    ["data:image/jpeg;base64,/9j/", true],
    ["data:image/webp;base64,UklG", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", false],
    ["data:image/png,rawbytes", false],
    ["https://example.com/logo.png", false],
    ["javascript:alert(1)", false],
    [" data:image/png;base64,iVBOR", false],
    [null, false],
    [{ toString: () => "data:image/png;base64,x" }, false],
  ];
  for (const [value, kept] of cases) {
    assert.equal(OndrixShell.safeImageUrl(value), kept ? value : "", String(value));
  }
});

test("dates: today is the UTC day, day arithmetic and display labels", () => {
  // 00:30 on 5 March in Tokyo is still 4 March in UTC.
  const now = new Date("2026-03-04T15:30:00Z");
  assert.equal(OndrixShell.todayIso(now), "2026-03-04");
  assert.equal(OndrixShell.datePlusDaysIso("2026-02-27", 2), "2026-03-01");
  assert.equal(OndrixShell.datePlusDaysIso("2026-03-10", -10), "2026-02-28");
  assert.equal(OndrixShell.datePlusDaysIso("", 1, new Date("2026-12-31T08:00:00Z")), "2027-01-01");
  assert.equal(OndrixShell.datePlusDaysIso("not a date", 3), "not a date");

  assert.equal(OndrixShell.dateLabel("2026-03-05", { lang: "fr" }), "05/03/2026");
  assert.equal(OndrixShell.dateLabel("2026-03-05", { lang: "ar" }), "05/03/2026");
  for (const lang of ["fr", "ar"]) {
    assert.equal(OndrixShell.dateLabel("2026-03-05", { lang, dateFormat: "AAAA-MM-JJ" }), "2026-03-05");
    assert.equal(OndrixShell.dateLabel("2026-02-30", { lang }), "2026-02-30");
    assert.equal(OndrixShell.dateLabel("hier", { lang }), "hier");
  }
  assert.equal(OndrixShell.dateLabel("", { now }), now.toLocaleDateString("fr-TN"));
});

test("dates read in one form per language, wherever a screen shows them", () => {
  // 00:30 on 5 March in Tokyo: the user's day is the 5th although UTC is still on the 4th.
  const lateNight = new Date("2026-03-04T15:30:00Z");
  assert.equal(OndrixShell.localDateIso(lateNight), "2026-03-05");
  assert.equal(OndrixShell.localDateIso(new Date("2026-12-31T15:00:00Z")), "2027-01-01");

  const days = [
    ["a two-digit day and month", "2026-12-16", { lang: "fr" }, "16/12/2026"],
    ["the same in Arabic", "2026-12-16", { lang: "ar" }, "16/12/2026"],
    ["a single-digit day and month in French", "2027-01-05", { lang: "fr" }, "05/01/2027"],
    ["a single-digit day and month in Arabic", "2027-01-05", { lang: "ar" }, "05/01/2027"],
    ["the ISO form chosen by the company, in Arabic", "2027-01-05", { lang: "ar", dateFormat: "AAAA-MM-JJ" }, "2027-01-05"],
    ["today when empty, in Arabic", "", { lang: "ar", now: lateNight }, "05/03/2026"],
  ];
  for (const [name, iso, options, expected] of days) assert.equal(OndrixShell.dateLabel(iso, options), expected, name);

  const moments = [
    ["a morning save in French", "2026-03-04T15:30:00Z", { lang: "fr" }, "05/03/2026 00:30"],
    ["the same in Arabic", "2026-03-04T15:30:00Z", { lang: "ar" }, "05/03/2026 00:30"],
    ["an afternoon in 24-hour time", "2026-12-16T08:05:00Z", { lang: "ar" }, "16/12/2026 17:05"],
    ["the company's ISO form", "2026-12-16T08:05:00Z", { lang: "fr", dateFormat: "AAAA-MM-JJ" }, "2026-12-16 17:05"],
    ["no moment at all", "not a date", { lang: "fr" }, ""],
  ];
  for (const [name, instant, options, expected] of moments) assert.equal(OndrixShell.dateTimeLabel(instant, options), expected, name);
  // No direction mark may reach a label: it reverses the date inside right-to-left text.
  assert.doesNotMatch(OndrixShell.dateTimeLabel(lateNight, { lang: "ar" }), /[\u200E\u200F\u061C]/);
});

test("company initials come from the trade name, else the legal name, else OQ", () => {
  const cases = [
    [{}, "OQ"],
    [{ tradeName: "  ", legalName: "" }, "OQ"],
    [{ tradeName: "atlas sud trading" }, "AS"],
    [{ tradeName: "", legalName: "Société Ben Ali" }, "SB"],
    [{ tradeName: "Zitouna" }, "Z"],
    [{ tradeName: "مؤسسة النور" }, "ما"],
  ];
  for (const [company, initials] of cases) assert.equal(OndrixShell.companyInitials(company), initials);
});

test("product search looks in reference, name and Arabic name without regard to case", () => {
  const product = { ref: "ART-0007", name: "Huile d'olive", ar: "زيت زيتون" };
  for (const query of ["art-0007", "HUILE", "زيت", "0007 huile"]) assert.ok(OndrixShell.productMatches(product, query), query);
  assert.ok(!OndrixShell.productMatches(product, "savon"));
  assert.ok(OndrixShell.productMatches({ ref: "SERV-1", name: "Pose" }, "pose"));
});

test("follow-up counts pending, partial, overdue and sent documents", () => {
  const docs = ["draft", "pending", "partial", "overdue", "overdue", "sent", "paid", "validated"].map((status) => ({ status }));
  assert.deepEqual({ ...OndrixShell.followUp(docs) }, { count: 5, overdue: 2 });
  assert.deepEqual({ ...OndrixShell.followUp([]) }, { count: 0, overdue: 0 });
});

test("backup reminder: due after a day or when no backup was ever made, only when switched on", () => {
  const now = Date.parse("2026-03-05T12:00:00Z");
  const hoursAgo = (hours) => new Date(now - hours * 3600000).toISOString();
  assert.equal(OndrixShell.backupReminderDue(true, hoursAgo(25), now), true);
  assert.equal(OndrixShell.backupReminderDue(true, null, now), true);
  assert.equal(OndrixShell.backupReminderDue(true, "garbage", now), true);
  assert.equal(OndrixShell.backupReminderDue(true, hoursAgo(23), now), false);
  assert.equal(OndrixShell.backupReminderDue(false, null, now), false);
});

test("icons: every named drawing exists, unknown names draw the file icon", () => {
  const names = "assistance dashboard documents users box truck chart blocks settings backup search bell plus file quote order invoice receipt credit delivery arrowUp arrowDown money wallet clock wifi cloudOff eye download printer send copy transform trash lock check shield laptop phone database userPlus menu building palette hash tax info x chevron archive filter fileText play upload refresh link certificate barcode tag".split(" ");
  assert.deepEqual([...OndrixShell.iconNames].sort(), [...names].sort());
  const svg = OndrixShell.icon("bell", 17);
  assert.match(svg, /^<svg width="17" height="17" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"/);
  assert.equal(OndrixShell.icon("nope").replace(/"18"/g, ""), OndrixShell.icon("file").replace(/"18"/g, ""));
  assert.equal(OndrixShell.icon("constructor"), OndrixShell.icon("file"));
  assert.match(OndrixShell.icon("x"), /width="18"/);
});

test("host errors: a known cause is said in Arabic on an Arabic page, the host's words kept; anything else is unchanged", () => {
  const cases = [
    ["ar", "Écriture locale impossible : disque plein [ENOSPC]",
      "تعذّرت العملية: القرص ممتلئ. التفاصيل: \u2068Écriture locale impossible : disque plein [ENOSPC]\u2069"],
    ["ar", "Écriture locale impossible : dossier en lecture seule [EROFS]",
      "تعذّرت العملية: المجلد للقراءة فقط. التفاصيل: \u2068Écriture locale impossible : dossier en lecture seule [EROFS]\u2069"],
    ["ar", "Préparation locale impossible : permission refusée [EACCES]",
      "تعذّرت العملية: الإذن مرفوض. التفاصيل: \u2068Préparation locale impossible : permission refusée [EACCES]\u2069"],
    ["ar", "Suppression locale impossible : permission refusée [EPERM]",
      "تعذّرت العملية: الإذن مرفوض. التفاصيل: \u2068Suppression locale impossible : permission refusée [EPERM]\u2069"],
    ["ar", "Écriture locale impossible : fichier trop volumineux [EFBIG]",
      "تعذّرت العملية: الملف كبير جدًا. التفاصيل: \u2068Écriture locale impossible : fichier trop volumineux [EFBIG]\u2069"],
    ["ar", "Validation de la donnée locale impossible : dossier ou fichier introuvable [ENOENT]",
      "تعذّرت العملية: المجلد أو الملف غير موجود. التفاصيل: \u2068Validation de la donnée locale impossible : dossier ou fichier introuvable [ENOENT]\u2069"],
    ["fr", "Écriture locale impossible : disque plein [ENOSPC]", "Écriture locale impossible : disque plein [ENOSPC]"],
    ["ar", "Écriture locale impossible : Input/output error", "Écriture locale impossible : Input/output error"],
    ["ar", "Référence [EXYZ] inconnue", "Référence [EXYZ] inconnue"],
    ["ar", "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer.",
      "La base a changé pendant l’enregistrement. Rechargez les données avant de réessayer."],
    ["ar", null, ""],
  ];
  for (const [lang, message, shown] of cases) assert.equal(OndrixShell.hostErrorText(lang, message), shown, message);
});

test("the read-only folder's refusal, in French and in Arabic", () => {
  assert.equal(OndrixShell.readOnlyText("fr"), "Dossier de données en lecture seule : aucune modification ne peut être enregistrée.");
  assert.equal(OndrixShell.readOnlyText("ar"), "مجلد البيانات للقراءة فقط: لا يمكن حفظ أي تعديل.");
});
