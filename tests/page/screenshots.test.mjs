// Pictures of every view in both schemes and in a left-to-right and a right-to-left language,
// written to output/ for a person to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { OUTPUT_DIR, pageSuite } from './harness.mjs';

const suite = pageSuite();

const VIEWS = [
  ['starting', ''],
  ['pairing', ''],
  ['connected', '&update=ready'],
  ['paused', ''],
  ['unpaired', ''],
  ['no-host-app', '&update=installing'],
  ['error', '&detail=' + encodeURIComponent('failed to reach wss://relay.rorav.io: connection refused (os error 111)')],
];

test('screenshots of each view, light and dark, English and Hebrew', async (t) => {
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    for (const lang of ['en', 'he']) {
      await t.test(`${colorScheme} ${lang}`, async () => {
        const p = await suite.open(`?lang=${lang}`, { colorScheme, reducedMotion: 'reduce' });
        for (const [state, extra] of VIEWS) {
          await p.page.goto(`${suite.origin}/index.html?state=${state}&lang=${lang}${extra}`);
          const file = path.join(OUTPUT_DIR, `${state}-${lang}-${colorScheme}.png`);
          await p.page.screenshot({ path: file });
          assert.ok(fs.statSync(file).size > 1000, file);
        }
        await p.close();
      });
    }
  }
});
