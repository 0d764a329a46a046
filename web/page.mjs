// The page: an 80 x 25 terminal whose keyboard and screen are a telnet
// connection, carried by a WebSocket to the host and port the page came
// from (websockify, in front of the telnet listener; wss: when the page
// came over https:). The screen takes the most of the window it can
// (web/fit.mjs), a row of keys under it stands in for those a phone's
// keyboard lacks (web/keys.mjs), and a control before it turns on the
// screen reader mode, in which the rows' text reaches the accessibility
// tree.
import { Terminal } from './xterm.mjs';
import { COLUMNS, ROWS, encodeKeys, newTelnet, receive } from './telnet.mjs';
import { theme } from './palette.mjs';
import { startCursor } from './cursor.mjs';
import { fitFontSize } from './fit.mjs';
import { KEY_ROW, keySequence, leavesTerminal } from './keys.mjs';

const status = document.getElementById('status');
const again = document.getElementById('again');
const reader = document.getElementById('reader');
const keys = document.getElementById('keys');
const screen = document.getElementById('screen');
const terminalElement = document.getElementById('terminal');
const encoder = new TextEncoder();
const READER_SETTING = 'sbl-screen-reader';

// The cells are measured in the font the terminal opens with, so the VGA
// font (where the page has it) is loaded first.
const START_SIZE = 16;
const vga = (await document.fonts.load(`${START_SIZE}px "PC VGA"`)).length > 0;
const terminal = new Terminal({
  cols: COLUMNS,
  rows: ROWS,
  scrollback: 0,
  fontFamily: '"PC VGA", "DejaVu Sans Mono", "Liberation Mono", monospace',
  fontSize: START_SIZE,
  lineHeight: 1,
  letterSpacing: 0,
  cursorStyle: 'underline',
  cursorBlink: false,  // web/cursor.mjs blinks it
  theme,
});
terminal.open(terminalElement);
startCursor(terminal, terminalElement);

// The screen at the largest font size that fits beside the rest of the
// page, measured again after each change in case the font rounds its cells
// up (a pixel less until it fits).
function fit() {
  const box = () => terminalElement.querySelector('.xterm-screen').getBoundingClientRect();
  const dpr = devicePixelRatio || 1;
  for (let attempt = 0; attempt < 4; ++attempt) {
    const now = box();
    const rest = document.body.getBoundingClientRect().height - now.height;
    const room = { width: screen.clientWidth, height: document.documentElement.clientHeight - rest };
    let size = fitFontSize(room, now, terminal.options.fontSize, dpr, vga);
    if (attempt > 0 && size >= terminal.options.fontSize) size = terminal.options.fontSize - 1;
    if (size !== terminal.options.fontSize && size > 0) terminal.options.fontSize = size;
    terminalElement.style.setProperty('--cursor-line', `${Math.max(1, Math.round(size * dpr / 8)) / dpr}px`);
    const after = box();
    if (after.width <= room.width + 0.5 && after.height <= room.height + 0.5) return;
  }
}
fit();
let fitting = 0;
addEventListener('resize', () => {
  cancelAnimationFrame(fitting);
  fitting = requestAnimationFrame(fit);
});

// A tap anywhere on the screen gives the terminal the focus, and so brings
// up a phone's keyboard.
screen.addEventListener('click', () => terminal.focus());

// Shift+Tab leaves the terminal (Tab is the line editor's) for the control
// before it.
terminal.attachCustomKeyEventHandler((event) => {
  if (!leavesTerminal(event)) return true;
  event.preventDefault();
  reader.focus();
  return false;
});

// The row of keys sends through the terminal, as its own keys do. A press
// leaves the focus where it was, so that a phone's keyboard stays up.
for (const key of KEY_ROW) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = key.label;
  if (key.name !== key.label) button.setAttribute('aria-label', key.name);
  button.addEventListener('pointerdown', (event) => event.preventDefault());
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', () => terminal.input(keySequence(key, terminal.modes.applicationCursorKeysMode), true));
  keys.append(button);
}

// Screen reader mode: xterm.js keeps the rows' text in the accessibility
// tree and reads out what the program writes (the question) and what is
// typed. Kept for the next visit.
function setReader(on) {
  terminal.options.screenReaderMode = on;
  reader.setAttribute('aria-pressed', String(on));
  try { localStorage.setItem(READER_SETTING, on ? 'on' : 'off'); } catch { /* storage refused: this visit only */ }
}
reader.addEventListener('click', () => setReader(reader.getAttribute('aria-pressed') !== 'true'));
{
  let saved = null;
  try { saved = localStorage.getItem(READER_SETTING); } catch { /* none */ }
  setReader(saved === 'on' || new URLSearchParams(location.search).has('reader'));
}

let socket = null;
let telnet = null;

function send(bytes) {
  if (socket !== null && socket.readyState === WebSocket.OPEN && bytes.length > 0) socket.send(bytes);
}

terminal.onData((text) => send(encodeKeys(encoder.encode(text))));
terminal.onBinary((text) => send(encodeKeys(Uint8Array.from(text, (c) => c.charCodeAt(0) & 255))));

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  let opened = false;
  telnet = newTelnet();
  terminal.reset();
  terminal.options.disableStdin = false;
  again.hidden = true;
  status.textContent = 'Connecting…';
  socket = new WebSocket(`${scheme}//${location.host}/`, ['binary']);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => {
    opened = true;
    status.textContent = 'Connected. Type your answers; Enter ends each one.';
    terminal.focus();
  };
  socket.onmessage = (event) => {
    const { data, replies } = receive(telnet, new Uint8Array(event.data));
    if (data.length > 0) terminal.write(data);
    send(replies);
  };
  socket.onclose = () => {
    socket = null;
    terminal.options.disableStdin = true;
    status.textContent = opened
      ? 'The connection has ended.'
      : 'The application could not be reached.';
    again.hidden = false;
    again.focus();
  };
}

again.addEventListener('click', connect);
connect();
