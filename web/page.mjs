// The page: an 80 x 25 terminal whose keyboard and screen are a telnet
// connection, carried by a WebSocket to the host and port the page came
// from (websockify, in front of the telnet listener).
import { Terminal } from './xterm.mjs';
import { COLUMNS, ROWS, encodeKeys, newTelnet, receive } from './telnet.mjs';
import { theme } from './palette.mjs';

const status = document.getElementById('status');
const again = document.getElementById('again');
const encoder = new TextEncoder();

const terminal = new Terminal({
  cols: COLUMNS,
  rows: ROWS,
  scrollback: 0,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace',
  fontSize: 18,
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
