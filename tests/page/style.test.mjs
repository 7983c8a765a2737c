// The style sheet as the browser applies it: computed styles and boxes in the 420 x 640 window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadStrings, pageSuite } from './harness.mjs';

const suite = pageSuite();

const TOKENS = {
  '--brand': ['#5c2af7', '#5c2af7'],
  '--brand-2': ['#00b5d9', '#00b5d9'],
  '--ink': ['#0f172a', '#f1f5f9'],
  '--muted': ['#64748b', '#94a3b8'],
  '--canvas': ['#f6f7fb', '#0b1020'],
  '--surface': ['#ffffff', '#141a2e'],
  '--border': ['#e3e6ee', '#232b45'],
  '--ok': ['#12a150', '#34d399'],
  '--warn': ['#d97706', '#fbbf24'],
  '--bad': ['#dc2626', '#f87171'],
  '--shadow': ['0 1px 2px rgba(15, 23, 42, 0.04), 0 8px 24px rgba(15, 23, 42, 0.06)',
    '0 1px 2px rgba(0, 0, 0, 0.3), 0 8px 24px rgba(0, 0, 0, 0.35)'],
};

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

// What the status light shows for the tone currently set on the section.
function pulse(page) {
  return page.evaluate(() => {
    const node = document.querySelector('.pulse');
    const ring = getComputedStyle(node, '::after');
    return {
      dot: getComputedStyle(node.querySelector('span')).backgroundColor,
      halo: getComputedStyle(node).backgroundColor,
      ringBorder: ring.borderTopColor,
      animation: ring.animationName,
      duration: ring.animationDuration,
      iteration: ring.animationIterationCount,
      ringOpacity: ring.opacity,
    };
  });
}

const setTone = (page, tone) => page.evaluate((t) => document.getElementById('hero').setAttribute('data-tone', t), tone);

test('tokens in the light and the dark scheme', async (t) => {
  for (const [index, colorScheme] of ['light', 'dark'].entries()) {
    await t.test(colorScheme, async () => {
      const p = await suite.open('', { colorScheme });
      const values = await p.page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
      }, Object.keys(TOKENS));
      assert.deepEqual(values, Object.fromEntries(Object.entries(TOKENS).map(([k, v]) => [k, v[index]])));
      const page = await p.page.evaluate(() => ({
        background: getComputedStyle(document.body).backgroundColor,
        ink: getComputedStyle(document.body).color,
        scheme: getComputedStyle(document.documentElement).colorScheme,
        surface: getComputedStyle(document.querySelector('.card')).backgroundColor,
      }));
      assert.equal(page.background, rgb(TOKENS['--canvas'][index]));
      assert.equal(page.ink, rgb(TOKENS['--ink'][index]));
      assert.equal(page.surface, rgb(TOKENS['--surface'][index]));
      assert.equal(page.scheme, 'light dark');
      await p.close();
    });
  }
});

test('the scheme follows the system without a reload; footer link colours per scheme', async () => {
  const p = await suite.open('', { colorScheme: 'light' });
  const links = () => p.page.evaluate(() => ['open', 'quit'].map((id) => {
    const s = getComputedStyle(document.getElementById(id));
    return [s.color, s.fontWeight];
  }));
  assert.deepEqual(await links(), [[rgb('#5c2af7'), '600'], [rgb('#64748b'), '500']]);
  await p.page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await links(), [[rgb('#a78bfa'), '600'], [rgb('#94a3b8'), '500']]);
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor), rgb('#0b1020'));
  await p.close();
});

test('tones colour the status light; only busy and ok ring', async (t) => {
  const cases = [
    ['busy', '#5c2af7', '#5c2af7', true],
    ['ok', '#12a150', '#34d399', true],
    ['warn', '#d97706', '#fbbf24', false],
    ['bad', '#dc2626', '#f87171', false],
    ['neutral', '#64748b', '#94a3b8', false],
    ['sparkly', '#64748b', '#94a3b8', false],
  ];
  for (const [index, colorScheme] of ['light', 'dark'].entries()) {
    await t.test(colorScheme, async () => {
      const p = await suite.open('', { colorScheme });
      for (const [tone, light, dark, rings] of cases) {
        await setTone(p.page, tone);
        const colour = index === 0 ? light : dark;
        const s = await pulse(p.page);
        assert.equal(s.dot, rgb(colour), tone);
        assert.equal(s.ringBorder, rgb(colour), tone);
        const [r, g, b] = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16) / 255);
        const halo = s.halo.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+) \/ ([\d.]+)\)$/);
        assert.ok(halo, `${tone} halo ${s.halo}`);
        assert.deepEqual(halo.slice(1, 4).map((x) => Math.round(Number(x) * 255)), [r, g, b].map((x) => Math.round(x * 255)));
        assert.equal(Number(halo[4]), 0.14, tone);
        assert.equal(s.animation, rings ? 'ring' : 'none', tone);
        if (rings) assert.deepEqual([s.duration, s.iteration], ['2.2s', 'infinite']);
      }
      await p.close();
    });
  }
});

test('the ring stops and starts again with the tone, and never moves with reduced motion', async () => {
  let p = await suite.open('?state=starting');
  assert.equal((await pulse(p.page)).animation, 'ring');
  await setTone(p.page, 'warn');
  const stopped = await pulse(p.page);
  assert.equal(stopped.animation, 'none');
  assert.equal(stopped.ringOpacity, '0');
  await setTone(p.page, 'ok');
  assert.equal((await pulse(p.page)).animation, 'ring');
  await p.close();

  p = await suite.open('?state=connected', { reducedMotion: 'reduce' });
  for (const tone of ['busy', 'ok', 'warn', 'bad', 'neutral']) {
    await setTone(p.page, tone);
    const s = await pulse(p.page);
    assert.equal(s.animation, 'none', tone);
    assert.equal(s.ringOpacity, '0', tone);
  }
  await p.close();
});

test('hidden always wins, the inline-block code box included', async () => {
  const p = await suite.open('?state=pairing');
  const box = (id) => p.page.evaluate((i) => {
    const node = document.getElementById(i);
    const r = node.getBoundingClientRect();
    return [getComputedStyle(node).display, r.width > 0 && r.height > 0];
  }, id);
  assert.deepEqual(await box('code'), ['inline-block', true]);
  for (const id of ['technical', 'primary', 'secondary']) assert.deepEqual(await box(id), ['none', false], id);
  const heroBefore = await p.page.evaluate(() => document.getElementById('hero').getBoundingClientRect().height);
  await p.page.evaluate(() => { document.getElementById('code').hidden = true; });
  assert.deepEqual(await box('code'), ['none', false]);
  const heroAfter = await p.page.evaluate(() => document.getElementById('hero').getBoundingClientRect().height);
  assert.ok(heroAfter < heroBefore - 40, `${heroBefore} -> ${heroAfter}`);
  await p.close();
});

test('right to left mirrors header, rows and footer; code box, badges and strip stay left to right', async (t) => {
  const measure = (page) => page.evaluate(() => {
    const x = (selector) => document.querySelector(selector).getBoundingClientRect().left;
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const hero = document.getElementById('hero');
    return {
      brandRightOfMenu: x('.brand') > x('#lang'),
      labelRightOfValue: x('#hosts .row-label') > x('#hosts .row-value'),
      versionLabelRightOfValue: x('.card:last-of-type .row-label') > x('#version'),
      openRightOfQuit: x('#open') > x('#quit'),
      badgeRightOfName: x('#hosts .badge') > x('#hosts .row-label > span:not(.badge)'),
      codeDirection: style('#code').direction,
      badgeDirection: style('#hosts .badge').direction,
      technicalDirection: style('#technical').direction,
      valueAlign: style('#version').textAlign,
      strip: getComputedStyle(hero, '::before').backgroundImage,
      stripWidth: getComputedStyle(hero, '::before').width,
    };
  });
  for (const [lang, mirrored] of [['en', false], ['he', true]]) {
    await t.test(lang, async () => {
      const p = await suite.open(`?state=pairing&lang=${lang}`);
      await p.page.evaluate(() => { document.getElementById('technical').hidden = false; });
      const m = await measure(p.page);
      for (const key of ['brandRightOfMenu', 'labelRightOfValue', 'versionLabelRightOfValue', 'openRightOfQuit', 'badgeRightOfName']) {
        assert.equal(m[key], mirrored, key);
      }
      assert.deepEqual([m.codeDirection, m.badgeDirection, m.technicalDirection], ['ltr', 'ltr', 'ltr']);
      assert.equal(m.valueAlign, 'end');
      assert.equal(m.strip, 'linear-gradient(to right, rgb(92, 42, 247), rgb(0, 181, 217))');
      assert.equal(m.stripWidth, await p.page.evaluate(() => `${document.getElementById('hero').clientWidth}px`));
      await p.close();
    });
  }
});

test('only the technical line and the code box can be selected', async () => {
  const p = await suite.open('?state=pairing');
  const selectable = await p.page.evaluate(() => Object.fromEntries(
    ['body', '#status-title', '#status-text', '#technical', '#code', '#version', '#hosts .row-label', '.brand-name', '#open']
      .map((s) => [s, getComputedStyle(document.querySelector(s)).userSelect])));
  assert.deepEqual(selectable, {
    body: 'none', '#status-title': 'none', '#status-text': 'none', '#technical': 'text', '#code': 'text',
    '#version': 'none', '#hosts .row-label': 'none', '.brand-name': 'none', '#open': 'none',
  });
  // A drag across the heading selects nothing; across the code box it selects the code.
  const dragText = async (selector) => {
    const r = await p.page.locator(selector).boundingBox();
    await p.page.mouse.move(r.x + 2, r.y + r.height / 2);
    await p.page.mouse.down();
    await p.page.mouse.move(r.x + r.width - 2, r.y + r.height / 2, { steps: 5 });
    await p.page.mouse.up();
    return p.page.evaluate(() => String(getSelection()));
  };
  assert.equal(await dragText('#status-title'), '');
  assert.match(await dragText('#code'), /^[A-Z]{4}-[0-9]{2}/);
  await p.close();
});

test('the technical line and the code box are set in a monospace font', async () => {
  const p = await suite.open('?state=error&detail=iiiiiiii');
  const widths = await p.page.evaluate(() => {
    const out = {};
    for (const id of ['technical', 'code']) {
      const node = document.getElementById(id);
      node.hidden = false;
      const probe = document.createElement('span');
      node.replaceChildren(probe);
      probe.textContent = 'iiiiiiii';
      const narrow = probe.getBoundingClientRect().width;
      probe.textContent = 'MMMMMMMM';
      out[id] = [narrow, probe.getBoundingClientRect().width];
    }
    return out;
  });
  for (const [id, [narrow, wide]] of Object.entries(widths)) assert.ok(Math.abs(narrow - wide) < 0.5, `${id}: ${narrow} vs ${wide}`);
  await p.close();
});

test('a long unbroken detail or sentence wraps inside the status section', async () => {
  const p = await suite.open(`?state=error&detail=${'x'.repeat(600)}`);
  await p.page.evaluate((text) => { document.getElementById('status-text').textContent = text; }, 'y'.repeat(400));
  const m = await p.page.evaluate(() => {
    const fits = (id) => {
      const node = document.getElementById(id);
      return [node.scrollWidth <= node.clientWidth, node.getBoundingClientRect().height > 60];
    };
    return {
      scroll: document.documentElement.scrollWidth,
      hero: document.getElementById('hero').getBoundingClientRect().width,
      technical: fits('technical'),
      text: fits('status-text'),
    };
  });
  assert.equal(m.scroll, 420);
  assert.equal(m.hero, 420 - 32);
  assert.deepEqual(m.technical, [true, true]);
  assert.deepEqual(m.text, [true, true]);
  await p.close();
});

test('in every language, with the longest update line, labels and values never overlap', async () => {
  const p = await suite.open('?state=no-host-app&update=ready');
  const codes = await p.page.$$eval('#lang option', (list) => list.map((o) => o.value));
  for (const code of codes) {
    await p.page.selectOption('#lang', code);
    const overlaps = await p.page.evaluate(() => [...document.querySelectorAll('.rows li')].flatMap((li) => {
      const label = li.querySelector('.row-label');
      const value = li.querySelector('.row-value');
      const a = label.getBoundingClientRect();
      const b = value.getBoundingClientRect();
      const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5;
      const inside = label.scrollWidth <= label.clientWidth && value.scrollWidth <= value.clientWidth;
      return apart && inside ? [] : [label.textContent];
    }));
    assert.deepEqual(overlaps, [], code);
  }
  await p.close();
});

// Where each heading text is shown: a view's status heading, or a card's heading.
const HEADINGS = {
  startingTitle: ['starting', '#status-title'],
  pairingTitle: ['pairing', '#status-title'],
  connectedTitle: ['connected', '#status-title'],
  pausedTitle: ['paused', '#status-title'],
  unpairedTitle: ['unpaired', '#status-title'],
  noHostTitle: ['no-host-app', '#status-title'],
  errorTitle: ['error', '#status-title'],
  appsTitle: ['starting', 'h2[data-i18n="appsTitle"]'],
  computerTitle: ['starting', 'h2[data-i18n="computerTitle"]'],
};

test('in every language every heading stays on one line at the window\'s width', async () => {
  const { ZL_LANGUAGES, ZL_STRINGS: S } = loadStrings();
  assert.deepEqual(Object.keys(HEADINGS).sort(), Object.keys(S.en).filter((k) => k.endsWith('Title')).sort());
  const p = await suite.open();
  const wrapped = [];
  for (const state of new Set(Object.values(HEADINGS).map(([s]) => s))) {
    await p.page.goto(`${suite.origin}/index.html?state=${state}`);
    const shown = Object.entries(HEADINGS).filter(([, [s]]) => s === state);
    for (const [code] of ZL_LANGUAGES) {
      await p.page.selectOption('#lang', code);
      const measured = await p.page.evaluate((selectors) => selectors.map((s) => {
        const node = document.querySelector(s);
        const range = document.createRange();
        range.selectNodeContents(node);
        return {
          text: node.textContent,
          lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
          inside: node.scrollWidth <= node.clientWidth,
          width: document.documentElement.clientWidth,
        };
      }), shown.map(([, [, selector]]) => selector));
      shown.forEach(([key], i) => {
        const m = measured[i];
        assert.equal(m.width, 420);
        assert.equal(m.text, S[code][key] || S.en[key], `${code}.${key}`);
        if (m.lines !== 1 || !m.inside) wrapped.push(`${code}.${key}: ${m.text} (${m.lines} lines)`);
      });
    }
  }
  assert.deepEqual(wrapped, []);
  await p.close();
});

test('the footer sits at the bottom of a short page and follows a long one', async (t) => {
  await t.test('short', async () => {
    const p = await suite.open('?state=starting');
    const m = await p.page.evaluate(() => ({
      footer: document.querySelector('.bottom').getBoundingClientRect().bottom,
      scroll: document.documentElement.scrollHeight,
    }));
    assert.equal(m.footer, 640 - 16);
    assert.equal(m.scroll, 640);
    await p.close();
  });
  await t.test('long', async () => {
    const p = await suite.open('?state=connected&update=ready', { viewport: { width: 420, height: 420 } });
    const m = await p.page.evaluate(() => ({
      footerTop: document.querySelector('.bottom').getBoundingClientRect().top,
      lastCard: document.querySelector('.card:last-of-type').getBoundingClientRect().bottom,
      scroll: document.documentElement.scrollHeight,
      app: document.querySelector('.app').getBoundingClientRect().bottom,
    }));
    assert.ok(Math.abs(m.footerTop - (m.lastCard + 12)) < 1, `${m.footerTop} vs ${m.lastCard}`);
    assert.ok(m.scroll > 420);
    assert.ok(Math.abs(m.app - m.scroll) < 1, `${m.app} vs ${m.scroll}`);
    await p.close();
  });
});

test('a focus ring only for keyboard focus', async () => {
  const p = await suite.open('?state=unpaired');
  const ring = (selector) => p.page.evaluate((s) => {
    const style = getComputedStyle(document.querySelector(s));
    return [style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset];
  }, selector);
  const brand = ['solid', '2px', rgb('#5c2af7'), '2px'];
  await p.page.keyboard.press('Tab');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'lang');
  assert.deepEqual(await ring('#lang'), brand);
  await p.page.keyboard.press('Tab');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'primary');
  assert.deepEqual(await ring('#primary'), brand);
  await p.page.keyboard.press('Tab');
  assert.deepEqual(await ring('#open'), brand);
  await p.page.click('#quit');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'quit');
  assert.notEqual((await ring('#quit'))[0], 'solid');
  await p.close();
});

test('class contract: a few boxes a person would notice', async () => {
  const p = await suite.open('?state=connected');
  const m = await p.page.evaluate(() => {
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const style = (s) => getComputedStyle(document.querySelector(s));
    return {
      app: [box('.app').left, box('.app').width],
      mark: [box('.mark').width, box('.mark').height],
      pulse: [box('.pulse').width, box('.pulse').height, style('.pulse').borderRadius],
      dot: [box('.pulse span').width, box('.pulse span').height],
      badge: [box('.badge').width, box('.badge').height, style('.badge').backgroundColor, style('.badge').color],
      hero: [style('.hero').borderRadius, style('.hero').textAlign, style('.hero').overflow],
      ghost: [style('.ghost').borderTopWidth, style('.ghost').borderRadius, style('.ghost').backgroundColor],
      rowBorders: [...document.querySelectorAll('#hosts li')].map((li) => getComputedStyle(li).borderTopWidth),
      sr: [box('.sr').width, box('.sr').height],
    };
  });
  assert.deepEqual(m.app, [0, 420]);
  assert.deepEqual(m.mark, [26, 26]);
  assert.deepEqual(m.pulse, [44, 44, '50%']);
  assert.deepEqual(m.dot, [14, 14]);
  assert.deepEqual(m.badge, [26, 26, rgb('#1f0f52'), rgb('#d8c9ff')]);
  assert.deepEqual(m.hero, ['18px', 'center', 'hidden']);
  assert.deepEqual(m.ghost, ['1px', '999px', 'rgba(0, 0, 0, 0)']);
  assert.deepEqual(m.rowBorders, ['0px', '1px']);
  assert.deepEqual(m.sr, [1, 1]);

  // A host that was not found: its badge is grey and faint.
  await p.page.evaluate(() => document.querySelector('.badge').classList.add('off'));
  const off = await p.page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('.badge.off'));
    return [s.filter, s.opacity];
  });
  assert.deepEqual(off, ['grayscale(1)', '0.45']);
  await p.close();
});
