// The web page's figures, in measure.py's format: a key's echo painted in
// Debian's Chromium, beside the same WebSocket path driven by a script;
// the page's weight and the time from its load to the first question.
// Served as the page's tests serve it (web/test/serving.mjs: build/sbl
// behind socat and websockify on loopback ports of its own).
//   SBL=build/sbl SBL_WEB=build/web SBL_NPM=build/web-npm node bench/web_bench.mjs
// BENCH_WEB_KEYS (default 500) keys are typed, each at a random time in a
// frame so that the frame's phase is sampled evenly.
import net from 'node:net';
import { gzipSync } from 'node:zlib';
import { randomBytes } from 'node:crypto';
import { missingForBrowserTests, sleep, startServing } from '../web/test/serving.mjs';
import { encodeKeys, newTelnet, receive } from '../web/telnet.mjs';

const KEYS = Number(process.env.BENCH_WEB_KEYS ?? 500);
const LOADS = 5;
const FRAME_MS = 1000 / 60;

function figure(name, value, goal, met) {
  const verdict = met === null ? 'n/a' : met ? 'met' : 'MISSED';
  console.log(`${name.padEnd(52)} ${value.padEnd(30)} goal ${goal.padEnd(16)} ${verdict}`);
}
const note = (text) => console.log(`    ${text}`);
const ms = (v) => v.toFixed(1);
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

// In the page: each key's time, each WebSocket send and message, and each
// change to the terminal's rows with the time its frame was painted (a
// message posted from the change runs right after the frame's paint).
function instrument() {
  const log = window.benchLog = { keys: [], sends: [], messages: [], paints: [] };
  addEventListener('keydown', (event) => log.keys.push(event.timeStamp), true);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    log.sends.push(performance.now());
    return send.call(this, data);
  };
  const open = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    set(handler) { open.set.call(this, (event) => { log.messages.push(performance.now()); handler(event); }); },
    get() { return open.get.call(this); },
  });
  const channel = new MessageChannel();
  let changed = null;
  channel.port1.onmessage = () => {
    const rows = [...document.querySelectorAll('.xterm-rows > div')].map((div) => div.textContent);
    log.paints.push({ changed, painted: performance.now(), row: rows[4] ?? '', drawn: rows.some((text) => text.trim() !== '') });
    changed = null;
  };
  addEventListener('DOMContentLoaded', () => new MutationObserver(() => {
    if (changed !== null) return;
    changed = performance.now();
    channel.port2.postMessage(0);
  }).observe(document.getElementById('terminal'), { subtree: true, childList: true, characterData: true }));
}

async function rowText(page, row) {
  return page.evaluate((n) => document.querySelectorAll('.xterm-rows > div')[n - 1]?.textContent ?? '', row);
}
async function waitForPrompt(page) {
  for (let i = 0; i < 300 && !(await rowText(page, 5)).startsWith('HANDLE:'); ++i) await sleep(20);
}

// Page weight and the time from navigation to the first question painted,
// each load in a fresh context (nothing cached).
async function loading(serving) {
  const times = [];
  const firsts = [];
  let files = 0;
  let bytes = 0;
  let gzipped = 0;
  for (let i = 0; i < LOADS; ++i) {
    const page = await serving.browser.newPage({ viewport: { width: 1280, height: 720 } });
    const bodies = [];
    page.on('response', (response) => bodies.push(response.body().catch(() => Buffer.alloc(0))));
    await page.addInitScript(instrument);
    await page.goto(serving.url);
    await waitForPrompt(page);
    await sleep(300);
    const paints = await page.evaluate(() => window.benchLog.paints);
    times.push(paints.find((p) => p.row.startsWith('HANDLE:')).painted);
    firsts.push(paints.find((p) => p.drawn).painted);
    const loaded = await Promise.all(bodies);
    files = loaded.length;
    bytes = loaded.reduce((sum, b) => sum + b.length, 0);
    gzipped = loaded.reduce((sum, b) => sum + gzipSync(b).length, 0);
    await page.close();
  }
  figure('web page: weight, files loaded (gzip)', `${files} files, ${(bytes / 1024).toFixed(0)} KiB (${(gzipped / 1024).toFixed(0)} KiB)`, '—', null);
  const first = percentile(firsts, 50);
  figure(`web page: load to the first screen painted (median of ${LOADS})`, `${ms(first)} ms`, '< 500 ms', first < 500);
  figure('web page: load to the first question painted (median)', `${ms(percentile(times, 50))} ms`, '—', null);
  note('the first question comes after the banner, at the program\'s own pace');
}

// Keys typed in the page: from each key to the glyph's frame painted, and
// the steps between.
async function keysInPage(serving) {
  const page = await serving.browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.addInitScript(instrument);
  await page.goto(serving.url);
  await waitForPrompt(page);
  await sleep(1000);
  const steps = { keyToGlyph: [], echoToGlyph: [], keyToEcho: [], keyToSend: [] };
  let typed = 0;
  for (let i = 0; steps.keyToGlyph.length < KEYS && i < KEYS * 2; ++i) {
    // The line holds 255 characters: Esc empties it now and then.
    if (typed === 60) {
      await page.keyboard.press('Escape');
      await sleep(300);
      typed = 0;
    }
    await page.evaluate(() => { for (const list of Object.values(window.benchLog)) list.length = 0; });
    await page.keyboard.press('x');
    ++typed;
    await sleep(2 * FRAME_MS + Math.random() * FRAME_MS);
    const log = await page.evaluate(() => window.benchLog);
    const key = log.keys[0];
    const sent = log.sends[0];
    const echo = log.messages.find((t) => t >= sent);
    const glyph = log.paints.find((p) => p.changed >= echo && (p.row.match(/x/g) ?? []).length === typed);
    if ([key, sent, echo, glyph].includes(undefined)) continue;
    steps.keyToGlyph.push(glyph.painted - key);
    steps.echoToGlyph.push(glyph.painted - echo);
    steps.keyToEcho.push(echo - sent);
    steps.keyToSend.push(sent - key);
  }
  await page.close();
  return steps;
}

// The same keys over a WebSocket of a script's own, to the same websockify
// and sbl: from each key sent to its echo's first bytes.
async function keysByScript(serving) {
  const [host, port] = serving.origin.split(':');
  const socket = net.connect(Number(port), host);
  socket.setNoDelay(true);
  await new Promise((done) => socket.once('connect', done));
  const key = randomBytes(16).toString('base64');
  socket.write(`GET / HTTP/1.1\r\nHost: ${serving.origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n`);
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  const telnet = newTelnet();
  let screen = '';
  let arrived = null;
  const frame = (payload) => {
    const mask = randomBytes(4);
    const header = Buffer.from([0x82, 0x80 | payload.length]);  // a key: under 126 bytes
    const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
    socket.write(Buffer.concat([header, mask, body]));
  };
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (!upgraded) {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      upgraded = true;
      buffer = buffer.subarray(end + 4);
    }
    while (buffer.length >= 2) {
      let length = buffer[1] & 0x7f;
      let start = 2;
      if (length === 126) { length = buffer.readUInt16BE(2); start = 4; }
      if (length === 127) { length = Number(buffer.readBigUInt64BE(2)); start = 10; }
      if (buffer.length < start + length) return;
      const payload = buffer.subarray(start, start + length);
      buffer = buffer.subarray(start + length);
      if (arrived === null) arrived = performance.now();
      const { data, replies } = receive(telnet, payload);
      screen += Buffer.from(data).toString('latin1');
      if (replies.length > 0) frame([...replies]);
    }
  });
  for (let i = 0; i < 300 && !screen.includes('HANDLE:'); ++i) await sleep(20);
  await sleep(500);
  const times = [];
  for (let i = 0; times.length < KEYS && i < KEYS * 2; ++i) {
    if (i % 60 === 59) {
      frame([...encodeKeys(Uint8Array.of(0x1b))]);
      await sleep(300);
      continue;
    }
    arrived = null;
    const sent = performance.now();
    frame([...encodeKeys(Uint8Array.of(0x78))]);
    for (let wait = 0; arrived === null && wait < 200; ++wait) await sleep(1);
    if (arrived !== null) times.push(arrived - sent);
    await sleep(5 + Math.random() * 10);
  }
  socket.destroy();
  return times;
}

const missing = missingForBrowserTests();
if (missing !== null) {
  console.log(`web page figures skipped: ${missing}`);
  process.exit(0);
}
const serving = await startServing();
try {
  await loading(serving);
  const page = await keysInPage(serving);
  const script = await keysByScript(serving);
  const median = percentile(page.keyToGlyph, 50);
  figure('web page: key to glyph painted (median, 99th)', `${ms(median)} / ${ms(percentile(page.keyToGlyph, 99))} ms`,
    '≤ 18.7 ms', median <= FRAME_MS + 2);
  const echo = percentile(page.echoToGlyph, 50);
  figure('web page: echo to glyph painted (median, 99th)', `${ms(echo)} / ${ms(percentile(page.echoToGlyph, 99))} ms`,
    '≤ 16.7 ms', echo <= FRAME_MS);
  figure('web page: key to echo, in Chromium / a script (median)',
    `${ms(percentile(page.keyToEcho, 50))} / ${percentile(script, 50).toFixed(2)} ms`, '—', null);
  note(`${page.keyToGlyph.length} keys in Chromium, ${script.length} by the script; key to send ${ms(percentile(page.keyToSend, 50))} ms (median)`);
} finally {
  await serving.stop();
}
