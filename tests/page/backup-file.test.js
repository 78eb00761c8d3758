'use strict';
// A backup read from its bytes in slices must give exactly what one
// JSON.parse of the file's whole text gives, or fail with the same words.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadScript } = require('./load-script.js');
const { seededRandom: random } = require('../agreement/pattern-sampler.js');
const { randomSnapshotText } = require('../shared/random-snapshot.js');

// Whether the file's own bytes were decoded whole.
let given = null;
let decodedWhole = false;
class MeasuredDecoder extends TextDecoder {
  decode(bytes) {
    if (bytes.buffer === given.buffer && bytes.byteLength === given.byteLength) decodedWhole = true;
    return super.decode(bytes);
  }
}
const context = loadScript('backup-file.js', { TextDecoder: MeasuredDecoder });
const { parse } = context.OndrixBackupFile;
const wholeParse = vm.runInContext('(text) => JSON.parse(text)', context);

function verdict(run) {
  try {
    return { value: run() };
  } catch (error) {
    return { error: `${error.name}: ${error.message}` };
  }
}

// sliced: the file must be read in slices, never as its whole text.
function agrees(text, name, sliced = false) {
  const bytes = new TextEncoder().encode(text);
  given = bytes;
  decodedWhole = false;
  const read = verdict(() => parse(bytes));
  if (sliced) assert.ok(!decodedWhole, `${name}: read in slices`);
  const whole = verdict(() => wholeParse(new TextDecoder().decode(bytes)));
  assert.deepStrictEqual(read, whole, name);
  return whole;
}

const SLICED = new Set(['files last, as a backup writes them', 'no files', 'an empty array with spaces', 'files first, then the company',
  'spaces everywhere', 'brackets, quotes and backslashes inside strings', 'two members of the name: the last one counts',
  'files that are not objects', 'a byte order mark', 'hostile keys']);

const FILE = '{"id":"' + 'a'.repeat(64) + '","dataBase64":"JVBERi0xLjQK"}';

const cases = {
  'files last, as a backup writes them': `{"schemaVersion":10,"clients":[{"name":"مؤسسة الأمل"}],"attachmentFiles":[${FILE},${FILE}]}`,
  'no files': '{"schemaVersion":10,"attachmentFiles":[]}',
  'an empty array with spaces': '{"attachmentFiles":[ \n ]}',
  'files first, then the company': `{"attachmentFiles":[${FILE}],"docs":[{"id":"FAC-1","lines":[[1,2],{"a":"]"}]}]}`,
  'spaces everywhere': `\r\n { "docs" : [ ] , "attachmentFiles" :\t[ ${FILE} ,\n ${FILE} ] } \n`,
  'brackets, quotes and backslashes inside strings': `{"note":"\\"attachmentFiles\\":[","path":"C:\\\\","x":"}]","attachmentFiles":[${FILE}]}`,
  'the name nested deeper only': '{"company":{"attachmentFiles":[1,2]},"docs":[]}',
  'two members of the name: the last one counts': `{"attachmentFiles":[${FILE}],"docs":[],"attachmentFiles":[]}`,
  'a later member of the name that is no array': `{"attachmentFiles":[${FILE}],"attachmentFiles":null}`,
  'the name written with an escape': `{"attachment\\u0046iles":[${FILE}],"attachmentFiles":[]}`,
  'files that are not objects': '{"attachmentFiles":[1,"x",null,[2,[3]]]}',
  'a byte order mark': `\ufeff{"attachmentFiles":[${FILE}]}`,
  'hostile keys': `{"__proto__":{"polluted":true},"attachmentFiles":[{"__proto__":{"x":1},"id":"b"}]}`,
  'a trailing comma among the files': `{"attachmentFiles":[${FILE},]}`,
  'a leading comma among the files': `{"attachmentFiles":[,${FILE}]}`,
  'two commas': `{"attachmentFiles":[${FILE},,${FILE}]}`,
  'the files closed by a brace': '{"attachmentFiles":[1}}',
  'a file closed by a bracket': '{"attachmentFiles":[{"id":"x"]]}',
  'two files without a comma': `{"attachmentFiles":[${FILE} ${FILE}]}`,
  'cut inside a file': `{"attachmentFiles":[${FILE.slice(0, 20)}`,
  'cut after the files': `{"attachmentFiles":[${FILE}]`,
  'text after the company': `{"attachmentFiles":[]} x`,
  'two companies': '{"attachmentFiles":[]}{}',
  'an array at the top': `[{"attachmentFiles":[${FILE}]}]`,
  'a colon missing': '{"attachmentFiles"[]}',
  'an unterminated string': '{"docs":"abc',
  'not JSON at all': 'PK\u0003\u0004',
  'empty': '',
};

test('a backup read in slices gives what the parse of its whole text gives, over a table of layouts', () => {
  for (const [name, text] of Object.entries(cases)) agrees(text, name, SLICED.has(name));
  // The table reaches both outcomes.
  assert.ok(agrees(cases['files last, as a backup writes them'], 'files last').value.attachmentFiles.length === 2);
  assert.ok(agrees(cases['a trailing comma among the files'], 'trailing comma').error);
});

// Random companies with their files, then cut, or with one byte changed to
// one that means something to JSON.
test('a backup read in slices gives what the parse of its whole text gives, over seeded random files and damage', () => {
  const next = random(2109);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const bytesOf = ['[', ']', '{', '}', ',', '"', '\\', ':', ' ', 'x', '1'];
  let parsed = 0;
  for (let i = 0; i < 400; i += 1) {
    const company = randomSnapshotText(next).slice(0, -1);
    const files = Array.from({ length: Math.floor(next() * 4) }, () => pick([FILE, '{"id":"b","dataBase64":"QQ=="}', '[1,{"a":"]"}]', '"\\"]"']));
    const place = Math.floor(next() * 3);
    const member = `"attachmentFiles":[${files.join(pick([',', ' , ', ',\n']))}]`;
    let text = place === 0 ? `{${member},${company.slice(1)}}` : place === 1 ? `${company},${member}}` : `${company}}`;
    const damage = Math.floor(next() * 3);
    if (damage === 1) text = text.slice(0, Math.floor(next() * text.length));
    if (damage === 2) {
      const at = Math.floor(next() * text.length);
      text = text.slice(0, at) + pick(bytesOf) + text.slice(at + 1);
    }
    if (!agrees(text, `random file ${i}: ${text}`, place < 2 && damage === 0).error) parsed += 1;
  }
  assert.ok(parsed > 100, `${parsed} of 400 random files parsed`);
});
