// Language packs and the keyed interface texts. Loaded right after the
// phone-number library, before every other page script, and free of any page
// access so that node can load it as it stands.

const OndrixI18n = (() => {
  "use strict";

  const CODE = /^[a-z]{2}(?:-[A-Z]{2})?$/;
  const packs = new Map();

  // Own properties only: a key such as "constructor" must never reach
  // Object.prototype and come back as a function.
  function ownEntry(map, key) {
    if (map === null || typeof map !== "object") return undefined;
    return Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  }

  function ownText(map, key) {
    const value = ownEntry(map, key);
    return typeof value === "string" ? value : undefined;
  }

  function frozenCopy(map) {
    const frozen = Object.create(null);
    if (map !== null && typeof map === "object") {
      for (const key of Object.keys(map)) frozen[key] = map[key];
    }
    return Object.freeze(frozen);
  }

  function register(pack) {
    if (pack === null || typeof pack !== "object" ||
        typeof pack.code !== "string" || !CODE.test(pack.code) ||
        (pack.direction !== "ltr" && pack.direction !== "rtl")) {
      throw new Error("Invalid language pack");
    }
    packs.set(pack.code, Object.freeze({
      code: pack.code,
      name: pack.name,
      direction: pack.direction,
      locale: pack.locale,
      messages: frozenCopy(pack.messages),
      pairs: frozenCopy(pack.pairs),
    }));
  }

  function resolve(code) {
    return packs.get(code) || packs.get("fr");
  }

  function text(code, key, table = {}) {
    const sources = [
      resolve(code).messages,
      ownEntry(table, code),
      packs.get("fr").messages,
      ownEntry(table, "fr"),
    ];
    for (const source of sources) {
      const found = ownText(source, key);
      if (found !== undefined) return found;
    }
    return key;
  }

  function pair(code, french, arabic) {
    if (code === "ar" && arabic !== undefined && arabic !== null) return arabic;
    const translated = ownText(resolve(code).pairs, french);
    return translated !== undefined ? translated : french;
  }

  function has(code) {
    return packs.has(code);
  }

  function list() {
    return Array.from(packs.values());
  }

  register({ code: "fr", name: "Français", direction: "ltr", locale: "fr-TN" });
  register({ code: "ar", name: "العربية", direction: "rtl", locale: "ar-TN" });

  return Object.freeze({ register, resolve, text, pair, has, list });
})();

// The navigation and the shared labels, read through `L`.
const copy = Object.freeze({
  fr: Object.freeze({
    dashboard: "Tableau de bord",
    documents: "Documents",
    clients: "Clients / Fournisseurs",
    products: "Articles & services",
    profitability: "Rentabilité / Marges",
    stock: "Stock",
    suppliers: "Fournisseurs",
    labels: "Étiquettes & codes-barres",
    reports: "Rapports simples",
    fiscal: "Fiscalité & e-facture",
    modules: "Mes blocs",
    settings: "Réglages",
    backup: "Sauvegarde",
    newDocument: "Nouveau document",
    search: "Rechercher un contact, document, article…",
    hello: "Bonjour",
    overview: "Voici l’essentiel de votre activité ce mois-ci.",
    toProcess: "À traiter",
    quickAction: "Créez sans contrainte",
    quickCopy: "Facture, BL, devis ou reçu : chaque document peut être créé directement.",
    offline: "100 % hors ligne",
    offlineCopy: "Vos données restent sur vos appareils.",
    lastBackup: "Dernière sauvegarde",
    quotePending: "Devis en attente",
    blToInvoice: "BL à facturer",
    invoiced: "Total facturé",
    received: "Encaissé",
    outstanding: "Reste à recevoir",
    all: "Tous",
    draft: "Brouillons",
    validated: "Validés",
    late: "En retard",
    type: "Type",
    number: "Numéro",
    date: "Date",
    customer: "Client",
    status: "Statut",
    total: "Total TTC",
    companySpace: "Espace entreprise",
    active: "ACTIF",
    settingsTitle: "Réglages de l’entreprise",
    settingsSub: "Votre identité, fiscalité, numérotation et sécurité au même endroit.",
    save: "Enregistrer",
    preview: "Aperçu",
    validate: "Valider",
    saveDraft: "Enregistrer le brouillon",
    localStatus: "Local • sécurisé",
    demo: "Version test interne",
    actions: "Actions",
  }),
  ar: Object.freeze({
    dashboard: "لوحة القيادة",
    documents: "الوثائق",
    clients: "الحرفاء / المزوّدون",
    products: "المنتجات والخدمات",
    profitability: "الربحية / الهوامش",
    stock: "المخزون",
    suppliers: "المزوّدون",
    labels: "الملصقات والباركود",
    reports: "تقارير مبسطة",
    fiscal: "الجباية والفوترة الإلكترونية",
    modules: "الوحدات",
    settings: "الإعدادات",
    backup: "النسخ الاحتياطي",
    newDocument: "وثيقة جديدة",
    search: "ابحث عن جهة اتصال أو وثيقة أو منتج…",
    hello: "مرحباً",
    overview: "هذه خلاصة نشاط مؤسستك خلال هذا الشهر.",
    toProcess: "للمتابعة",
    quickAction: "أنشئ بحرية",
    quickCopy: "فاتورة أو وصل تسليم أو عرض سعر أو وصل: كل وثيقة مستقلة.",
    offline: "يعمل دون إنترنت",
    offlineCopy: "بياناتك تبقى على أجهزتك فقط.",
    lastBackup: "آخر نسخة",
    quotePending: "عروض في الانتظار",
    blToInvoice: "وصولات غير مفوترة",
    invoiced: "إجمالي الفواتير",
    received: "المقبوض",
    outstanding: "المتبقي",
    all: "الكل",
    draft: "مسودة",
    validated: "مثبت",
    late: "متأخر",
    type: "النوع",
    number: "الرقم",
    date: "التاريخ",
    customer: "الحريف",
    status: "الحالة",
    total: "المبلغ مع الأداء",
    companySpace: "فضاء المؤسسة",
    active: "مفعّل",
    settingsTitle: "إعدادات المؤسسة",
    settingsSub: "الهوية والجباية والترقيم والأمان في مكان واحد.",
    save: "حفظ",
    preview: "معاينة",
    validate: "تثبيت",
    saveDraft: "حفظ المسودة",
    localStatus: "محلي وآمن",
    demo: "نسخة اختبار داخلية",
    actions: "الإجراءات",
  }),
});

if (typeof module === "object" && module !== null && module.exports) {
  module.exports = OndrixI18n;
}
