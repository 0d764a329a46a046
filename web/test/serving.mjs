// What the browser tests stand up and take down themselves: build/sbl behind
// socat (the telnet listener) and websockify (the page and its WebSocket),
// each on a loopback port picked free at the start, in a fresh folder for
// APP.TXT, and Debian's Chromium driven by playwright-core. Over TLS, with a
// certificate made for the run: nginx in front of websockify, with
// contrib/nginx/sbl-web.conf, or websockify's own --cert and --key.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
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

// Why the TLS tests cannot run here, or null when they can.
export function missingForTlsTests() {
  const missing = ['nginx', 'openssl'].filter((name) => onPath(name) === null && !existsSync(`/usr/sbin/${name}`));
  return missing.length > 0 ? `${missing.join(', ')} not installed (tools/test_packages.sh installs them as root)` : null;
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

// A self-signed certificate for 127.0.0.1, and the base64 SHA-256 of its
// public key, by which the browser is told to trust it and no other.
function makeCertificate(dir) {
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const publicKey = execFileSync('openssl', ['x509', '-in', cert, '-pubkey', '-noout']);
  const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
  const spki = execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: der }).toString('base64');
  return { cert, key, spki };
}

// contrib/nginx/sbl-web.conf as an operator sets it up, for this run: its
// port, certificate and websockify; each change must find its line.
function nginxSite(port, certificate, webPort) {
  let site = readFileSync(join(here, '..', '..', 'contrib', 'nginx', 'sbl-web.conf'), 'utf8');
  const changes = [
    [/^(\s*)listen 443 ssl;$/m, `$1listen 127.0.0.1:${port} ssl;`],
    [/^\s*listen \[::\]:443 ssl;\n/m, ''],
    [/^(\s*)ssl_certificate\s+\S+;$/m, `$1ssl_certificate ${certificate.cert};`],
    [/^(\s*)ssl_certificate_key\s+\S+;$/m, `$1ssl_certificate_key ${certificate.key};`],
    [/^(\s*)proxy_pass http:\/\/127\.0\.0\.1:8023;$/m, `$1proxy_pass http://127.0.0.1:${webPort};`],
  ];
  for (const [line, replacement] of changes) {
    if (!line.test(site)) throw new Error(`contrib/nginx/sbl-web.conf has no line ${line}`);
    site = site.replace(line, replacement);
  }
  return site;
}

// nginx with the site in a folder of its own (configuration, pid, logs,
// temporary files), as the user named or as this process's.
async function startNginx(dir, port, certificate, webPort, user) {
  const nginxDir = join(dir, 'nginx');
  mkdirSync(join(nginxDir, 'temp'), { recursive: true });
  writeFileSync(join(nginxDir, 'sbl-web.conf'), nginxSite(port, certificate, webPort));
  const temp = (name) => `${name}_temp_path ${join(nginxDir, 'temp', name)};`;
  writeFileSync(join(nginxDir, 'nginx.conf'), [
    'daemon off;', 'worker_processes 1;', `pid ${join(nginxDir, 'nginx.pid')};`, `error_log ${join(nginxDir, 'error.log')};`,
    'events { worker_connections 64; }',
    'http {', `  access_log ${join(nginxDir, 'access.log')};`,
    ...['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((name) => '  ' + temp(name)),
    `  include ${join(nginxDir, 'sbl-web.conf')};`, '}', ''].join('\n'));
  const nginx = existsSync('/usr/sbin/nginx') ? '/usr/sbin/nginx' : 'nginx';
  const args = ['-p', nginxDir, '-c', join(nginxDir, 'nginx.conf'), '-e', join(nginxDir, 'error.log')];
  let child;
  if (user !== undefined) {
    // Its own files are the user's; the folders above only to pass through.
    const uid = Number(execFileSync('id', ['-u', user]).toString());
    const gid = Number(execFileSync('id', ['-g', user]).toString());
    for (const path of [nginxDir, join(nginxDir, 'temp'), join(nginxDir, 'sbl-web.conf'), join(nginxDir, 'nginx.conf'), certificate.key, certificate.cert])
      chownSync(path, uid, gid);
    chmodSync(dir, 0o711);
    child = start('setpriv', [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', nginx, ...args], nginxDir);
  } else {
    child = start(nginx, args, nginxDir);
  }
  await waitListening(port, child, 'nginx').catch((error) => {
    let log = '';
    try { log = readFileSync(join(nginxDir, 'error.log'), 'utf8'); } catch { /* none */ }
    throw new Error(`${error.message}\n${log}`);
  });
  return child;
}

// socat and websockify in front of build/sbl, and a browser. Variables in
// env reach sbl (through socat). tls: null (plain HTTP), 'nginx' (nginx in
// front of websockify; nginxUser runs it as that user) or 'websockify'
// (websockify's own TLS).
export async function startServing({ env = {}, tls = null, nginxUser } = {}) {
  const { chromium } = requirePackage('playwright-core');
  const dir = mkdtempSync(join(tmpdir(), 'sbl-web-'));
  // socat splits its EXEC command at blanks and its addresses at commas and
  // colons: it starts sbl by a link at a path free of them.
  mkdirSync(join(dir, 'bin'));
  symlinkSync(sblPath, join(dir, 'bin', 'sbl'));
  const telnetPort = await freePort();
  const socat = start('socat', [`TCP-LISTEN:${telnetPort},bind=127.0.0.1,reuseaddr,fork`, `EXEC:${join(dir, 'bin', 'sbl')}`], dir,
    { ...process.env, ...env });
  await waitListening(telnetPort, socat, 'socat');
  const certificate = tls === null ? null : makeCertificate(dir);
  const webPort = await freePort();
  const websockify = start('websockify', [
    ...(tls === 'websockify' ? ['--cert', certificate.cert, '--key', certificate.key, '--ssl-only'] : []),
    '--web', webPath, `127.0.0.1:${webPort}`, `127.0.0.1:${telnetPort}`], dir);
  await waitListening(webPort, websockify, 'websockify');
  let pagePort = webPort;
  let nginx = null;
  if (tls === 'nginx') {
    pagePort = await freePort();
    nginx = await startNginx(dir, pagePort, certificate, webPort, nginxUser);
  }
  const browser = await chromium.launch({
    executablePath: onPath('chromium'),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic',
      ...(certificate === null ? [] : [`--ignore-certificate-errors-spki-list=${certificate.spki}`])],
  });
  return {
    dir,
    url: `${tls === null ? 'http' : 'https'}://127.0.0.1:${pagePort}/`,
    origin: `127.0.0.1:${pagePort}`,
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
      if (nginx !== null) await stop(nginx);
      await stop(websockify);
      await stop(socat);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
