// Builds the page into a folder (build/web by default): the page's own
// files, xterm.js from the build folder's node_modules (web/npm.mjs), and
// the 16 PC colours from tools/pc_palette.tsv, so that the page loads
// nothing from another host.
// With a PC console font (Debian's Uni2-VGA16.psf.gz), the page shows
// the VGA font; without one, the system's monospace.
//   node web/build.mjs [OUTPUT [FONT.psf.gz]]
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { nodeModules } from './npm.mjs';
import { fontFromPsf } from './vga_font.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const output = resolve(process.argv[2] ?? join(here, '..', 'build', 'web'));
const xterm = join(nodeModules, '@xterm', 'xterm');

// xterm.js names its 16 colours by their ANSI number; each is the VGA shade
// of the PC colour that number shows.
const ansiNames = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
const theme = { background: '#000000', cursorAccent: '#000000' };
for (const line of readFileSync(join(here, '..', 'tools', 'pc_palette.tsv'), 'utf8').split('\n')) {
  const [pc, , vga, ansi] = line.split('\t');
  if (!/^\d+$/.test(pc ?? '')) continue;
  const n = Number(ansi);
  const name = n < 8 ? ansiNames[n] : 'bright' + ansiNames[n - 8][0].toUpperCase() + ansiNames[n - 8].slice(1);
  theme[name] = '#' + vga;
  if (pc === '7') theme.foreground = theme.cursor = '#' + vga;
}

mkdirSync(output, { recursive: true });
for (const file of ['index.html', 'page.css', 'page.mjs', 'telnet.mjs', 'cursor.mjs', 'fit.mjs', 'keys.mjs']) copyFileSync(join(here, file), join(output, file));
for (const file of ['xterm.mjs', 'xterm.mjs.map']) copyFileSync(join(xterm, 'lib', file), join(output, file));
copyFileSync(join(xterm, 'css', 'xterm.css'), join(output, 'xterm.css'));
copyFileSync(join(xterm, 'LICENSE'), join(output, 'xterm.LICENSE'));
if (process.argv[3]) {
  writeFileSync(join(output, 'vga.otf'), Buffer.from(fontFromPsf(readFileSync(process.argv[3]), 'PC VGA').font));
  writeFileSync(join(output, 'font.css'),
    '/* The VGA font, made from Debian\'s console font Uni2-VGA16. */\n' +
    '@font-face { font-family: "PC VGA"; src: url("vga.otf") format("opentype"); }\n');
} else {
  rmSync(join(output, 'vga.otf'), { force: true });
  writeFileSync(join(output, 'font.css'), '/* No VGA font was built: the system\'s monospace. */\n');
}
writeFileSync(join(output, 'palette.mjs'),
  '// The 16 PC colours, from tools/pc_palette.tsv.\nexport const theme = ' + JSON.stringify(theme, null, 2) + ';\n');
