// The page files as files, the document's structure, and the rules the security policy enforces.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ICONS_DIR, pageSuite, readUi } from './harness.mjs';

const suite = pageSuite();

test('line ends: the scripts and the style sheet CR LF throughout, the document LF', () => {
  for (const name of ['app.js', 'i18n.js', 'style.css']) {
    const text = readUi(name).toString('latin1');
    assert.ok(text.endsWith('\r\n'), name);
    assert.equal(/\r(?!\n)|(?<!\r)\n/.test(text), false, `${name} has a bare CR or LF`);
  }
  assert.equal(readUi('index.html').includes(0x0d), false, 'index.html has a CR');
});

test('the texts are UTF-8 without a byte-order mark', () => {
  for (const name of ['index.html', 'app.js', 'i18n.js', 'style.css']) {
    const bytes = readUi(name);
    assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], name);
    assert.equal(new TextDecoder('utf-8', { fatal: true }).decode(bytes).length > 0, true, name);
  }
});

test('index.html is already in the form an HTML parser writes back', async () => {
  const p = await suite.open('');
  const source = readUi('index.html').toString('utf8');
  const written = await p.page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'text/html');
    return '<!DOCTYPE html>' + doc.documentElement.outerHTML;
  }, source);
  assert.equal(written, source);
  await p.close();
});

test('the document carries the elements, classes, ids and attributes the scripts and style rely on', async () => {
  const p = await suite.open('');
  const doc = await p.page.evaluate((text) => {
    const d = new DOMParser().parseFromString(text, 'text/html');
    const attrs = (node) => Object.fromEntries([...node.attributes].map((a) => [a.name, a.value]));
    const shape = (node) => ({
      tag: node.localName, attrs: attrs(node),
      children: [...node.children].filter((c) => c.localName !== 'svg').map(shape),
    });
    return {
      root: attrs(d.documentElement),
      head: [...d.head.children].map((n) => [n.localName, attrs(n), n.textContent]),
      body: [...d.body.children].map((n) => [n.localName, attrs(n)]),
      main: shape(d.querySelector('main')),
      svg: attrs(d.querySelector('svg')),
    };
  }, readUi('index.html').toString('utf8'));

  assert.deepEqual(doc.root, { lang: 'en', dir: 'ltr', translate: 'no', class: 'notranslate' });
  assert.deepEqual(doc.head, [
    ['meta', { charset: 'utf-8' }, ''],
    ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1' }, ''],
    ['meta', { name: 'google', content: 'notranslate' }, ''],
    ['title', {}, 'Rorav Ruri'],
    ['link', { rel: 'stylesheet', href: 'style.css' }, ''],
  ]);
  // Plain scripts at the end of the body, i18n.js first.
  assert.deepEqual(doc.body, [['main', { class: 'app' }], ['script', { src: 'i18n.js' }], ['script', { src: 'app.js' }]]);
  assert.deepEqual(doc.svg, { class: 'mark', viewBox: '0 0 256 256', 'aria-hidden': 'true' });

  const el = (tag, attrs, ...children) => ({ tag, attrs, children });
  assert.deepEqual(doc.main, el('main', { class: 'app' },
    el('header', { class: 'top' },
      el('div', { class: 'brand' }, el('span', { class: 'brand-name' })),
      el('label', { class: 'lang' },
        el('span', { class: 'sr', 'data-i18n': 'language' }),
        el('select', { id: 'lang', 'aria-label': 'Language' }))),
    el('section', { class: 'hero', id: 'hero', 'data-tone': 'neutral', 'aria-live': 'polite' },
      el('div', { class: 'pulse', 'aria-hidden': 'true' }, el('span', {})),
      el('h1', { id: 'status-title' }),
      el('p', { id: 'status-text' }),
      el('p', { class: 'technical', id: 'technical', dir: 'ltr', hidden: '' }),
      el('div', { class: 'code', id: 'code', hidden: '' }),
      el('div', { class: 'actions' },
        el('button', { class: 'btn primary', id: 'primary', type: 'button', hidden: '' }),
        el('button', { class: 'btn ghost', id: 'secondary', type: 'button', hidden: '' }))),
    el('section', { class: 'card' },
      el('h2', { 'data-i18n': 'appsTitle' }),
      el('ul', { class: 'rows', id: 'hosts' })),
    el('section', { class: 'card' },
      el('h2', { 'data-i18n': 'computerTitle' }),
      el('ul', { class: 'rows' },
        el('li', {}, el('span', { class: 'row-label', 'data-i18n': 'version' }), el('span', { class: 'row-value', id: 'version' })),
        el('li', {}, el('span', { class: 'row-label', 'data-i18n': 'updates' }), el('span', { class: 'row-value', id: 'update' })))),
    el('footer', { class: 'bottom' },
      el('button', { class: 'ruri', id: 'open', type: 'button', 'data-i18n': 'openRorav' }),
      el('button', { class: 'ruri muted', id: 'quit', type: 'button', 'data-i18n': 'quit' }))));
  await p.close();
});

test('the brand mark is the product outline under the diagonal brand gradient', async () => {
  const icon = fs.readFileSync(path.join(ICONS_DIR, 'icon.svg'), 'utf8');
  const outline = icon.match(/\sd="([^"]+)"/)[1];
  const p = await suite.open('');
  const mark = await p.page.evaluate(() => {
    const svg = document.querySelector('.brand svg.mark');
    const path = svg.querySelector('path');
    const id = path.getAttribute('fill').match(/^url\(#(.+)\)$/)[1];
    const gradient = svg.querySelector('linearGradient');
    const box = svg.getBoundingClientRect();
    return {
      d: path.getAttribute('d'),
      gradientIsOwn: gradient.id === id,
      vector: ['x1', 'y1', 'x2', 'y2'].map((a) => gradient.getAttribute(a)),
      stops: [...gradient.querySelectorAll('stop')].map((s) => [s.getAttribute('offset'), s.getAttribute('stop-color')]),
      size: [box.width, box.height],
      brandName: document.querySelector('.brand-name').textContent,
    };
  });
  assert.equal(mark.d, outline);
  assert.equal(mark.gradientIsOwn, true);
  assert.deepEqual(mark.vector, ['0', '0', '1', '1']);
  assert.deepEqual(mark.stops, [['0', '#5c2af7'], ['1', '#00b5d9']]);
  assert.deepEqual(mark.size, [26, 26]);
  assert.equal(mark.brandName, 'Rorav Ruri');
  await p.close();
});

test('the scripts add no global of their own besides the two text tables', async (t) => {
  for (const bridge of [false, true]) {
    await t.test(bridge ? 'live' : 'preview', async () => {
      const p = await suite.open('?state=connected', { bridge });
      const added = await p.page.evaluate(() => {
        const before = new Set(window.__probe.globalsBefore);
        return Object.getOwnPropertyNames(window).filter((name) => !before.has(name)).sort();
      });
      assert.deepEqual(added, ['ZL_LANGUAGES', 'ZL_STRINGS']);
      await p.close();
    });
  }
});

test('the served policy is in force: an inline script or a style attribute is refused', async () => {
  const p = await suite.open('');
  const outcome = await p.page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    document.body.setAttribute('style', 'outline: 9px solid red');
    await new Promise((resolve) => setTimeout(resolve, 50));
    return {
      ran: window.__inlineRan === true,
      outline: getComputedStyle(document.body).outlineWidth,
      violations: window.__probe.violations.map((v) => v.split(' ')[0]).sort(),
    };
  });
  assert.equal(outcome.ran, false);
  assert.notEqual(outcome.outline, '9px');
  assert.deepEqual(outcome.violations, ['script-src-elem', 'style-src-attr']);
  // The page itself broke nothing; the probe's own violations are expected here.
  await p.page.evaluate(() => { window.__probe.violations.length = 0; });
  p.session.consoleErrors.length = 0;
  await p.close();
});
