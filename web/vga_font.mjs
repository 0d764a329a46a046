// Turns a PC console font (PSF 1 or 2, gzipped or not, with its Unicode
// table) into an OpenType font for the page: every pixel a square, so that
// at the font's own size each cell is the font's own cell, pixel for pixel.
import { gunzipSync } from 'node:zlib';
import { requirePackage } from './npm.mjs';

const opentype = requirePackage('opentype.js');

const UNIT = 64;  // font units to a pixel

function readPsf(data) {
  if (data[0] === 0x1f && data[1] === 0x8b) data = gunzipSync(data);
  const glyphs = [];
  if (data[0] === 0x36 && data[1] === 0x04) {
    const mode = data[2];
    const height = data[3];
    const count = mode & 1 ? 512 : 256;
    for (let i = 0; i < count; ++i) glyphs.push({ rows: data.subarray(4 + i * height, 4 + (i + 1) * height), unicodes: [] });
    let pos = 4 + count * height;
    for (let i = 0; mode & 2 && i < count; ++i) {
      let inSequence = false;
      for (; pos + 1 < data.length; pos += 2) {
        const u = data.readUInt16LE(pos);
        if (u === 0xFFFF) { pos += 2; break; }
        if (u === 0xFFFE) inSequence = true;
        else if (!inSequence) glyphs[i].unicodes.push(u);
      }
    }
    return { width: 8, height, rowBytes: 1, glyphs };
  }
  if (data.readUInt32LE(0) === 0x864ab572) {
    const [headerSize, flags, count, size, height, width] = [8, 12, 16, 20, 24, 28].map((at) => data.readUInt32LE(at));
    for (let i = 0; i < count; ++i)
      glyphs.push({ rows: data.subarray(headerSize + i * size, headerSize + (i + 1) * size), unicodes: [] });
    let pos = headerSize + count * size;
    // Each glyph's entry ends at 0xFF; its single characters, in UTF-8,
    // come before the first sequence (0xFE).
    for (let i = 0; flags & 1 && i < count; ++i) {
      const end = data.indexOf(0xFF, pos);
      const entry = data.subarray(pos, end < 0 ? data.length : end);
      const sequence = entry.indexOf(0xFE);
      for (const ch of entry.subarray(0, sequence < 0 ? entry.length : sequence).toString('utf8'))
        glyphs[i].unicodes.push(ch.codePointAt(0));
      pos = end + 1;
    }
    return { width, height, rowBytes: (width + 7) >> 3, glyphs };
  }
  throw new Error('not a PSF font');
}

// The font's outline of one glyph: a rectangle for each run of set pixels
// in a row, the rows counted down from the top of the cell.
function outline(psf, rows, ascent) {
  const path = new opentype.Path();
  for (let y = 0; y < psf.height; ++y) {
    const set = (x) => (rows[y * psf.rowBytes + (x >> 3)] & (0x80 >> (x & 7))) !== 0;
    for (let x = 0; x < psf.width;) {
      if (!set(x)) { ++x; continue; }
      let end = x;
      while (end < psf.width && set(end)) ++end;
      const top = (ascent - y) * UNIT;
      const bottom = top - UNIT;
      // Counter-clockwise, as the outer contours of a CFF font go.
      path.moveTo(x * UNIT, bottom);
      path.lineTo(end * UNIT, bottom);
      path.lineTo(end * UNIT, top);
      path.lineTo(x * UNIT, top);
      path.close();
      x = end;
    }
  }
  return path;
}

// The OpenType font (an ArrayBuffer) of a PSF font's bytes.
export function fontFromPsf(bytes, familyName) {
  const psf = readPsf(bytes);
  const ascent = Math.round(psf.height * 0.75);  // the baseline a quarter up the cell
  const advanceWidth = psf.width * UNIT;
  const glyphs = [new opentype.Glyph({ name: '.notdef', unicode: 0, advanceWidth, path: new opentype.Path() })];
  const taken = new Set();
  psf.glyphs.forEach((glyph, index) => {
    const unicodes = [...new Set(glyph.unicodes)].filter((u) => !taken.has(u) && u !== 0);
    if (unicodes.length === 0) return;
    unicodes.forEach((u) => taken.add(u));
    glyphs.push(new opentype.Glyph({
      name: `g${index}`, unicode: unicodes[0], unicodes, advanceWidth, path: outline(psf, glyph.rows, ascent),
    }));
  });
  const font = new opentype.Font({
    familyName,
    styleName: 'Regular',
    unitsPerEm: psf.height * UNIT,
    ascender: ascent * UNIT,
    descender: (ascent - psf.height) * UNIT,
    glyphs,
  });
  return { font: font.toArrayBuffer(), cellWidth: psf.width, cellHeight: psf.height };
}
