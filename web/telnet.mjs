// The page's telnet client (RFC 854): it answers the server's negotiation as
// a terminal would, takes the commands out of what the server sends, and
// turns the terminal's keys into bytes for the server. Pure: it reads and
// writes no connection. The page feeds it what came and sends what it gives.

export const IAC = 255;
export const DONT = 254;
export const DO = 253;
export const WONT = 252;
export const WILL = 251;
export const SB = 250;
export const SE = 240;

export const BINARY = 0;
export const ECHO = 1;
export const SUPPRESS_GO_AHEAD = 3;
export const TERMINAL_TYPE = 24;
export const WINDOW_SIZE = 31;

const TYPE_IS = 0;
const TYPE_SEND = 1;
const CR = 13;
const LF = 10;
const NUL = 0;

// The terminal the page shows: 80 x 25 cells, UTF-8 and 24-bit colour, so
// that the server sends the glyphs as Unicode and the exact VGA shades.
export const COLUMNS = 80;
export const ROWS = 25;
export const TERMINAL_NAME = 'xterm-direct';

// The options the server may perform (it echoes, sends no go-ahead, sends
// 8-bit bytes) and those the page performs itself.
const THEY_MAY = new Set([BINARY, ECHO, SUPPRESS_GO_AHEAD]);
const WE_TAKE = new Set([BINARY, SUPPRESS_GO_AHEAD, TERMINAL_TYPE, WINDOW_SIZE]);

const SUB_LIMIT = 64;  // longer than any subnegotiation the page reads

// A fresh connection's state.
export function newTelnet() {
  return {
    phase: 'data',   // data, command, option, sub, subCommand
    verb: 0,         // WILL, WONT, DO or DONT waiting for its option
    sub: [],         // the subnegotiation being read, IAC IAC undone
    afterCr: false,  // a NUL right after a CR belongs to it
    theirs: new Set(),  // the options on at the server's side
    ours: new Set(),    // the options on at the page's side
  };
}

function command(out, verb, option) {
  out.push(IAC, verb, option);
}

// A subnegotiation of the page's own, every IAC in it doubled.
function subnegotiation(out, option, body) {
  out.push(IAC, SB, option);
  for (const b of body) {
    out.push(b);
    if (b === IAC) out.push(IAC);
  }
  out.push(IAC, SE);
}

function windowSize(out) {
  subnegotiation(out, WINDOW_SIZE, [COLUMNS >> 8, COLUMNS & 255, ROWS >> 8, ROWS & 255]);
}

// One WILL, WONT, DO or DONT, answered only when it changes the option's
// state, so that the two sides can never keep each other answering.
function negotiate(t, verb, option, replies) {
  const theirSide = verb === WILL || verb === WONT;
  const on = verb === WILL || verb === DO;
  const state = theirSide ? t.theirs : t.ours;
  if (!on) {
    if (state.delete(option)) command(replies, theirSide ? DONT : WONT, option);
    return;
  }
  if (state.has(option)) return;
  if (!(theirSide ? THEY_MAY : WE_TAKE).has(option)) {
    command(replies, theirSide ? DONT : WONT, option);
    return;
  }
  state.add(option);
  command(replies, theirSide ? DO : WILL, option);
  // The size is told as soon as the server may hear it.
  if (!theirSide && option === WINDOW_SIZE) windowSize(replies);
}

function endSubnegotiation(t, replies) {
  const [option, code] = t.sub;
  if (option === TERMINAL_TYPE && code === TYPE_SEND && t.ours.has(TERMINAL_TYPE) && t.sub.length === 2)
    subnegotiation(replies, TERMINAL_TYPE, [TYPE_IS, ...new TextEncoder().encode(TERMINAL_NAME)]);
}

function addData(t, b, data) {
  // Outside BINARY the server sends a bare CR as CR NUL.
  const partOfCr = t.afterCr && b === NUL && !t.theirs.has(BINARY);
  t.afterCr = b === CR;
  if (!partOfCr) data.push(b);
}

// A command byte after IAC, outside a subnegotiation.
function takeCommand(t, b, data) {
  t.phase = 'data';
  if (b === IAC) {
    addData(t, b, data);
  } else if (b >= WILL) {
    t.verb = b;
    t.phase = 'option';
  } else if (b === SB) {
    t.sub = [];
    t.phase = 'sub';
  }
  // Every other command (NOP, GA, DM, a stray SE...) means nothing here.
}

// Takes bytes from the server, split anywhere. Returns the bytes for the
// terminal and the replies for the server.
export function receive(t, bytes) {
  const data = [];
  const replies = [];
  for (const b of bytes) {
    switch (t.phase) {
      case 'data':
        if (b === IAC) t.phase = 'command';
        else addData(t, b, data);
        break;
      case 'command':
        takeCommand(t, b, data);
        break;
      case 'option':
        negotiate(t, t.verb, b, replies);
        t.phase = 'data';
        break;
      case 'sub':
        if (b === IAC) t.phase = 'subCommand';
        else if (t.sub.length < SUB_LIMIT) t.sub.push(b);
        break;
      case 'subCommand':
        if (b === IAC) {
          if (t.sub.length < SUB_LIMIT) t.sub.push(b);
          t.phase = 'sub';
        } else if (b === SE) {
          endSubnegotiation(t, replies);
          t.phase = 'data';
        } else {
          // A subnegotiation cut short by another command: drop it, take the command.
          takeCommand(t, b, data);
        }
        break;
    }
  }
  return { data: Uint8Array.from(data), replies: Uint8Array.from(replies) };
}

// The bytes the server gets for what the terminal sends: every IAC doubled,
// and Enter (a CR) as CR NUL, as a telnet client sends it.
export function encodeKeys(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; ++i) {
    const b = bytes[i];
    out.push(b);
    if (b === IAC) out.push(IAC);
    else if (b === CR && bytes[i + 1] !== LF) out.push(NUL);
  }
  return Uint8Array.from(out);
}
