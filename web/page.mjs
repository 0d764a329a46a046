// The page: an 80 x 25 terminal whose keyboard and screen are a telnet
// connection, carried by a WebSocket to the host and port the page came
// from (websockify, in front of the telnet listener).
import { Terminal } from './xterm.mjs';
import { COLUMNS, ROWS, encodeKeys, newTelnet, receive } from './telnet.mjs';
import { theme } from './palette.mjs';

const status = document.getElementById('status');
const again = document.getElementById('again');
const encoder = new TextEncoder();

// The VGA font where the page has it, at twice its size where the window
// holds that; the cells are measured in the font the terminal opens with, so
// it is loaded first.
const fontSize = innerWidth >= 1320 && innerHeight >= 880 ? 32 : 16;
await document.fonts.load(`${fontSize}px "PC VGA"`);
const terminal = new Terminal({
  cols: COLUMNS,
  rows: ROWS,
  scrollback: 0,
  fontFamily: '"PC VGA", "DejaVu Sans Mono", "Liberation Mono", monospace',
  fontSize,
  lineHeight: 1,
  letterSpacing: 0,
  cursorStyle: 'underline',
  cursorBlink: true,
  theme,
});
terminal.open(document.getElementById('terminal'));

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
