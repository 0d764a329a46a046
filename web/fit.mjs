// The size of the screen's font for a window: the largest at which the
// 80 x 25 screen fits the room it has, keeping its shape. The VGA font's
// glyphs are 8 x 16 pixels, crisp when each of their pixels is a whole
// number of the display's: such a size is taken when one comes within a
// tenth of the largest that fits (5 times the font's on a 4K monitor),
// otherwise the largest that fits (a phone, most laptop windows). Sizes are
// whole CSS pixels: xterm.js measures a row's height in them, so a size
// between two would give rows of the lower one and cells out of shape.
// Pure: the page measures, this computes.

export const VGA_SIZE = 16;        // the VGA font's own size in pixels
export const CRISP_WITHIN = 0.9;   // a crisp size is taken down to this share of the largest

// room: { width, height } in CSS pixels for the screen; measured: the
// screen's { width, height } at the font size `at`; dpr: display pixels to
// a CSS pixel; vga: whether the VGA font is in use. Returns the font size
// in CSS pixels.
export function fitFontSize(room, measured, at, dpr, vga) {
  const scale = Math.min(room.width / measured.width, room.height / measured.height);
  const largest = Math.max(1, Math.floor(at * scale + 1e-6));
  if (vga) {
    for (let size = largest; size >= CRISP_WITHIN * largest; --size)
      if (isCrisp(size, dpr)) return size;
  }
  return largest;
}

// Whether the VGA font at this size puts each of its pixels on whole
// display pixels.
export function isCrisp(size, dpr) {
  const device = size * dpr;
  return Math.abs(device - Math.round(device)) < 1e-6 && Math.round(device) % VGA_SIZE === 0;
}
