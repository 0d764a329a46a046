// The page's VGA font made from console fonts of both PSF versions: each
// character the font's Unicode table names reaches its glyph, and a glyph's
// outline covers its set pixels and nothing else.
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';
import { describe, it } from 'node:test';
import { requirePackage } from '../npm.mjs';
import { fontFromPsf } from '../vga_font.mjs';

const opentype = requirePackage('opentype.js');

const HEIGHT = 16;
// Two glyphs of 8 x 16: glyph 0 a box in rows 2 to 5 and columns 1 to 6,
// glyph 1 one pixel in the bottom-right corner.
const glyphRows = [
  Array.from({ length: HEIGHT }, (_, y) => (y >= 2 && y <= 5 ? 0x7E : 0)),
  Array.from({ length: HEIGHT }, (_, y) => (y === HEIGHT - 1 ? 0x01 : 0)),
];
// Glyph 0 is 'A' and 'Á'; glyph 1 is '½', with a sequence after it that
// names no character of its own.
const names = [[0x41, 0xC1], [0xBD]];

function psf1() {
  const table = [];
  for (const [i, unicodes] of names.entries()) {
    table.push(...unicodes);
    if (i === 1) table.push(0xFFFE, 0x42, 0x301);
    table.push(0xFFFF);
  }
  const tableBytes = Buffer.alloc(table.length * 2);
  table.forEach((u, i) => tableBytes.writeUInt16LE(u, i * 2));
  // 256 glyphs with a table: mode 2; only the first two drawn and named.
  const glyphs = Buffer.alloc(256 * HEIGHT);
  glyphRows.forEach((rows, i) => Buffer.from(rows).copy(glyphs, i * HEIGHT));
  const rest = Buffer.alloc((256 - names.length) * 2, 0xFF);
  return Buffer.concat([Buffer.from([0x36, 0x04, 0x02, HEIGHT]), glyphs, tableBytes, rest]);
}

function psf2() {
  const header = Buffer.alloc(32);
  [0x864ab572, 0, 32, 1, glyphRows.length, HEIGHT, HEIGHT, 8].forEach((v, i) => header.writeUInt32LE(v, i * 4));
  const table = [];
  for (const [i, unicodes] of names.entries()) {
    table.push(...Buffer.from(String.fromCodePoint(...unicodes), 'utf8'));
    if (i === 1) table.push(0xFE, ...Buffer.from('B\u0301', 'utf8'));
    table.push(0xFF);
  }
  return Buffer.concat([header, Buffer.from(glyphRows.flat()), Buffer.from(table)]);
}

const fonts = [
  { name: 'PSF 1', bytes: psf1() },
  { name: 'PSF 1, gzipped', bytes: gzipSync(psf1()) },
  { name: 'PSF 2', bytes: psf2() },
];

describe('the VGA font from a console font', () => {
  for (const c of fonts) {
    it(c.name, () => {
      const made = fontFromPsf(c.bytes, 'Test');
      assert.deepEqual([made.cellWidth, made.cellHeight], [8, HEIGHT]);
      const font = opentype.parse(made.font);
      const unit = font.unitsPerEm / HEIGHT;
      const ascent = font.ascender / unit;
      assert.equal(ascent - font.descender / unit, HEIGHT, 'the cell is the font height');
      const box = (ch) => {
        const glyph = font.charToGlyph(ch);
        assert.notEqual(glyph.index, 0, `${ch} has a glyph`);
        assert.equal(glyph.advanceWidth, 8 * unit);
        const b = glyph.getBoundingBox();
        // In pixels: columns from the left, rows from the top of the cell.
        return [b.x1 / unit, ascent - b.y2 / unit, b.x2 / unit, ascent - b.y1 / unit];
      };
      assert.deepEqual(box('A'), [1, 2, 7, 6]);
      assert.deepEqual(box('Á'), [1, 2, 7, 6]);
      assert.deepEqual(box('½'), [7, 15, 8, 16]);
      assert.equal(font.charToGlyph('B').index, 0, 'a character only in a sequence gets no glyph');
    });
  }
});
