// Takes docs/web-page.png: the page in Chromium at the last question, with
// an answer typed, served as the tests serve it (make web first). The clock
// is frozen at noon for sbl, as for the other screenshots, so that the
// colours come out the same each time.
//   node web/screenshot.mjs [OUTPUT]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingForBrowserTests, sleep, startServing } from './test/serving.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const output = resolve(process.argv[2] ?? join(here, '..', 'docs', 'web-page.png'));
const missing = missingForBrowserTests();
if (missing !== null) {
  console.error(`no screenshot: ${missing}`);
  process.exit(1);
}

const answers = ['Zero Cool', 'Dade Murphy', '18', '555-0199', '1 Main St', 'Apt 2', 'none'];
const clockDir = mkdtempSync(join(tmpdir(), 'sbl-noon-'));
const noon = join(clockDir, 'noon.so');
execFileSync('cc', ['-shared', '-fPIC', '-O2', '-o', noon, join(here, '..', 'tests', 'tmux', 'noon_clock.c')]);
const serving = await startServing({ env: { LD_PRELOAD: noon, TZ: 'UTC' } });
try {
  const page = await serving.browser.newPage({ viewport: { width: 1340, height: 920 } });
  await page.goto(serving.url);
  const rowText = (row) => page.evaluate((n) => document.querySelectorAll('.xterm-rows > div')[n - 1]?.textContent ?? '', row);
  const waitForPrompt = async (row, prompt) => {
    for (let i = 0; i < 300 && !(await rowText(row)).startsWith(prompt); ++i) await sleep(50);
  };
  for (const answer of answers) {
    await sleep(200);
    await page.keyboard.type(answer);
    await page.keyboard.press('Enter');
  }
  await waitForPrompt(6, 'POSiTiON:');
  await page.keyboard.type('CODER');
  await sleep(500);
  await page.screenshot({ path: output });
  console.log(`wrote ${output}`);
} finally {
  await serving.stop();
  rmSync(clockDir, { recursive: true, force: true });
}
