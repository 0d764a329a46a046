"""The 16 PC text colours from tools/pc_palette.tsv, and the xterm 256-colour
palette, for the scripts that generate, check or draw the program's colours.

    import pc_palette
    pc_palette.load()          -> list of 16 PcColour, by PC colour number
    pc_palette.xterm256(n)     -> the RGB value (0xRRGGBB) of palette entry n, 16-255
    pc_palette.nearest256(rgb) -> the entry 16-255 nearest an RGB value
"""

import collections
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pc_palette.tsv")

PcColour = collections.namedtuple("PcColour", "pc name vga ansi nearest256")


def load(path=PATH):
    colours = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "pc":
                continue  # the column names
            pc, name, vga, ansi, nearest = fields
            colours.append(PcColour(int(pc), name, int(vga, 16), int(ansi), int(nearest)))
    if [c.pc for c in colours] != list(range(16)):
        raise SystemExit(f"{path}: expected the PC colours 0 to 15 in order")
    if sorted(c.ansi for c in colours) != list(range(16)):
        raise SystemExit(f"{path}: every ANSI colour 0-15 must show exactly one PC colour")
    return colours


_CUBE_LEVELS = [0, 95, 135, 175, 215, 255]


def xterm256(n):
    """Entry n, 16-255, of the xterm 256-colour palette: a 6 x 6 x 6 cube
    (16-231) and a ramp of 24 greys (232-255). Entries 0-15 are the
    terminal's own 16 colours, which differ from one terminal to the next."""
    if not 16 <= n < 256:
        raise ValueError(f"no fixed colour for palette entry {n}")
    if n < 232:
        n -= 16
        return (_CUBE_LEVELS[n // 36] << 16) | (_CUBE_LEVELS[n // 6 % 6] << 8) | _CUBE_LEVELS[n % 6]
    grey = 8 + 10 * (n - 232)
    return (grey << 16) | (grey << 8) | grey


def nearest256(rgb):
    """The entry 16-255 closest to rgb; the lowest of equals."""
    def distance(n):
        other = xterm256(n)
        return sum((((rgb >> s) & 0xFF) - ((other >> s) & 0xFF)) ** 2 for s in (16, 8, 0))
    return min(range(16, 256), key=distance)
