// The page opened without the shell bridge, as in an ordinary browser: a sample snapshot from the
// query, commands that do nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadStrings, pageSuite } from './harness.mjs';

const suite = pageSuite();
const { ZL_STRINGS: S } = loadStrings();

test('connected in Hebrew with an update ready', async () => {
  const p = await suite.open('?state=connected&lang=he&update=ready');
  const v = await p.view();
  assert.equal(v.lang, 'he');
  assert.equal(v.dir, 'rtl');
  assert.equal(v.tone, 'ok');
  assert.equal(v.title, S.he.connectedTitle);
  assert.equal(v.text, S.he.connectedText);
  assert.deepEqual(v.secondary, { hidden: false, text: S.he.pause, handler: true });
  assert.equal(v.primary.hidden, true);
  assert.deepEqual(v.hosts.map((h) => [h.badgeText, h.name, h.value, h.valueClass, h.badge]), [
    ['Ae', 'After Effects', '2026', 'row-value ok', 'badge'],
    ['Pr', 'Premiere Pro', '2026', 'row-value ok', 'badge'],
  ]);
  assert.deepEqual(v.update, { text: S.he.updateReady.replace('{v}', '0.4.0'), className: 'row-value' });
  assert.equal(v.version, '0.3.0');
  assert.equal(v.i18n.appsTitle, S.he.appsTitle);

  // Buttons do nothing without the shell: the page stays as it was.
  const before = await p.page.content();
  await p.page.click('#secondary');
  await p.page.click('#open');
  await p.page.click('#quit');
  await p.settle();
  assert.equal(await p.page.content(), before);
  await p.close();
});

test('sample snapshots drawn from the query', async (t) => {
  const cases = [
    {
      name: 'no query: the starting view, English',
      query: '',
      check: (v) => {
        assert.equal(v.lang, 'en');
        assert.equal(v.dir, 'ltr');
        assert.equal(v.tone, 'busy');
        assert.equal(v.title, 'Starting');
        assert.equal(v.text, 'Rorav Ruri is getting ready.');
        assert.equal(v.primary.hidden && v.secondary.hidden, true);
        assert.equal(v.code.hidden && v.technical.hidden, true);
        assert.deepEqual(v.update, { text: 'Up to date', className: 'row-value ok' });
      },
    },
    {
      name: 'pairing alone shows a sample code',
      query: '?state=pairing',
      check: (v) => {
        assert.equal(v.title, 'Approve this computer');
        assert.equal(v.code.hidden, false);
        assert.match(v.code.text, /^[A-Z]{4}-[0-9]{4}$/);
        assert.equal(v.primary.hidden && v.secondary.hidden, true);
      },
    },
    {
      name: 'pairing with a detail shows that detail',
      query: '?state=pairing&detail=WXYZ-0042',
      check: (v) => assert.deepEqual(v.code, { hidden: false, text: 'WXYZ-0042' }),
    },
    {
      name: 'the sample code belongs to pairing only',
      query: '?state=error',
      check: (v) => {
        assert.equal(v.tone, 'bad');
        assert.deepEqual(v.technical, { hidden: true, text: '' });
        assert.deepEqual(v.code, { hidden: true, text: '' });
      },
    },
    {
      name: 'an error detail with markup is shown as text',
      query: '?state=error&detail=' + encodeURIComponent('<b>boom</b> & <img src=x>'),
      check: (v) => assert.deepEqual(v.technical, { hidden: false, text: '<b>boom</b> & <img src=x>' }),
    },
    {
      name: 'installing',
      query: '?state=paused&update=installing&lang=de',
      check: (v) => {
        assert.equal(v.title, S.de.pausedTitle);
        assert.deepEqual(v.update, { text: S.de.updating.replace('{v}', '0.4.0'), className: 'row-value' });
      },
    },
    {
      name: 'an empty state falls back to starting',
      query: '?state=',
      check: (v) => assert.equal(v.title, 'Starting'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = await suite.open(c.query);
      c.check(await p.view());
      assert.equal(await p.page.locator('#technical *, #code *').count(), 0);
      await p.close();
    });
  }
});

test('a language change in preview redraws and stores, and asks for nothing', async () => {
  const p = await suite.open('?state=unpaired');
  await p.page.selectOption('#lang', 'fr');
  const v = await p.view();
  assert.equal(v.lang, 'fr');
  assert.equal(v.primary.text, S.fr.connect);
  assert.equal(await p.page.evaluate(() => localStorage.getItem('zl.lang')), 'fr');
  // The page loads its own four files and nothing else.
  const paths = p.session.requests.map((u) => new URL(u).pathname).sort();
  assert.deepEqual(paths, ['/app.js', '/i18n.js', '/index.html', '/style.css']);
  await p.close();
});
