// The page inside the shell: a stand-in bridge records every command and pushes "snapshot" events.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './harness.mjs';

const suite = pageSuite();

function snap(fields = {}) {
  return {
    state: 'connected', detail: null, paused: false, version: '0.3.5',
    hosts: [], update: { status: 'none', version: null }, ...fields,
  };
}

test('start-up: tray labels, then the listener, then one get_snapshot; placeholder until it answers', async () => {
  const p = await suite.open('', { bridge: { hold: ['get_snapshot'] } });
  assert.deepEqual(await p.calls(), [
    { command: 'set_tray_labels', args: { open: 'Open Rorav Ruri', quit: 'Quit' }, argc: 2 },
    { command: 'listen', args: 'snapshot', argc: 2 },
    { command: 'get_snapshot', args: null, argc: 2 },
  ]);
  let v = await p.view();
  assert.equal(v.title, 'Starting');
  assert.equal(v.version, '0.3.0');
  assert.deepEqual(v.hosts.map((h) => [h.badge, h.value, h.valueClass]), [
    ['badge off', 'Not found', 'row-value'],
    ['badge off', 'Not found', 'row-value'],
  ]);
  assert.deepEqual(v.update, { text: 'Up to date', className: 'row-value ok' });

  await p.settleHeld(0, snap({ state: 'unpaired', version: '0.3.5' }));
  await p.settle();
  v = await p.view();
  assert.equal(v.title, 'Not connected');
  assert.equal(v.version, '0.3.5');
  await p.close();
});

test('a get_snapshot that answers null or fails leaves the placeholder; events still draw', async (t) => {
  for (const outcome of [null, 'reject']) {
    await t.test(String(outcome), async () => {
      const p = await suite.open('', { bridge: { hold: ['get_snapshot'] } });
      await p.settleHeld(0, outcome);
      await p.settle();
      const v = await p.view();
      assert.equal(v.title, 'Starting');
      assert.equal(v.version, '0.3.0');
      await p.emit(snap({ state: 'paused' }));
      assert.equal((await p.view()).title, 'Paused');
      await p.close({ allowPageErrors: outcome === 'reject' });
    });
  }
});

test('whichever of get_snapshot and an event is handled last is shown', async () => {
  const p = await suite.open('', { bridge: { hold: ['get_snapshot'] } });
  await p.emit(snap({ state: 'paused' }));
  assert.equal((await p.view()).title, 'Paused');
  await p.settleHeld(0, snap({ state: 'error', detail: 'late' }));
  await p.settle();
  assert.equal((await p.view()).title, 'Something went wrong');
  await p.close();
});

const VIEW_CASES = [
  // state, tone, title, text, code shown, technical shown, primary [label, calls], secondary [label, calls]
  ['starting', 'busy', 'Starting', 'Rorav Ruri is getting ready.', false, false, null, null],
  ['pairing', 'busy', 'Approve this computer',
    'A browser tab opened in RORAV. Check that it shows this code, then approve.', true, false, null, null],
  ['connected', 'ok', 'Connected to RORAV', 'Fixes you approve in RORAV arrive here and run in your Adobe apps.',
    false, false, null, ['Pause', [['set_paused', { paused: true }]]]],
  ['paused', 'warn', 'Paused', 'No fixes run on this computer until you resume.', false, false,
    ['Resume', [['set_paused', { paused: false }]]], null],
  ['unpaired', 'neutral', 'Not connected', 'Connect this computer to your RORAV studio to start.', false, false,
    ['Connect this computer', [['connect', null]]], null],
  ['no-host-app', 'warn', 'No Adobe app found', 'Install After Effects or Premiere Pro, then choose Resume.',
    false, false, ['Resume', [['set_paused', { paused: true }], ['set_paused', { paused: false }]]], null],
  ['error', 'bad', 'Something went wrong', 'Rorav Ruri could not finish connecting. Choose Resume to try again.',
    false, true, ['Resume', [['set_paused', { paused: true }], ['set_paused', { paused: false }]]], null],
  // not in the view table: drawn as starting
  ['rebooting', 'busy', 'Starting', 'Rorav Ruri is getting ready.', false, false, null, null],
  ['', 'busy', 'Starting', 'Rorav Ruri is getting ready.', false, false, null, null],
  [undefined, 'busy', 'Starting', 'Rorav Ruri is getting ready.', false, false, null, null],
  ['constructor', 'busy', 'Starting', 'Rorav Ruri is getting ready.', false, false, null, null],
  ['toString', 'busy', 'Starting', 'Rorav Ruri is getting ready.', false, false, null, null],
];

test('each state draws its view, and its buttons send their commands', async (t) => {
  const p = await suite.open('', { bridge: true });
  for (const [state, tone, title, text, code, technical, primary, secondary] of VIEW_CASES) {
    await t.test(String(state), async () => {
      const payload = snap({ state, detail: 'D-7' });
      if (state === undefined) delete payload.state;
      await p.emit(payload);
      const v = await p.view();
      assert.equal(v.tone, tone);
      assert.equal(v.title, title);
      assert.equal(v.text, text);
      assert.deepEqual(v.code, { hidden: !code, text: 'D-7' });
      assert.deepEqual(v.technical, { hidden: !technical, text: 'D-7' });
      for (const [id, spec] of [['primary', primary], ['secondary', secondary]]) {
        if (!spec) {
          assert.deepEqual({ hidden: v[id].hidden, handler: v[id].handler }, { hidden: true, handler: false }, id);
          continue;
        }
        assert.equal(v[id].hidden, false, id);
        assert.equal(v[id].text, spec[0], id);
        const before = (await p.commands()).length;
        await p.page.click('#' + id);
        await p.settle();
        const sent = (await p.commands()).slice(before).map((c) => [c.command, c.args]);
        assert.deepEqual(sent, spec[1], id);
      }
    });
  }
  await p.close();
});

test('a detail is shown only where the view allows it and only when non-empty', async (t) => {
  const p = await suite.open('', { bridge: true });
  const cases = [
    ['pairing', null, 'code', true, ''],
    ['pairing', '', 'code', true, ''],
    ['error', '', 'technical', true, ''],
    ['error', null, 'technical', true, ''],
    ['error', 42, 'technical', true, ''],
    ['connected', 'hidden detail', 'technical', true, 'hidden detail'],
  ];
  for (const [state, detail, id, hidden, text] of cases) {
    await t.test(`${state} ${JSON.stringify(detail)}`, async () => {
      await p.emit(snap({ state, detail }));
      const v = await p.view();
      assert.deepEqual(v[id], { hidden, text });
    });
  }
  await p.close();
});

test('markup in a detail is shown as characters, never as elements', async () => {
  const p = await suite.open('', { bridge: true });
  const detail = '<img src=x onerror="document.title=1"><b>bold</b> &amp; <script>1</script>';
  for (const state of ['error', 'pairing']) {
    await p.emit(snap({ state, detail }));
    const v = await p.view();
    assert.equal(state === 'error' ? v.technical.text : v.code.text, detail);
    assert.equal(await p.page.locator('#hero img, #hero b, #hero script').count(), 0);
  }
  await p.emit(snap({ version: '<i>1</i>', hosts: [{ app: 'ae', versions: ['<u>25</u>'] }] }));
  const v = await p.view();
  assert.equal(v.version, '<i>1</i>');
  assert.equal(v.hosts[0].value, '<u>25</u>');
  assert.equal(await p.page.locator('main i, main u').count(), 0);
  await p.close();
});

test('a redraw replaces the button handlers: after connected then paused only resume runs', async () => {
  const p = await suite.open('', { bridge: true });
  await p.emit(snap({ state: 'connected' }));
  await p.emit(snap({ state: 'connected' }));
  await p.emit(snap({ state: 'paused' }));
  const v = await p.view();
  assert.deepEqual(v.secondary, { hidden: true, text: 'Pause', handler: false });
  const before = (await p.commands()).length;
  await p.page.click('#primary');
  // A click on the hidden button, were it reachable, must not pause either.
  await p.page.evaluate(() => document.getElementById('secondary').click());
  await p.settle();
  assert.deepEqual((await p.commands()).slice(before).map((c) => [c.command, c.args]),
    [['set_paused', { paused: false }]]);
  await p.close();
});

test('recheck sends the resume only after the pause has resolved, and not at all if it failed', async (t) => {
  for (const state of ['no-host-app', 'error']) {
    await t.test(`${state}: in order`, async () => {
      const p = await suite.open('', { bridge: { hold: ['set_paused'] } });
      await p.emit(snap({ state }));
      await p.page.click('#primary');
      await p.settle();
      const paused = (await p.commands()).filter((c) => c.command === 'set_paused');
      assert.deepEqual(paused.map((c) => c.args), [{ paused: true }]);
      await p.settleHeld(0, null);
      await p.settle();
      const both = (await p.commands()).filter((c) => c.command === 'set_paused');
      assert.deepEqual(both.map((c) => c.args), [{ paused: true }, { paused: false }]);
      await p.close();
    });
  }
  await t.test('a refused pause sends no resume', async () => {
    const p = await suite.open('', { bridge: { hold: ['set_paused'] } });
    await p.emit(snap({ state: 'no-host-app' }));
    await p.page.click('#primary');
    await p.settle();
    await p.settleHeld(0, 'reject');
    await p.settle();
    const paused = (await p.commands()).filter((c) => c.command === 'set_paused');
    assert.deepEqual(paused.map((c) => c.args), [{ paused: true }]);
    // The page goes on: a new snapshot is still drawn.
    await p.emit(snap({ state: 'connected' }));
    assert.equal((await p.view()).title, 'Connected to RORAV');
    await p.close({ allowPageErrors: true });
  });
});

test('footer buttons send open_rorav and quit_app without arguments', async () => {
  const p = await suite.open('', { bridge: true });
  const before = (await p.commands()).length;
  await p.page.click('#open');
  await p.page.click('#quit');
  await p.settle();
  assert.deepEqual((await p.commands()).slice(before), [
    { command: 'open_rorav', args: null, argc: 2 },
    { command: 'quit_app', args: null, argc: 2 },
  ]);
  await p.close();
});

test('host rows', async (t) => {
  const p = await suite.open('', { bridge: true });
  const found = (value) => ['badge', value, 'row-value ok'];
  const missing = ['badge off', 'Not found', 'row-value'];
  const cases = [
    ['only Premiere Pro, two versions', [{ app: 'ppro', versions: ['25.1', '24.6'] }], [missing, found('25.1, 24.6')]],
    ['an empty version list still counts as found', [{ app: 'ae', versions: [] }], [found(''), missing]],
    ['the first of two After Effects entries wins',
      [{ app: 'ae', versions: ['25.0'] }, { app: 'ppro', versions: ['25.1'] }, { app: 'ae', versions: ['24.0'] }],
      [found('25.0'), found('25.1')]],
    ['other ids, other cases and stray entries are ignored',
      [{ app: 'AE', versions: ['1'] }, { app: 'ppro ', versions: ['2'] }, { app: 'ilst', versions: ['3'] }, null, 7],
      [missing, missing]],
    ['Premiere Pro listed first is still drawn second',
      [{ app: 'ppro', versions: ['25.1'] }, { app: 'ae', versions: ['25.0'] }], [found('25.0'), found('25.1')]],
    ['hosts null', null, [missing, missing]],
    ['hosts absent', undefined, [missing, missing]],
  ];
  for (const [name, hosts, rows] of cases) {
    await t.test(name, async () => {
      const payload = snap({ hosts });
      if (hosts === undefined) delete payload.hosts;
      await p.emit(payload);
      const v = await p.view();
      assert.deepEqual(v.hosts.map((h) => [h.badge, h.value, h.valueClass]), rows);
      assert.deepEqual(v.hosts.map((h) => [h.badgeText, h.name, h.nameDir]),
        [['Ae', 'After Effects', 'ltr'], ['Pr', 'Premiere Pro', 'ltr']]);
    });
  }
  await p.close();
});

test('update line', async (t) => {
  const p = await suite.open('', { bridge: true });
  const ready = (v) => `Version ${v} is ready. It installs when After Effects and Premiere are closed.`;
  const cases = [
    ['absent', undefined, 'Up to date', 'row-value ok'],
    ['null', null, 'Up to date', 'row-value ok'],
    ['none', { status: 'none', version: null }, 'Up to date', 'row-value ok'],
    ['ready', { status: 'ready', version: '0.4.0' }, ready('0.4.0'), 'row-value'],
    ['installing', { status: 'installing', version: '1.4.0' }, 'Installing version 1.4.0', 'row-value'],
    ['an unknown status', { status: 'downloading', version: '1.4.0' }, 'Up to date', 'row-value'],
    ['status compared exactly', { status: 'Ready', version: '1.4.0' }, 'Up to date', 'row-value'],
    ['a version with replacement patterns is put in literally', { status: 'ready', version: "1.0$&$'" },
      ready("1.0$&$'"), 'row-value'],
  ];
  for (const [name, update, text, className] of cases) {
    await t.test(name, async () => {
      const payload = snap({ update });
      if (update === undefined) delete payload.update;
      await p.emit(payload);
      assert.deepEqual((await p.view()).update, { text, className });
    });
  }
  await p.close();
});

test('missing fields and an empty payload draw as starting with empty values', async (t) => {
  const p = await suite.open('', { bridge: true });
  for (const payload of [{}, null]) {
    await t.test(JSON.stringify(payload), async () => {
      await p.emit(snap({ state: 'error', detail: 'x', version: '9' }));
      await p.emit(payload);
      const v = await p.view();
      assert.equal(v.title, 'Starting');
      assert.equal(v.version, '');
      assert.equal(v.technical.hidden, true);
      assert.deepEqual(v.update, { text: 'Up to date', className: 'row-value ok' });
      assert.deepEqual(v.hosts.map((h) => h.value), ['Not found', 'Not found']);
    });
  }
  await p.close();
});
