// Choosing, applying and storing the language, the language menu, text fallbacks and the tray texts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadStrings, pageSuite, readUi } from './harness.mjs';

const suite = pageSuite();
const { ZL_LANGUAGES, ZL_STRINGS: S } = loadStrings();

async function trayLabels(p) {
  return (await p.calls()).filter((c) => c.command === 'set_tray_labels').map((c) => c.args);
}

const stored = (p) => p.page.evaluate(() => localStorage.getItem('zl.lang'));

test('the web view language decides when nothing is stored and the query has none', async (t) => {
  const cases = [
    ['de-AT', 'de'], ['nb-NO', 'no'], ['nn', 'no'], ['NN-no', 'no'], ['iw', 'he'], ['he-IL', 'he'],
    ['zh-TW', 'en'], ['ja', 'en'], ['', 'en'], ['pt-BR', 'pt'], ['EL', 'el'],
  ];
  for (const [navigatorLanguage, expected] of cases) {
    await t.test(JSON.stringify(navigatorLanguage), async () => {
      const p = await suite.open('', { bridge: true, navigatorLanguage });
      assert.equal((await p.view()).lang, expected);
      assert.equal(await stored(p), expected);
      assert.deepEqual(await trayLabels(p), [{ open: S[expected].openDashboard, quit: S[expected].quit }]);
      await p.close();
    });
  }
});

test('the browser locale itself (de-AT) reaches the page as German', async () => {
  const p = await suite.open('', { bridge: true, locale: 'de-AT' });
  const v = await p.view();
  assert.equal(v.lang, 'de');
  assert.equal(v.i18n.quit, 'Beenden');
  assert.equal(await stored(p), 'de');
  assert.deepEqual(await trayLabels(p), [{ open: S.de.openDashboard, quit: S.de.quit }]);
  await p.close();
});

test('the query comes first, taken exactly as written; then the stored choice', async (t) => {
  const cases = [
    ['?lang=he', 'he'],
    ['?lang=de-DE', 'en'],
    ['?lang=DE', 'en'],
    ['?lang=nb', 'no'],
    ['?lang=iw', 'he'],
    ['?lang=', 'de'],
    ['?lang=constructor', 'en'],
    ['?lang=__proto__', 'en'],
    ['', 'de'],
  ];
  for (const [query, expected] of cases) {
    await t.test(query || 'no query', async () => {
      const p = await suite.open(query, { bridge: true, storage: { 'zl.lang': 'de' }, navigatorLanguage: 'fr-FR' });
      assert.equal((await p.view()).lang, expected);
      assert.equal(await stored(p), expected);
      await p.close();
    });
  }
  await t.test('a stored value is not cut or lower-cased either', async () => {
    const p = await suite.open('', { storage: { 'zl.lang': 'FR' }, navigatorLanguage: 'fr-FR' });
    assert.equal((await p.view()).lang, 'en');
    await p.close();
  });
});

test('a stored choice outlives the web view language and a reload', async () => {
  const p = await suite.open('', { bridge: true, storage: { 'zl.lang': 'sv' }, navigatorLanguage: 'de-DE' });
  assert.equal((await p.view()).lang, 'sv');
  assert.equal(await p.page.inputValue('#lang'), 'sv');
  await p.page.selectOption('#lang', 'cs');
  await p.page.reload();
  assert.equal((await p.view()).lang, 'cs');
  assert.deepEqual(await trayLabels(p), [{ open: S.cs.openDashboard, quit: S.cs.quit }]);
  await p.close();
});

test('the menu lists every language in its own script and switches the page without reloading', async () => {
  const p = await suite.open('?lang=he&state=connected', { bridge: true });
  const options = await p.page.$$eval('#lang option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, ZL_LANGUAGES.map((row) => [row[0], row[1]]));
  assert.equal(await p.page.inputValue('#lang'), 'he');
  assert.equal(await p.page.getAttribute('#lang', 'aria-label'), 'Language');
  let v = await p.view();
  assert.deepEqual([v.lang, v.dir, v.i18n.language], ['he', 'rtl', S.he.language]);

  await p.page.selectOption('#lang', 'de');
  v = await p.view();
  assert.deepEqual([v.lang, v.dir], ['de', 'ltr']);
  assert.equal(v.i18n.computerTitle, 'Rorav Ruri');
  assert.equal(v.i18n.appsTitle, S.de.appsTitle);
  assert.equal(v.i18n.language, S.de.language);
  assert.equal(v.secondary.text, S.de.pause);
  assert.equal(v.title, S.de.connectedTitle);
  assert.equal(await p.page.getAttribute('#lang', 'aria-label'), 'Language');
  const firstTwo = await p.page.$$eval('#lang option', (list) => list.slice(0, 2).map((o) => o.textContent));
  assert.deepEqual(firstTwo, ['עברית', 'English']);
  assert.equal(await stored(p), 'de');

  await p.page.selectOption('#lang', 'he');
  v = await p.view();
  assert.deepEqual([v.lang, v.dir], ['he', 'rtl']);
  assert.deepEqual(await trayLabels(p), [
    { open: S.he.openDashboard, quit: S.he.quit },
    { open: S.de.openDashboard, quit: S.de.quit },
    { open: S.he.openDashboard, quit: S.he.quit },
  ]);
  await p.close();
});

test('the live snapshot is drawn in the current language', async () => {
  const p = await suite.open('?lang=fi', { bridge: true });
  await p.emit({ state: 'paused', detail: null, paused: true, version: '1', hosts: [],
    update: { status: 'installing', version: '2.0.1' } });
  const v = await p.view();
  assert.equal(v.title, S.fi.pausedTitle);
  assert.equal(v.primary.text, S.fi.resume);
  assert.equal(v.update.text, S.fi.updating.replace('{v}', '2.0.1'));
  assert.deepEqual(v.hosts.map((h) => h.value), [S.fi.notFound, S.fi.notFound]);
  await p.close();
});

test('storage that refuses reads and writes does not stop the page', async () => {
  const p = await suite.open('?state=connected', { bridge: true, brokenStorage: true, navigatorLanguage: 'it-IT' });
  let v = await p.view();
  assert.equal(v.lang, 'it');
  assert.equal(v.title, S.it.connectedTitle);
  await p.page.selectOption('#lang', 'pl');
  v = await p.view();
  assert.equal(v.title, S.pl.connectedTitle);
  assert.equal((await trayLabels(p)).length, 2);
  await p.close();
});

// Texts changed under the page: the real i18n.js followed by a few edits.
function patchedStrings(edits) {
  return async (page) => {
    await page.route('**/i18n.js', (route) => route.fulfill({
      status: 200,
      contentType: 'text/javascript',
      body: readUi('i18n.js').toString('utf8') + '\n' + edits,
    }));
  };
}

test('text fallbacks: empty text, missing key, repeated placeholder', async () => {
  const p = await suite.open('?lang=de&state=connected&update=installing', {
    route: patchedStrings([
      'ZL_STRINGS.de.connectedTitle = "";',
      'delete ZL_STRINGS.de.pause; delete ZL_STRINGS.en.pause;',
      'ZL_STRINGS.de.updating = "{v} / {v}";',
    ].join('\n')),
  });
  const v = await p.view();
  assert.equal(v.title, 'Connected to RORAV');
  assert.equal(v.secondary.text, 'pause');
  assert.equal(v.update.text, '0.4.0 / {v}');
  assert.equal(v.text, S.de.connectedText);
  await p.close();
});

test('an element with a key that no language has shows the key', async () => {
  const p = await suite.open('', { bridge: true });
  await p.page.evaluate(() => {
    const node = document.createElement('span');
    node.setAttribute('data-i18n', 'noSuchKey');
    node.id = 'probe-key';
    document.querySelector('main').append(node);
  });
  await p.emit({ state: 'connected' });
  assert.equal(await p.page.textContent('#probe-key'), 'noSuchKey');
  await p.close();
});
