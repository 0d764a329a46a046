// What the browser tests stand up and take down themselves: build/sbl behind
// socat (the telnet listener) and websockify (the page and its WebSocket),
// each on a loopback port picked free at the start, in a fresh folder for
// APP.TXT, and Debian's Chromium driven by playwright-core.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { requirePackage } from '../npm.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const sblPath = resolve(process.env.SBL ?? join(here, '..', '..', 'build', 'sbl'));
export const webPath = resolve(process.env.SBL_WEB ?? join(here, '..', '..', 'build', 'web'));

export function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(dir, name);
    if (dir !== '' && existsSync(candidate)) return candidate;
  }
  return null;
}

// Why the browser tests cannot run here, or null when they can.
export function missingForBrowserTests() {
  const missing = ['chromium', 'socat', 'websockify'].filter((name) => onPath(name) === null);
  if (Number(process.versions.node.split('.')[0]) < 20) return `node ${process.version}: playwright-core needs node 20 or later`;
  if (missing.length > 0) return `${missing.join(', ')} not installed (tools/test_packages.sh installs them as root)`;
  if (!existsSync(sblPath)) return `${sblPath} not built`;
  if (!existsSync(join(webPath, 'index.html'))) return `${webPath} not built (make web)`;
  return null;
}

export function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

function freePort() {
  return new Promise((done, fail) => {
    const server = net.createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function accepts(port) {
  return new Promise((done) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); done(true); });
    socket.on('error', () => done(false));
  });
}

async function waitListening(port, child, name) {
  for (let i = 0; i < 100; ++i) {
    if (child.exitCode !== null) throw new Error(`${name} ended at once: ${child.stderrText}`);
    if (await accepts(port)) return;
    await sleep(50);
  }
  throw new Error(`${name} does not listen on 127.0.0.1:${port}`);
}

function start(command, args, cwd, env = process.env) {
  const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (chunk) => { child.stderrText += chunk; });
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await Promise.race([ended, sleep(3000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// The processes started under one, through every generation.
function descendants(pid) {
  const found = [];
  const queue = [pid];
  while (queue.length > 0) {
    const parent = queue.shift();
    let tasks = [];
    try { tasks = readdirSync(`/proc/${parent}/task`); } catch { continue; }
    for (const task of tasks) {
      let children = '';
      try { children = readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8'); } catch { continue; }
      for (const child of children.split(' ').filter(Boolean).map(Number)) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

function commandName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; }
}

// socat and websockify in front of build/sbl, and a browser. Variables in
// sblEnvironment reach sbl (through socat).
export async function startServing(sblEnvironment = {}) {
  const { chromium } = requirePackage('playwright-core');
  const dir = mkdtempSync(join(tmpdir(), 'sbl-web-'));
  // socat splits its EXEC command at blanks and its addresses at commas and
  // colons: it starts sbl by a link at a path free of them.
  mkdirSync(join(dir, 'bin'));
  symlinkSync(sblPath, join(dir, 'bin', 'sbl'));
  const telnetPort = await freePort();
  const socat = start('socat', [`TCP-LISTEN:${telnetPort},bind=127.0.0.1,reuseaddr,fork`, `EXEC:${join(dir, 'bin', 'sbl')}`], dir,
    { ...process.env, ...sblEnvironment });
  await waitListening(telnetPort, socat, 'socat');
  const webPort = await freePort();
  const websockify = start('websockify', ['--web', webPath, `127.0.0.1:${webPort}`, `127.0.0.1:${telnetPort}`], dir);
  await waitListening(webPort, websockify, 'websockify');
  const browser = await chromium.launch({
    executablePath: onPath('chromium'),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic'],
  });
  return {
    dir,
    url: `http://127.0.0.1:${webPort}/`,
    origin: `127.0.0.1:${webPort}`,
    browser,
    // What APP.TXT holds (nothing when there is none).
    record() {
      const file = join(dir, 'APP.TXT');
      return existsSync(file) ? readFileSync(file) : Buffer.alloc(0);
    },
    // The pids of the sbl runs socat has started and that are still running.
    runs() {
      return descendants(socat.pid).filter((pid) => commandName(pid) === 'sbl');
    },
    async stop() {
      await browser.close().catch(() => {});
      await stop(websockify);
      await stop(socat);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
