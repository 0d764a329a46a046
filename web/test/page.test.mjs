// The page in Debian's Chromium against build/sbl behind socat and
// websockify, all on loopback ports of the tests' own: the whole application
// typed in the page, its record in APP.TXT byte for byte, the editing keys
// and non-ASCII characters, Ctrl-C, a page closed mid-question, and the
// banner's colours in a screenshot; the screen's size in windows from a
// phone's to a 4K monitor's, the row of keys for touch screens, the screen
// reader mode, the key that leaves the terminal; and the whole application
// over TLS (nginx with contrib/nginx/sbl-web.conf, websockify's own).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { isCrisp } from '../fit.mjs';
import { KEY_ROW, keySequence } from '../keys.mjs';
import { encodeKeys } from '../telnet.mjs';
import { missingForBrowserTests, missingForTlsTests, sleep, startServing, webPath } from './serving.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const skip = missingForBrowserTests();

// The VGA shades of the 16 PC colours, as the tests and tools read them.
const vgaShades = readFileSync(join(here, '..', '..', 'tools', 'pc_palette.tsv'), 'utf8')
  .split('\n').filter((line) => /^\d+\t/.test(line)).map((line) => line.split('\t')[2].toLowerCase());

const WAIT_MS = 15000;

// A page of the application, with everything it did that a page must not:
// requests to another host, console errors, uncaught exceptions.
async function openPage(serving, options = { viewport: { width: 1000, height: 650 } }) {
  const page = await serving.browser.newPage(options);
  // Every byte the page sends, as sent.
  await page.addInitScript(() => {
    window.sentBytes = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      window.sentBytes.push(...new Uint8Array(data));
      return send.call(this, data);
    };
  });
  const problems = [];
  const sockets = [];
  const sameHost = (url) => new URL(url).host === serving.origin;
  page.on('request', (request) => {
    if (!sameHost(request.url())) problems.push(`request to ${request.url()}`);
  });
  page.on('websocket', (socket) => {
    sockets.push(socket.url());
    if (!sameHost(socket.url())) problems.push(`WebSocket to ${socket.url()}`);
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.goto(serving.url);
  return { page, problems, sockets };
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

// The eight questions answered, the closing screen's key pressed, and the
// end of the connection awaited.
async function typeApplication(page) {
  for (const q of questions) {
    await waitForText(page, q.row, q.prompt);
    await typeKeys(page, [...q.keys, 'Enter']);
  }
  await waitForText(page, 13, 'Press any key to exit this dump!');
  await page.keyboard.press('k');
  await waitForEnd(page);
}

describe('the page in Chromium', { skip: skip === null ? false : `no browser tests here: ${skip}` }, () => {
  let serving;
  beforeEach(async () => { serving = await startServing(); });
  afterEach(async () => { await serving?.stop(); });

  it('takes a whole application typed in the page, editing keys and é ½ included, into APP.TXT', async () => {
    const { page, problems } = await openPage(serving);
    await typeApplication(page);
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

const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const vga = existsSync(join(webPath, 'vga.otf'));
const shots = process.env.SBL_WEB_SHOTS ?? join(webPath, '..', 'web-shots');

// Where the page's parts are, in CSS pixels.
async function layout(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    };
    const root = document.documentElement;
    return {
      window: { width: root.clientWidth, height: root.clientHeight },
      scroll: { width: root.scrollWidth, height: root.scrollHeight },
      body: document.body.getBoundingClientRect().height,
      screen: box('#terminal .xterm-screen'), status: box('#status'), again: box('#again'), reader: box('#reader'),
      keys: getComputedStyle(document.querySelector('#keys')).display === 'none' ? null : box('#keys'),
      fontSize: parseFloat(getComputedStyle(document.querySelector('.xterm-rows')).fontSize),
    };
  });
}

describe('the page in any window', { skip: skip === null ? false : `no browser tests here: ${skip}` }, () => {
  let serving;
  beforeEach(async () => { serving = await startServing(); });
  afterEach(async () => { await serving?.stop(); });

  // Each window, and the font size the screen must come out at: 5 times the
  // VGA font's 16 pixels on a 4K monitor, whole display pixels elsewhere.
  const windows = [
    { name: 'a phone, 390 x 844', options: PHONE, keys: true },
    { name: 'a laptop, 1280 x 720', options: { viewport: { width: 1280, height: 720 } }, keys: false },
    { name: 'a monitor, 1920 x 1080', options: { viewport: { width: 1920, height: 1080 } }, keys: false },
    { name: 'a 4K monitor, 3840 x 2160', options: { viewport: { width: 3840, height: 2160 } }, keys: false, fontSize: 80 },
  ];
  for (const w of windows) {
    it(`fills ${w.name} with the 80 x 25 screen, in its shape, the controls under it`, async () => {
      const { page, problems } = await openPage(serving, w.options);
      await waitForText(page, 5, 'HANDLE:');
      const { width, height } = w.options.viewport;
      const dpr = w.options.deviceScaleFactor ?? 1;
      const g = await layout(page);
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `${width}x${height}.png`) });
      assert.deepEqual(g.window, { width, height }, 'laid out at the window\'s own width (the viewport tag)');
      assert.ok(g.scroll.width <= width && g.scroll.height <= height, `no scrolling: ${JSON.stringify(g.scroll)}`);
      const s = g.screen;
      assert.ok(s.left >= 0 && s.top >= 0 && s.right <= width && s.bottom <= height, `the screen is inside the window: ${JSON.stringify(s)}`);
      assert.ok(Math.abs((s.left + s.right) / 2 - width / 2) <= 1, `centred: ${s.left} to ${s.right}`);
      // The most it can: the largest whole font size at which 80 x 25 cells
      // of half its width and its height fit beside the rest of the page, or
      // a crisp size (each VGA pixel whole display pixels) within a tenth of it.
      const rest = g.body - s.height;
      if (vga) {
        assert.ok(Math.abs(s.width / s.height - 640 / 400) < 0.005, `80 x 25 cells of 8 x 16: ${s.width} x ${s.height}`);
        const largest = Math.floor(Math.min((width - 16) / 40, (height - rest) / 25));
        assert.ok(g.fontSize === largest || (isCrisp(g.fontSize, dpr) && g.fontSize >= 0.9 * largest && g.fontSize < largest),
          `a font of ${g.fontSize} px (${s.width} x ${s.height}) in ${width} x ${height} beside ${rest} px of controls: the largest is ${largest}`);
      }
      assert.ok(g.status.top >= s.bottom && g.again.top >= s.bottom, 'the status line and the button under the screen');
      assert.ok(g.reader.bottom <= s.top, 'the screen reader control above it');
      assert.equal(g.keys !== null, w.keys, `the row of keys ${w.keys ? 'shown' : 'hidden'}`);
      if (g.keys !== null) {
        assert.ok(g.keys.top >= s.bottom && g.keys.right <= width && g.keys.bottom <= height, 'the keys under the screen, in the window');
        const buttons = await page.locator('#keys button').evaluateAll((all) => all.map((b) => b.getBoundingClientRect()));
        for (const b of buttons) assert.ok(b.width >= 44 && b.height >= 44, `each key a thumb's size: ${b.width} x ${b.height}`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('takes the most of the window again when it changes size', async () => {
    const { page } = await openPage(serving, { viewport: { width: 1280, height: 720 } });
    await waitForText(page, 5, 'HANDLE:');
    const before = (await layout(page)).screen;
    await page.setViewportSize({ width: 700, height: 500 });
    await waitFor('the screen to shrink', async () => (await layout(page)).screen.width < before.width);
    const after = await layout(page);
    assert.ok(after.screen.right <= 700 && after.screen.bottom <= 500, `inside 700 x 500: ${JSON.stringify(after.screen)}`);
    await page.close();
  });
});

// What each key sends, as the page sends it (IAC doubled, CR NUL).
const sent = (key) => [...encodeKeys(new TextEncoder().encode(key))];
async function takeSent(page) {
  return page.evaluate(() => window.sentBytes.splice(0));
}

describe('the row of keys on a phone', { skip: skip === null ? false : `no browser tests here: ${skip}` }, () => {
  let serving;
  beforeEach(async () => { serving = await startServing(); });
  afterEach(async () => { await serving?.stop(); });

  const tapKey = async (page, label) => {
    await page.locator('#keys button', { hasText: label }).first().tap();
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')),
      `the terminal keeps the focus (and a phone its keyboard) after ${label}`);
  };

  it('sends for each key what the keyboard\'s own key sends, Ctrl-C ending the run', async () => {
    const { page, problems } = await openPage(serving, PHONE);
    await waitForText(page, 5, 'HANDLE:');
    await page.locator('#terminal').tap();
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')),
      'a tap on the screen gives the terminal the focus');
    await takeSent(page);
    for (const key of KEY_ROW) {
      await tapKey(page, key.label);
      await sleep(300);
      const fromRow = await takeSent(page);
      if (key.label === 'Ctrl-C') await waitForText(page, 6, 'Press any key to return to system');
      await page.keyboard.press(key.press);
      await sleep(100);
      const fromKeyboard = await takeSent(page);
      assert.deepEqual(fromRow, fromKeyboard, `${key.label}: the row sends what the keyboard does`);
      assert.ok([sent(keySequence(key, false)), sent(keySequence(key, true))].some((bytes) => bytes.join() === fromRow.join()),
        `${key.label}: ${fromRow}`);
    }
    // The key wait first pauses and drops what came before: a key until it ends.
    await waitFor('the run to end on a key', async () => {
      await page.keyboard.press('k');
      return (await page.textContent('#status')) === 'The connection has ended.';
    });
    assert.deepEqual(serving.record(), Buffer.alloc(0), 'no record after Ctrl-C');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('takes answers edited only with the row into APP.TXT', async () => {
    const { page, problems } = await openPage(serving, PHONE);
    await page.locator('#terminal').tap();
    // Each question's keys: text typed, [label] a key of the row.
    const edited = [
      ['xZero Col', '[Home]', '[Del]', '[End]', '[←]', '[Ins]', 'o'],
      ['Dade', '[Tab]', 'Murphy'],
      ['99', '[Esc]', '18'],
      ['5550199', '[Home]', '[→]', '[→]', '[→]', '[Ins]', '-'],
      ['1 Main St'], ['Apt 2'], ['none'], ['CODER'],
    ];
    for (const [i, q] of questions.entries()) {
      await waitForText(page, q.row, q.prompt);
      for (const key of edited[i]) {
        // A person's pace: an Esc followed at once by a key is Alt and that key.
        if (key.startsWith('[')) await tapKey(page, key.slice(1, -1)).then(() => sleep(300));
        else await page.keyboard.type(key);
      }
      await page.keyboard.press('Enter');
    }
    await waitForText(page, 13, 'Press any key to exit this dump!');
    await page.keyboard.press('k');
    await waitForEnd(page);
    const line = (label, answer) => Buffer.from(`${label}${answer}\r\n`, 'latin1');
    const record = serving.record();
    for (const expected of [line('Handle:  ', 'Zero Cool'), line('Name:    ', 'Dade    Murphy'), line('Age:     ', '18'), line('Phone:   ', '555-0199')])
      assert.ok(record.includes(expected), `the record holds ${JSON.stringify(expected.toString('latin1'))}:\n${record.toString('latin1')}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The accessibility tree's names and values, as Chromium gives them to a
// screen reader.
async function accessibleText(page) {
  const session = await page.context().newCDPSession(page);
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  return nodes.filter((n) => !n.ignored).flatMap((n) => [n.name?.value, n.value?.value]).filter((t) => typeof t === 'string' && t !== '')
    .map((t) => t.replace(/\u00a0/g, ' '));
}

describe('the page for a screen reader and a keyboard', { skip: skip === null ? false : `no browser tests here: ${skip}` }, () => {
  let serving;
  beforeEach(async () => { serving = await startServing(); });
  afterEach(async () => { await serving?.stop(); });

  it('has its language and title, and the screen reader mode first in the tab order', async () => {
    const { page } = await openPage(serving);
    await waitForText(page, 5, 'HANDLE:');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.match(await page.title(), /membership application/i);
    // A click at the page's top left corner starts the tab order there.
    await page.mouse.click(1, 1);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'reader', 'the first Tab reaches the control');
    assert.equal(await page.getAttribute('#reader', 'aria-pressed'), 'false');
    await page.close();
  });

  it('puts the rows, the question and the typed answer in the accessibility tree in screen reader mode', async () => {
    const { page, problems } = await openPage(serving);
    await waitForText(page, 5, 'HANDLE:');
    assert.ok(!(await accessibleText(page)).some((t) => t.includes('HANDLE:')), 'without the mode, no rows in the tree');
    await page.click('#reader');
    assert.equal(await page.getAttribute('#reader', 'aria-pressed'), 'true');
    await page.keyboard.press('Tab');
    await page.keyboard.type('Zero Cool');
    await waitFor('the question and the answer in the tree', async () =>
      (await accessibleText(page)).some((t) => /^HANDLE:\s+Zero Cool\s*$/.test(t)));
    await page.keyboard.press('Enter');
    await waitForText(page, 5, 'NAME:');
    // The next question is read out: the live region holds it.
    await waitFor('the next question read out', async () =>
      (await page.textContent('.xterm-accessibility .live-region')).includes('NAME:'));
    // The mode is kept for the next visit.
    await page.reload();
    await waitForText(page, 5, 'HANDLE:');
    assert.equal(await page.getAttribute('#reader', 'aria-pressed'), 'true');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps Tab for the line editor, and leaves the terminal on Shift+Tab, as the page says', async () => {
    const { page, problems } = await openPage(serving);
    await waitForText(page, 5, 'HANDLE:');
    assert.match(await page.textContent('#help'), /Shift\+Tab leaves the terminal/);
    const inTerminal = () => page.evaluate(() => document.getElementById('terminal').contains(document.activeElement));
    assert.ok(await inTerminal(), 'the terminal has the focus once connected');
    await takeSent(page);
    await page.keyboard.press('Tab');
    assert.ok(await inTerminal(), 'Tab stays in the terminal');
    assert.deepEqual(await takeSent(page), [9], 'and reaches the program');
    await page.keyboard.press('Shift+Tab');
    assert.ok(!(await inTerminal()), 'Shift+Tab leaves it');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'reader');
    assert.deepEqual(await takeSent(page), [], 'sending nothing');
    await page.keyboard.press('Tab');
    assert.ok(await inTerminal(), 'and Tab goes back in');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

const tlsSkip = skip ?? missingForTlsTests();
describe('the page over TLS', { skip: tlsSkip === null ? false : `no TLS tests here: ${tlsSkip}` }, () => {
  // nginx as this process's user, and as root also as nobody; websockify's
  // own TLS.
  const ways = [
    { name: 'through nginx (contrib/nginx/sbl-web.conf)', tls: 'nginx' },
    ...(process.getuid?.() === 0 ? [{ name: 'through nginx run as nobody', tls: 'nginx', nginxUser: 'nobody' }] : []),
    { name: 'with websockify\'s own --cert and --key', tls: 'websockify' },
  ];
  for (const way of ways) {
    it(`takes a whole application over wss: ${way.name}`, async () => {
      const serving = await startServing({ tls: way.tls, nginxUser: way.nginxUser });
      try {
        const { page, problems, sockets } = await openPage(serving);
        assert.ok(page.url().startsWith('https://'));
        await typeApplication(page);
        assert.deepEqual(serving.record(), expectedRecord());
        assert.ok(sockets.length > 0 && sockets.every((url) => url.startsWith('wss://')), `the WebSocket over TLS: ${sockets}`);
        assert.deepEqual(problems, []);
        await page.close();
      } finally {
        await serving.stop();
      }
    });
  }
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
