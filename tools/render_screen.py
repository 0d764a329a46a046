#!/usr/bin/env python3
"""Renders a tmux capture (capture-pane -p -e) of an 80 x 25 window to a PNG,
cell by cell with a PC console font, as a VGA text screen shows it.

usage: render_screen.py FONT.psf[.gz] CAPTURE OUT.png [CURSOR_ROW CURSOR_COLUMN]

FONT is a PSF console font with a Unicode table (Debian's console-setup-linux
ships the VGA ones). The cells are 9 x 16 pixels like the VGA's, and the
picture is scaled 2x. Standard library only.
"""

import gzip
import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # leave no cache in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pc_palette  # noqa: E402

ROWS, COLUMNS = 25, 80
CELL_W, CELL_H, SCALE = 9, 16, 2

# The 16 ANSI colours in the VGA shades of the PC colours they show.
ANSI16 = [0] * 16
for _colour in pc_palette.load():
    ANSI16[_colour.ansi] = _colour.vga


def xterm256(n):
    return ANSI16[n] if n < 16 else pc_palette.xterm256(n)


def load_psf(path):
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:2] == b"\x36\x04":  # PSF 1
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, rowbytes, offset = 8, 1, 4
        glyphs = [data[offset + i * height:offset + (i + 1) * height] for i in range(count)]
        table, pos, unicode_map = mode & 2, offset + count * height, {}
        if table:
            for i in range(count):
                while pos + 1 < len(data):
                    (u,) = struct.unpack_from("<H", data, pos)
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u != 0xFFFE:
                        unicode_map.setdefault(chr(u), i)
        return width, height, rowbytes, glyphs, unicode_map
    if data[:4] == b"\x72\xb5\x4a\x86":  # PSF 2
        _, _, headersize, flags, count, size, height, width = struct.unpack_from("<IIIIIIII", data, 0)
        rowbytes = (width + 7) // 8
        glyphs = [data[headersize + i * size:headersize + (i + 1) * size] for i in range(count)]
        unicode_map, pos = {}, headersize + count * size
        if flags & 1:
            for i in range(count):
                end = data.index(b"\xff", pos)
                for seq in data[pos:end].split(b"\xfe")[:1]:
                    for ch in seq.decode("utf-8", "ignore")[:1]:
                        unicode_map.setdefault(ch, i)
                pos = end + 1
        return width, height, rowbytes, glyphs, unicode_map
    raise SystemExit(f"{path}: not a PSF font")


def parse_capture(text):
    """Rows of (character, fg rgb, bg rgb); default colours are light grey on black."""
    grid = [[(" ", 0xAAAAAA, 0x000000)] * COLUMNS for _ in range(ROWS)]
    fg, bg = None, None
    for r, line in enumerate(text.split("\n")[:ROWS]):
        c, i = 0, 0
        while i < len(line):
            if line[i] == "\x1b" and line[i + 1:i + 2] == "[":
                j = i + 2
                while j < len(line) and not ("\x40" <= line[j] <= "\x7e"):
                    j += 1
                if j < len(line) and line[j] == "m":
                    ps = [int(p) if p.isdigit() else 0 for p in line[i + 2:j].split(";")] or [0]
                    k = 0
                    while k < len(ps):
                        p = ps[k]
                        if p == 0:
                            fg = bg = None
                        elif 30 <= p <= 37 or 90 <= p <= 97:
                            fg = ANSI16[p - 30 if p < 90 else p - 90 + 8]
                        elif 40 <= p <= 47 or 100 <= p <= 107:
                            bg = ANSI16[p - 40 if p < 100 else p - 100 + 8]
                        elif p == 39:
                            fg = None
                        elif p == 49:
                            bg = None
                        elif p in (38, 48) and k + 2 < len(ps) and ps[k + 1] == 5:
                            if p == 38:
                                fg = xterm256(ps[k + 2])
                            else:
                                bg = xterm256(ps[k + 2])
                            k += 2
                        elif p in (38, 48) and k + 4 < len(ps) and ps[k + 1] == 2:
                            rgb = (ps[k + 2] << 16) | (ps[k + 3] << 8) | ps[k + 4]
                            if p == 38:
                                fg = rgb
                            else:
                                bg = rgb
                            k += 4
                        k += 1
                i = j + 1
                continue
            if c < COLUMNS:
                grid[r][c] = (line[i], 0xAAAAAA if fg is None else fg, 0x000000 if bg is None else bg)
            c += 1
            i += 1
    return grid


def write_png(path, width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    open(path, "wb").write(png)


def main():
    if len(sys.argv) not in (4, 6):
        raise SystemExit(__doc__)
    font, capture, out = sys.argv[1:4]
    cursor = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) == 6 else None
    fw, fh, rowbytes, glyphs, umap = load_psf(font)
    grid = parse_capture(open(capture, encoding="utf-8", errors="replace").read())
    width, height = COLUMNS * CELL_W, ROWS * CELL_H
    image = [[0] * width for _ in range(height)]
    for r in range(ROWS):
        for c in range(COLUMNS):
            ch, fg, bg = grid[r][c]
            glyph = glyphs[umap.get(ch, umap.get("?", 0))]
            box = "\u2500" <= ch <= "\u259f"  # line and block characters fill the ninth column
            for y in range(CELL_H):
                gy = y * fh // CELL_H
                bits = int.from_bytes(glyph[gy * rowbytes:(gy + 1) * rowbytes], "big")
                line = image[r * CELL_H + y]
                for x in range(CELL_W):
                    gx = min(x, fw - 1) if box else x
                    on = gx < fw and (bits >> (rowbytes * 8 - 1 - gx)) & 1
                    if cursor == (r + 1, c + 1) and y >= CELL_H - 3:
                        on = True  # the text cursor: an underline in the cell's colour
                    line[c * CELL_W + x] = fg if on else bg
    pixels = []
    for line in image:
        row = bytearray()
        for px in line:
            row += bytes(((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF)) * SCALE
        pixels.extend([row] * SCALE)
    write_png(out, width * SCALE, height * SCALE, pixels)


if __name__ == "__main__":
    main()
