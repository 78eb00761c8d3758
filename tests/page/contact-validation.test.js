'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { loadContacts } = require('./contacts-context.js');

const { OndrixContacts } = loadContacts();
const CASES = require(path.join(__dirname, '..', 'shared', 'contact-cases.json'));

const PHONE_FR = 'Saisissez un téléphone valide : 22 123 456 ou un numéro international avec son indicatif.';
const PHONE_AR = 'أدخل رقم هاتف صالحاً، مثال: 22 123 456 أو رقماً دولياً مع رمز البلد.';
const EMAIL_FR = 'Saisissez un e-mail valide, par exemple nom@exemple.tn.';
const EMAIL_AR = 'أدخل بريداً إلكترونياً صالحاً، مثال: nom@exemple.tn.';

const forPage = (row) => (row.side || 'both') !== 'host';

function thrown(run) {
  try {
    run();
    return null;
  } catch (error) {
    return error.message;
  }
}

test('every telephone and e-mail row of the shared table, as the host runs it too', () => {
  for (const [key, rule, text] of [['phone', 'phone', PHONE_FR], ['email', 'email', EMAIL_FR]]) {
    for (const row of CASES[key].filter(forPage)) {
      const label = `${key} ${row.why}: ${JSON.stringify(row.value)}`;
      assert.equal(OndrixContacts[rule](row.value), row.valid, label);
      assert.equal(thrown(() => OndrixContacts.assertRecord({ [key]: row.value })), row.valid ? null : text, label);
    }
  }
});

test('every record row of the shared table', () => {
  for (const row of CASES.records) {
    const expected = row.page === null ? null : row.page === 'phone' ? PHONE_FR : EMAIL_FR;
    assert.equal(thrown(() => OndrixContacts.assertRecord(row.record)), expected, row.why);
  }
});

test('parsePhone answers the library number or null', () => {
  assert.equal(OndrixContacts.parsePhone('22 123 456').number, '+21622123456');
  assert.equal(OndrixContacts.parsePhone('0033 6 12 34 56 78').number, '+33612345678');
  assert.equal(OndrixContacts.parsePhone('22\u202f123\u202f456').number, '+21622123456');
  for (const value of ['', '   ', '2212345', '22+123456', null, undefined, 22123456, { phone: '22 123 456' }]) {
    assert.equal(OndrixContacts.parsePhone(value), null, String(value));
  }
  assert.equal(OndrixContacts.phone(null), true);
  assert.equal(OndrixContacts.phone(22123456), false);
  assert.equal(OndrixContacts.email(['a@b.tn']), false);
});

test('messages by kind and language', () => {
  assert.equal(OndrixContacts.message('email'), EMAIL_FR);
  assert.equal(OndrixContacts.message('email', 'ar'), EMAIL_AR);
  assert.equal(OndrixContacts.message('phone', 'ar'), PHONE_AR);
  assert.equal(OndrixContacts.message('whatsapp', 'fr'), PHONE_FR);
  assert.equal(OndrixContacts.message('anything', 'en'), PHONE_FR);
  assert.equal(thrown(() => OndrixContacts.assertRecord({ email: 'x' }, 'ar')), EMAIL_AR);
});

test('a record is checked only where it differs from the previous one, strictly', () => {
  const stored = { phone: '123', email: 'a@b.tn' };
  assert.equal(thrown(() => OndrixContacts.assertRecord({ phone: '123', email: 'c@d.tn' }, 'fr', stored)), null);
  assert.equal(thrown(() => OndrixContacts.assertRecord({ phone: '1234' }, 'fr', stored)), PHONE_FR);
  assert.equal(thrown(() => OndrixContacts.assertRecord({ phone: 22123456 }, 'fr', { phone: 22123456 })), null);
  assert.equal(thrown(() => OndrixContacts.assertRecord({ phone: 22123457 }, 'fr', { phone: 22123456 })), PHONE_FR);
  // The page's order: recipientPhone before email.
  assert.equal(thrown(() => OndrixContacts.assertRecord({ email: 'x', recipientPhone: '1' })), PHONE_FR);
  assert.equal(thrown(() => OndrixContacts.assertRecord('not a record')), null);
});

test('baseline keeps only identity, status and contact keys that are present', () => {
  const base = OndrixContacts.baseline({
    company: { name: 'Atelier', phone: '71 123 456', logo: 'data:…' },
    clients: [{ uuid: 'c1', name: 'Sami', phone: '123', address: 'Sfax' }, 'x'],
    docs: [{ uuid: 'd1', status: 'draft', recipientPhone: '1', lines: [] }],
  });
  assert.deepEqual(JSON.parse(JSON.stringify(base)), {
    company: { name: 'Atelier', phone: '71 123 456' },
    clients: [{ uuid: 'c1', name: 'Sami', phone: '123' }, {}],
    docs: [{ uuid: 'd1', status: 'draft', recipientPhone: '1' }],
  });
  assert.deepEqual(JSON.parse(JSON.stringify(OndrixContacts.baseline(null))), { company: {}, clients: [], docs: [] });
});

test('assertSnapshot checks what changed since the baseline', () => {
  const stored = {
    company: { phone: 'bad' },
    clients: [{ uuid: 'c1', phone: '123' }, { id: 'k2', phone: '456' }, { name: 'Ines', phone: '789' }],
    docs: [{ uuid: 'd1', status: 'draft', recipientPhone: '11' }, { id: 'd2', status: 'validated', recipientPhone: '22' }],
  };
  const base = OndrixContacts.baseline(stored);
  const next = (change) => ({ ...JSON.parse(JSON.stringify(stored)), ...change });
  const cases = [
    ['nothing changed: stored invalid values stay', next({}), null],
    ['company phone changed', next({ company: { phone: 'worse' } }), PHONE_FR],
    ['contact found by uuid keeps its phone, gets a valid e-mail',
      next({ clients: [{ uuid: 'c1', phone: '123', email: 'a@b.tn' }] }), null],
    ['contact found by id', next({ clients: [{ id: 'k2', phone: '456' }] }), null],
    ['contact found by name', next({ clients: [{ name: 'Ines', phone: '789' }] }), null],
    ['renamed contact without identity is new', next({ clients: [{ name: 'Inès', phone: '789' }] }), PHONE_FR],
    ['draft recipient changed', next({ docs: [{ uuid: 'd1', status: 'draft', recipientPhone: '12' }] }), PHONE_FR],
    ['draft validated now with its recipient unchanged', next({ docs: [{ uuid: 'd1', status: 'validated', recipientPhone: '11' }] }), null],
    ['issued document skipped', next({ docs: [{ id: 'd2', status: 'validated', recipientPhone: '33' }] }), null],
    ['new document checked', next({ docs: [{ uuid: 'd3', recipientPhone: '33' }] }), PHONE_FR],
    ['only recipientPhone of a document counts', next({ docs: [{ uuid: 'd4', email: 'x', customer: { phone: '1' } }] }), null],
    ['new contact with an invalid e-mail', next({ clients: [{ uuid: 'c9', email: 'x' }] }), EMAIL_FR],
  ];
  for (const [name, snapshot, expected] of cases) {
    assert.equal(thrown(() => OndrixContacts.assertSnapshot(snapshot, base, 'fr')), expected, name);
  }
  assert.equal(thrown(() => OndrixContacts.assertSnapshot(next({}), base, 'ar')), null);
  assert.equal(thrown(() => OndrixContacts.assertSnapshot(next({ clients: [{ uuid: 'c9', email: 'x' }] }), base, 'ar')), EMAIL_AR);
  // Without a baseline every value is checked.
  assert.equal(thrown(() => OndrixContacts.assertSnapshot(stored)), PHONE_FR);
  for (const malformed of [null, 1, 'x', [], { clients: 'x', docs: { a: 1 } }]) {
    assert.equal(thrown(() => OndrixContacts.assertSnapshot(malformed, base)), null);
  }
});

function fakeField(attributes, value, tagName = 'INPUT') {
  return {
    tagName,
    value,
    validity: null,
    attributes: { ...attributes },
    getAttribute(name) {
      return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
    },
    setAttribute(name, text) {
      this.attributes[name] = String(text);
    },
    setCustomValidity(text) {
      this.validity = text;
    },
  };
}

test('fieldKind reads the first key attribute; validateField marks the field', () => {
  const kinds = [
    [{ 'data-company': 'email' }, 'email'],
    [{ 'data-company': 'companyPhone', name: 'email' }, 'phone'],
    [{ 'data-onboarding-company': 'WhatsApp' }, 'phone'],
    [{ 'data-draft-field': 'recipientPhone' }, 'phone'],
    [{ name: 'contactEMAIL' }, 'email'],
    [{ id: 'client-phone' }, 'phone'],
    [{ type: 'tel', name: 'numero' }, 'phone'],
    [{ name: 'phoneNotes' }, ''],
    [{ 'data-company': 'name', id: 'phone' }, ''],
  ];
  for (const [attributes, kind] of kinds) assert.equal(OndrixContacts.fieldKind(fakeField(attributes, '')), kind, JSON.stringify(attributes));
  assert.equal(OndrixContacts.fieldKind(fakeField({ type: 'tel' }, '', 'TEXTAREA')), '');
  assert.equal(OndrixContacts.fieldKind(null), '');

  const bad = fakeField({ name: 'phone' }, '2212345');
  assert.equal(OndrixContacts.validateField(bad, 'ar'), false);
  assert.equal(bad.validity, PHONE_AR);
  assert.equal(bad.attributes['aria-invalid'], 'true');
  bad.value = '22 123 456';
  assert.equal(OndrixContacts.validateField(bad), true);
  assert.equal(bad.validity, '');
  assert.equal(bad.attributes['aria-invalid'], 'false');

  const other = fakeField({ name: 'city' }, 'x');
  assert.equal(OndrixContacts.validateField(other), true);
  assert.equal(other.attributes['aria-invalid'], undefined);
});

test('the namespace is frozen', () => {
  assert.ok(Object.isFrozen(OndrixContacts));
});
