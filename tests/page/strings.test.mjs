// The text tables of i18n.js, checked as data.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import vm from 'node:vm';
import { loadStrings, readUi } from './harness.mjs';

const { ZL_LANGUAGES, ZL_STRINGS } = loadStrings();

const KEYS = [
  'language', 'appsTitle', 'computerTitle', 'version', 'updates', 'openRorav', 'quit', 'openDashboard',
  'connect', 'pause', 'resume', 'notFound', 'upToDate', 'updateReady', 'updating', 'startingTitle',
  'startingText', 'pairingTitle', 'pairingText', 'connectedTitle', 'connectedText', 'pausedTitle',
  'pausedText', 'unpairedTitle', 'unpairedText', 'noHostTitle', 'noHostText', 'errorTitle', 'errorText',
];
const NAMES = ['After Effects', 'Premiere Pro', 'Premiere', 'Adobe', 'Rorav Ruri', 'RORAV'];
const codes = ZL_LANGUAGES.map((row) => row[0]);

test('i18n.js defines the two globals and nothing else', () => {
  const context = {};
  vm.createContext(context);
  vm.runInContext(readUi('i18n.js').toString('utf8'), context);
  assert.deepEqual(Object.keys(context).sort(), ['ZL_LANGUAGES', 'ZL_STRINGS']);
});

test('fifteen languages in menu order, each with a table and nothing without a row', () => {
  assert.deepEqual(codes, ['he', 'en', 'de', 'fr', 'es', 'nl', 'it', 'pt', 'pl', 'sv', 'da', 'no', 'fi', 'cs', 'el']);
  assert.deepEqual(Object.keys(ZL_STRINGS).sort(), [...codes].sort());
  for (const [code, name, dir] of ZL_LANGUAGES) {
    assert.equal(typeof name, 'string');
    assert.ok(name.length > 0, code);
    assert.equal(dir, code === 'he' ? 'rtl' : 'ltr', code);
  }
});

test('English and Hebrew hold every key; the others all but computerTitle', () => {
  for (const code of codes) {
    const expected = code === 'en' || code === 'he' ? KEYS : KEYS.filter((k) => k !== 'computerTitle');
    assert.deepEqual(Object.keys(ZL_STRINGS[code]).sort(), [...expected].sort(), code);
    for (const [key, text] of Object.entries(ZL_STRINGS[code])) {
      assert.equal(typeof text, 'string', `${code}.${key}`);
      assert.ok(text.length > 0 && text.trim() === text, `${code}.${key}`);
    }
  }
  assert.equal(ZL_STRINGS.en.computerTitle, 'Rorav Ruri');
  assert.equal(ZL_STRINGS.he.computerTitle, 'Rorav Ruri');
});

test('the version placeholder appears exactly once where it is filled in, and nowhere else', () => {
  for (const code of codes) {
    for (const [key, text] of Object.entries(ZL_STRINGS[code])) {
      const count = text.split('{v}').length - 1;
      const expected = key === 'updateReady' || key === 'updating' ? 1 : 0;
      assert.equal(count, expected, `${code}.${key}: ${text}`);
      assert.equal(/[{}]/.test(text.replaceAll('{v}', '')), false, `${code}.${key}: stray brace`);
    }
  }
});

test('product and application names stay untranslated wherever English uses them', () => {
  for (const code of codes) {
    for (const key of Object.keys(ZL_STRINGS[code])) {
      for (const name of NAMES) {
        if (ZL_STRINGS.en[key].includes(name)) {
          assert.ok(ZL_STRINGS[code][key].includes(name), `${code}.${key} lacks "${name}": ${ZL_STRINGS[code][key]}`);
        }
      }
    }
  }
});

test('the sentences that point at the resume button name it by that language\'s own text', () => {
  for (const code of codes) {
    const { resume, noHostText, errorText } = ZL_STRINGS[code];
    assert.ok(noHostText.includes(resume), `${code}.noHostText lacks "${resume}"`);
    assert.ok(errorText.includes(resume), `${code}.errorText lacks "${resume}"`);
  }
});

test('the translations are translations: no English sentence left behind', () => {
  const sentences = ['startingText', 'pairingText', 'connectedText', 'pausedText', 'unpairedText', 'noHostText',
    'errorText', 'updateReady'];
  for (const code of codes.filter((c) => c !== 'en')) {
    for (const key of sentences) {
      assert.notEqual(ZL_STRINGS[code][key], ZL_STRINGS.en[key], `${code}.${key}`);
    }
  }
});
