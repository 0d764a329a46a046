// The screen's font size for a window (web/fit.mjs), as a table: the
// largest whole size that fits, a crisp multiple of the VGA font's 16
// pixels when one comes within a tenth of it, and the same for the display
// pixels of a phone or a scaled monitor.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fitFontSize, isCrisp } from '../fit.mjs';

// The screen measures 640 x 400 at 16 px in the VGA font.
const VGA_AT_16 = { width: 640, height: 400 };

describe('the font size for a window', () => {
  const cases = [
    { name: 'a phone, 374 x 600 of room, 3 display pixels a pixel', room: [374, 600], dpr: 3, vga: true, size: 9 },
    { name: 'a laptop window, 1264 x 650', room: [1264, 650], dpr: 1, vga: true, size: 26 },
    { name: 'a full HD monitor, 1904 x 1020', room: [1904, 1020], dpr: 1, vga: true, size: 40 },
    { name: 'a 4K monitor, 3824 x 2050: 5 times the font, crisp', room: [3824, 2050], dpr: 1, vga: true, size: 80 },
    { name: 'a 4K monitor at twice the pixels, 1904 x 1020', room: [1904, 1020], dpr: 2, vga: true, size: 40 },
    { name: 'exactly twice the font', room: [1280, 800], dpr: 1, vga: true, size: 32 },
    { name: 'a window smaller than the font itself', room: [300, 200], dpr: 1, vga: true, size: 7 },
    { name: 'the system\'s monospace: no crisp multiples', room: [3824, 2050], dpr: 1, vga: false, size: 82 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const [width, height] = c.room;
      const size = fitFontSize({ width, height }, VGA_AT_16, 16, c.dpr, c.vga);
      assert.equal(size, c.size);
      assert.ok(size * 40 <= width && size * 25 <= height, 'the screen fits');
    });
  }

  it('calls a size crisp when each VGA pixel is whole display pixels', () => {
    assert.deepEqual([16, 32, 40, 48, 80].map((s) => isCrisp(s, 1)), [true, true, false, true, true]);
    assert.deepEqual([8, 12, 16].map((s) => isCrisp(s, 2)), [true, false, true]);
    assert.equal(isCrisp(16, 1.25), false);
    assert.equal(isCrisp(64, 1.25), true);
  });
});
