// The page's telnet client as byte streams: what the server sends, split as
// it may come, and what the client gives the terminal and answers; and the
// keys the terminal sends, as the server gets them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  BINARY, DO, DONT, ECHO, IAC, SB, SE, SUPPRESS_GO_AHEAD, TERMINAL_TYPE, WILL, WINDOW_SIZE, WONT,
  encodeKeys, newTelnet, receive,
} from '../telnet.mjs';

const bytes = (...parts) => parts.flatMap((p) => (typeof p === 'string' ? [...Buffer.from(p, 'latin1')] : [p]));
const typeIs = bytes(IAC, SB, TERMINAL_TYPE, 0, 'xterm-direct', IAC, SE);
const nawsIs = bytes(IAC, SB, WINDOW_SIZE, 0, 80, 0, 25, IAC, SE);
// What sbl offers when a caller connects.
const offer = bytes(IAC, WILL, ECHO, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, WILL, BINARY,
  IAC, DO, BINARY, IAC, DO, WINDOW_SIZE, IAC, DO, TERMINAL_TYPE);
const offerAnswer = bytes(IAC, DO, ECHO, IAC, DO, SUPPRESS_GO_AHEAD, IAC, DO, BINARY,
  IAC, WILL, BINARY, IAC, WILL, WINDOW_SIZE, ...nawsIs, IAC, WILL, TERMINAL_TYPE);

// Each case: the server's byte chunks, in order, after any earlier case's
// set-up chunks; the data for the terminal and the replies, all chunks taken.
const streams = [
  { name: 'plain text passes through', chunks: [bytes('HANDLE: \x1b[1;31m')], data: bytes('HANDLE: \x1b[1;31m'), replies: [] },
  { name: 'the server offer is taken as a terminal takes it', chunks: [offer], data: [], replies: offerAnswer },
  { name: 'the terminal type is told when asked',
    chunks: [offer, bytes(IAC, SB, TERMINAL_TYPE, 1, IAC, SE)], data: [], replies: [...offerAnswer, ...typeIs] },
  { name: 'a terminal type asked for before TTYPE is agreed gets nothing',
    chunks: [bytes(IAC, SB, TERMINAL_TYPE, 1, IAC, SE)], data: [], replies: [] },
  { name: 'each option answered once: a repeated offer gets no answer',
    chunks: [offer, offer], data: [], replies: offerAnswer },
  { name: 'other options are refused',
    chunks: [bytes(IAC, WILL, 5, IAC, DO, 32, IAC, DO, ECHO, IAC, WILL, 39)], data: [],
    replies: bytes(IAC, DONT, 5, IAC, WONT, 32, IAC, WONT, ECHO, IAC, DONT, 39) },
  { name: 'an option turned off is acknowledged once, one never on not at all',
    chunks: [bytes(IAC, WILL, ECHO, IAC, WONT, ECHO, IAC, WONT, ECHO, IAC, DONT, WINDOW_SIZE)], data: [],
    replies: bytes(IAC, DO, ECHO, IAC, DONT, ECHO) },
  { name: 'IAC IAC is one 0xFF', chunks: [bytes('a', IAC, IAC, 'b')], data: bytes('a', 255, 'b'), replies: [] },
  { name: 'IAC IAC split between chunks', chunks: [bytes('a', IAC), bytes(IAC, 'b')], data: bytes('a', 255, 'b'), replies: [] },
  { name: 'a command split between chunks',
    chunks: [bytes('x', IAC), bytes(WILL), bytes(ECHO, 'y')], data: bytes('x', 'y'), replies: bytes(IAC, DO, ECHO) },
  { name: 'a subnegotiation split byte by byte',
    chunks: [offer, ...bytes('<', IAC, SB, TERMINAL_TYPE, 1, IAC, SE, '>').map((b) => [b])],
    data: bytes('<>'), replies: [...offerAnswer, ...typeIs] },
  { name: 'other commands and subnegotiations are taken out',
    chunks: [bytes('a', IAC, 241, 'b', IAC, 249, IAC, SB, 42, 1, 2, IAC, IAC, 3, IAC, SE, 'c')], data: bytes('abc'), replies: [] },
  { name: 'a subnegotiation cut short by a command: the command counts',
    chunks: [bytes(IAC, SB, TERMINAL_TYPE, 1, IAC, WILL, ECHO, 'z')], data: bytes('z'), replies: bytes(IAC, DO, ECHO) },
  { name: 'an overlong subnegotiation is dropped',
    chunks: [bytes(IAC, SB, 42, ...new Array(300).fill(65), IAC, SE, 'k')], data: bytes('k'), replies: [] },
  { name: 'CR NUL is CR outside BINARY', chunks: [bytes('a\r\0b\r\n')], data: bytes('a\rb\r\n'), replies: [] },
  { name: 'in BINARY a NUL after CR is data',
    chunks: [bytes(IAC, WILL, BINARY, 'a\r\0b')], data: bytes('a\r\0b'), replies: bytes(IAC, DO, BINARY) },
  { name: 'UTF-8 passes through whole, also split',
    chunks: [bytes(0xE2, 0x95), bytes(0x90, 'x')], data: bytes(0xE2, 0x95, 0x90, 'x'), replies: [] },
];

describe('what the server sends', () => {
  for (const c of streams) {
    it(c.name, () => {
      const t = newTelnet();
      const data = [];
      const replies = [];
      for (const chunk of c.chunks) {
        const got = receive(t, chunk);
        data.push(...got.data);
        replies.push(...got.replies);
      }
      assert.deepEqual(data, c.data);
      assert.deepEqual(replies, c.replies);
    });
  }
});

// The terminal's keys as xterm.js gives them, and the bytes the server gets.
const keys = [
  { name: 'Enter is CR NUL', keys: '\r', sent: bytes('\r\0') },
  { name: 'CR LF stays CR LF', keys: '\r\n', sent: bytes('\r\n') },
  { name: 'Backspace is 0x7F', keys: '\x7f', sent: bytes(0x7F) },
  { name: 'Ctrl-C is 0x03', keys: '\x03', sent: bytes(3) },
  { name: 'cursor keys pass as they are', keys: '\x1b[D\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[1;5D', sent: bytes('\x1b[D\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[1;5D') },
  { name: 'UTF-8 passes as it is', keys: 'é½', sent: bytes(0xC3, 0xA9, 0xC2, 0xBD) },
  { name: 'a 0xFF byte is doubled', keys: [255, 65, 255, 255], sent: bytes(IAC, IAC, 'A', IAC, IAC, IAC, IAC) },
];

describe('what the terminal sends', () => {
  for (const c of keys) {
    it(c.name, () => {
      const input = typeof c.keys === 'string' ? new TextEncoder().encode(c.keys) : Uint8Array.from(c.keys);
      assert.deepEqual([...encodeKeys(input)], c.sent);
    });
  }
});
