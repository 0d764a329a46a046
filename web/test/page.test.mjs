// The page in Debian's Chromium against build/sbl behind socat and
// websockify, all on loopback ports of the tests' own: the whole application
// typed in the page, its record in APP.TXT byte for byte, the editing keys
// and non-ASCII characters, Ctrl-C, a page closed mid-question, and the
// banner's colours in a screenshot.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { missingForBrowserTests, sleep, startServing, webPath } from './serving.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const skip = missingForBrowserTests();

// The VGA shades of the 16 PC colours, as the tests and tools read them.
const vgaShades = readFileSync(join(here, '..', '..', 'tools', 'pc_palette.tsv'), 'utf8')
  .split('\n').filter((line) => /^\d+\t/.test(line)).map((line) => line.split('\t')[2].toLowerCase());

const WAIT_MS = 15000;

// A page of the application, with everything it did that a page must not:
// requests to another host, console errors, uncaught exceptions.
async function openPage(serving) {
  const page = await serving.browser.newPage({ viewport: { width: 1000, height: 650 } });
  const problems = [];
  const sameHost = (url) => new URL(url).host === serving.origin;
  page.on('request', (request) => {
    if (!sameHost(request.url())) problems.push(`request to ${request.url()}`);
  });
  page.on('websocket', (socket) => {
    if (!sameHost(socket.url())) problems.push(`WebSocket to ${socket.url()}`);
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.goto(serving.url);
  return { page, problems };
}

// The terminal's rows as the page shows them, 1 to 25.
async function screenRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')]
    .map((row) => row.textContent.replace(/\u00a0/g, ' ')));
}

async function waitFor(what, check) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > deadline) assert.fail(`waited ${WAIT_MS} ms for ${what}`);
    await sleep(50);
  }
}

async function waitForText(page, row, text) {
  let rows = [];
  await waitFor(`"${text}" on row ${row}`, async () => {
    rows = await screenRows(page);
    return rows[row - 1]?.trim().startsWith(text);
  }).catch((error) => { throw new Error(`${error.message}; the screen:\n${rows.join('\n')}`); });
}

async function waitForEnd(page) {
  await waitFor('the page to tell that the connection has ended',
    async () => (await page.textContent('#status')) === 'The connection has ended.');
}

// Types keys: these by their names, anything else as text.
const namedKeys = new Set(['Enter', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'ArrowLeft', 'Control+c']);
async function typeKeys(page, keys) {
  for (const key of keys) {
    if (namedKeys.has(key)) await page.keyboard.press(key);
    else await page.keyboard.type(key);
  }
}

const cp437 = (text) => Buffer.from(text, 'latin1');

// The eight questions, the keys typed for each, and the answer the record
// must hold, in code page 437.
const questions = [
  { prompt: 'HANDLE:', row: 5, keys: ['Zero Cool'], answer: cp437('Zero Cool') },
  { prompt: 'NAME:', row: 5, keys: ['Dade Murphx', 'Backspace', 'y'], answer: cp437('Dade Murphy') },
  { prompt: 'AGE:', row: 5, keys: ['8', 'Home', 'Insert', '1'], answer: cp437('18') },
  { prompt: 'PHONE:', row: 5, keys: ['555-0X99', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft', '1'], answer: cp437('555-0199') },
  { prompt: 'ADDRESS:', row: 5, keys: ['xx1 Main St', 'Home', 'Delete', 'Delete'], answer: cp437('1 Main St') },
  { prompt: 'ADD2:', row: 6, keys: ['Apt', 'Home', 'End', ' 2'], answer: cp437('Apt 2') },
  { prompt: 'GROUPS:', row: 5, keys: ['café ½'], answer: Buffer.from([...cp437('caf'), 0x82, 0x20, 0xAB]) },
  { prompt: 'POSiTiON:', row: 6, keys: ['CODER'], answer: cp437('CODER') },
];

// The record for those answers, as APP.TXT keeps it.
function expectedRecord() {
  const [handle, name, age, phone, address, address2, groups, role] = questions.map((q) => q.answer);
  const line = (label, answer = Buffer.alloc(0)) => Buffer.concat([cp437(label), answer, cp437('\r\n')]);
  return Buffer.concat([
    line('Give this app to [VEXOR] at vorn!'), line('Name:    ', name), line('Age:     ', age),
    line('Handle:  ', handle), line('Group:   ', groups), line('Address: ', address),
    line('Add Ln2: ', address2), line('Phone:   ', phone), line('Role:    ', role),
    line('-=\xF0NEXT APP\xF0=-'),
  ]);
}

describe('the page in Chromium', { skip: skip === null ? false : `no browser tests here: ${skip}` }, () => {
  let serving;
  beforeEach(async () => { serving = await startServing(); });
  afterEach(async () => { await serving?.stop(); });

  it('takes a whole application typed in the page, editing keys and é ½ included, into APP.TXT', async () => {
    const { page, problems } = await openPage(serving);
    for (const q of questions) {
      await waitForText(page, q.row, q.prompt);
      await typeKeys(page, [...q.keys, 'Enter']);
    }
    await waitForText(page, 13, 'Press any key to exit this dump!');
    await page.keyboard.press('k');
    await waitForEnd(page);
    assert.deepEqual(serving.record(), expectedRecord());
    assert.ok(await page.isVisible('#again'), 'the page offers to start again');
    await page.click('#again');
    await waitForText(page, 5, 'HANDLE:');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('ends the run on Ctrl-C with no record', async () => {
    const { page, problems } = await openPage(serving);
    await waitForText(page, 5, 'HANDLE:');
    await typeKeys(page, ['Zero Cool', 'Enter']);
    await waitForText(page, 5, 'NAME:');
    await typeKeys(page, ['Dade', 'Control+c']);
    await waitForText(page, 6, 'Press any key to return to system');
    assert.match((await screenRows(page))[4], /^NAME:\s+Dade\*Break\*/);
    // The key wait first pauses and drops what came before: a key until it ends.
    await waitFor('the run to end on a key', async () => {
      await page.keyboard.press('k');
      return (await page.textContent('#status')) === 'The connection has ended.';
    });
    assert.deepEqual(serving.record(), Buffer.alloc(0), 'no record in APP.TXT');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('ends the sbl run within a second or two of the page closing mid-question', async () => {
    const { page } = await openPage(serving);
    await waitForText(page, 5, 'HANDLE:');
    await typeKeys(page, ['Zero Cool', 'Enter']);
    await waitForText(page, 5, 'NAME:');
    await typeKeys(page, ['Dade']);
    const runs = serving.runs();
    assert.equal(runs.length, 1, `one sbl run for the page: ${runs}`);
    const closed = Date.now();
    await page.close();
    await waitFor('the sbl run to end', async () => serving.runs().length === 0);
    const took = Date.now() - closed;
    assert.ok(took < 2000, `the run ended ${took} ms after the page closed`);
    assert.deepEqual(serving.record(), Buffer.alloc(0), 'no record in APP.TXT');
  });

  it('shows the banner in its colours: the VGA shades on black in a screenshot', async () => {
    const { page, problems } = await openPage(serving);
    await waitForText(page, 5, 'HANDLE:');
    if (existsSync(join(webPath, 'vga.otf')))
      assert.ok(await page.evaluate(() => [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'PC VGA' && f.status === 'loaded')),
        'the VGA font is loaded');
    // The colour each banner row settled in, as the page was told it.
    const colours = await page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].slice(0, 4)
      .map((row) => [...row.querySelectorAll('span')].filter((s) => s.textContent.trim() !== '')
        .map((s) => getComputedStyle(s).color)));
    const hex = (rgb) => '#' + rgb.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0')).join('');
    const rowColours = colours.map((spans) => [...new Set(spans.map(hex))]);
    for (const [i, shades] of rowColours.entries()) {
      assert.equal(shades.length, 1, `banner row ${i + 1} is in one colour: ${shades}`);
      assert.ok(vgaShades.includes(shades[0].slice(1)), `banner row ${i + 1} is ${shades[0]}, a VGA shade`);
    }
    const terminal = page.locator('.xterm-screen');
    const box = await terminal.boundingBox();
    const png = await terminal.screenshot();
    const { width, height, pixels } = await decodePng(page, png);
    const rowHeight = height / 25;
    // In each banner row's band, pixels of its shade; below the prompt,
    // nothing but black (a pixel's margin left for the terminal's edge).
    for (const [i, [shade]] of rowColours.entries()) {
      const target = [1, 3, 5].map((k) => parseInt(shade.slice(k, k + 2), 16));
      let exact = 0;
      for (let y = Math.floor(i * rowHeight); y < Math.floor((i + 1) * rowHeight); ++y)
        for (let x = 0; x < width; ++x) {
          const p = (y * width + x) * 4;
          if (target.every((c, k) => Math.abs(pixels[p + k] - c) <= 8)) ++exact;
        }
      assert.ok(exact >= 30, `banner row ${i + 1}: ${exact} pixels in ${shade}`);
    }
    for (let y = Math.ceil(7 * rowHeight); y < height - 2; ++y)
      for (let x = 2; x < width - 2; ++x) {
        const p = (y * width + x) * 4;
        assert.ok(pixels[p] + pixels[p + 1] + pixels[p + 2] === 0, `black at ${x},${y} of ${box.width}x${box.height}: ${pixels.slice(p, p + 4)}`);
      }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// A PNG's RGBA pixels, decoded by the browser itself.
async function decodePng(page, png) {
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, image.width, image.height).data;
    return { width: image.width, height: image.height, pixels: [...data] };
  }, png.toString('base64'));
}
