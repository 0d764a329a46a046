// The size of the screen's font for a window: the largest at which the
// 80 x 25 screen fits the room it has, keeping its shape. The VGA font's
// glyphs are 8 x 16 pixels, crisp when each is a whole number of the
// display's pixels: a whole multiple of the font's size is taken when one
// comes within a tenth of the largest that fits (5 times on a 4K monitor),
// otherwise the largest that fits, in whole display pixels (a phone, most
// laptop windows). Pure: the page measures, this computes.

export const VGA_SIZE = 16;        // the VGA font's own size in pixels
export const CRISP_WITHIN = 0.9;   // a whole multiple is taken down to this share of the largest

// room: { width, height } in CSS pixels for the screen; measured: the
// screen's { width, height } at the font size `at`; dpr: display pixels to
// a CSS pixel; vga: whether the VGA font is in use. Returns the font size
// in CSS pixels.
export function fitFontSize(room, measured, at, dpr, vga) {
  const scale = Math.min(room.width / measured.width, room.height / measured.height);
  const device = Math.max(1, Math.floor(at * scale * dpr));  // the largest, in display pixels
  if (vga) {
    const whole = Math.floor(device / VGA_SIZE) * VGA_SIZE;
    if (whole >= VGA_SIZE && whole >= CRISP_WITHIN * device) return whole / dpr;
  }
  return device / dpr;
}
