"""A VT interpreter for the benchmark, and the lower bound on the bytes of a frame.

The interpreter turns what the program sent to its pseudo-terminal back into
the cells a terminal shows, one frame (one write) at a time. The bound then
prices, for each frame, what any renderer must send to go from the screen
before the frame to the screen after it (see bench/README.md).
"""

import itertools

ROWS, COLUMNS = 25, 80

# PC colour numbers 0-7 as ANSI colour numbers (the map is its own inverse).
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]
NEAREST_256 = [16, 19, 34, 37, 124, 127, 130, 248, 238, 63, 83, 87, 203, 207, 227, 231]
VGA_RGB = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
           0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]
BLACK = {("a", 0), ("i", 16), ("i", 0), ("rgb", 0, 0, 0)}


def pc_colour(fg):
    """The PC colour number that a foreground key shows, or 7 for the default."""
    if fg is None:
        return 7
    if fg[0] == "a":
        return ANSI_OF_PC[fg[1] & 7] + (fg[1] & 8)
    if fg[0] == "i":
        return NEAREST_256.index(fg[1]) if fg[1] in NEAREST_256 else 7
    rgb = (fg[1] << 16) | (fg[2] << 8) | fg[3]
    return VGA_RGB.index(rgb) if rgb in VGA_RGB else 7


class Vt:
    """The terminal: cells of (character, (fg, bg, blink)); None: not known."""

    def __init__(self):
        self.cells = [[None] * COLUMNS for _ in range(ROWS)]
        self.row = None  # None: the cursor's place is not known
        self.column = None
        self.attr = None  # colour in force; None: not known
        self.visible = None
        self.shape = None
        self.autowrap = True
        self.errors = []
        self._esc = b""
        self._utf8 = b""
        self.sgr_count = 0

    def snapshot(self):
        s = Vt.__new__(Vt)
        s.cells = [list(r) for r in self.cells]
        s.row, s.column, s.attr = self.row, self.column, self.attr
        s.visible, s.shape, s.autowrap = self.visible, self.shape, self.autowrap
        return s

    def text(self, row):
        return "".join((c[0] if c else "?") for c in self.cells[row - 1])

    # --- interpreting bytes ---
    def feed(self, data):
        for b in data:
            if self._esc:
                self._escape(b)
            elif self._utf8:
                self._utf8 += bytes([b])
                need = 2 if self._utf8[0] < 0xE0 else 3 if self._utf8[0] < 0xF0 else 4
                if len(self._utf8) == need:
                    self._put(self._utf8.decode("utf-8", "replace"))
                    self._utf8 = b""
            elif b == 0x1B:
                self._esc = b"\x1b"
            elif b >= 0xC0:
                self._utf8 = bytes([b])
            elif b == 0x0D:
                self._need_place()
                self.column = 1
            elif b == 0x0A:
                self._need_place()
                self.row = min(ROWS, self.row + 1)
            elif b == 0x08:
                self._need_place()
                self.column = max(1, min(self.column, COLUMNS) - 1)
            elif b == 0x09:
                self._need_place()
                self.column = min(COLUMNS, (self.column - 1) // 8 * 8 + 9)
            elif b == 0x07:
                pass
            elif 0x20 <= b < 0x7F:
                self._put(chr(b))
            else:
                self.errors.append("byte %02x" % b)

    def _need_place(self):
        if self.row is None:
            self.errors.append("relative motion from an unknown place")
            self.row, self.column = 1, 1

    def _put(self, ch):
        self._need_place()
        if self.column > COLUMNS:  # pending wrap
            self.column = 1
            self.row = min(ROWS, self.row + 1)
        if self.attr is None:
            self.errors.append("glyph before any colour")
        self.cells[self.row - 1][self.column - 1] = (ch, self.attr)
        self.column += 1
        if self.column > COLUMNS and not self.autowrap:
            self.column = COLUMNS

    def _escape(self, b):
        self._esc += bytes([b])
        s = self._esc
        if len(s) == 2:
            if s == b"\x1b[":
                return
            if s in (b"\x1b(", b"\x1b)"):
                return
            self._esc = b""
            if s == b"\x1bM":
                self._need_place()
                self.row = max(1, self.row - 1)
            elif s == b"\x1bD":
                self._need_place()
                self.row = min(ROWS, self.row + 1)
            elif s == b"\x1bE":
                self._need_place()
                self.row, self.column = min(ROWS, self.row + 1), 1
            elif s not in (b"\x1b=", b"\x1b>", b"\x1b7", b"\x1b8"):
                self.errors.append("escape %r" % s)
            return
        if s[1:2] in (b"(", b")"):
            self._esc = b""
            return
        if 0x40 <= b <= 0x7E:
            self._esc = b""
            self._csi(s[2:-1].decode("latin-1"), chr(b))

    def _csi(self, body, final):
        private = body.startswith("?")
        inter = ""
        while body and body[-1] in " !\"#$%&'()*+,-./":
            inter = body[-1] + inter
            body = body[:-1]
        if private:
            body = body[1:]
        params = [int(p) if p else 0 for p in body.split(";")] if body else []

        def p(i, default):
            return params[i] if len(params) > i and params[i] != 0 else default

        if inter == " " and final == "q":
            self.shape = p(0, 0)
        elif private and final in "hl":
            for n in params:
                if n == 25:
                    self.visible = final == "h"
                elif n == 7:
                    self.autowrap = final == "h"
                elif n == 1049 and final == "h":
                    self.cells = [[None] * COLUMNS for _ in range(ROWS)]
        elif private and final == "c":
            self.shape = ("linux", p(0, 0))
        elif private:
            pass
        elif final in "Hf":
            self.row, self.column = min(ROWS, p(0, 1)), min(COLUMNS, p(1, 1))
        elif final == "A":
            self._need_place(); self.row = max(1, self.row - p(0, 1))
        elif final == "B":
            self._need_place(); self.row = min(ROWS, self.row + p(0, 1))
        elif final == "C":
            self._need_place(); self.column = min(COLUMNS, self.column + p(0, 1))
        elif final == "D":
            self._need_place(); self.column = max(1, min(self.column, COLUMNS) - p(0, 1))
        elif final == "G":
            self._need_place(); self.column = min(COLUMNS, p(0, 1))
        elif final == "d":
            self._need_place(); self.row = min(ROWS, p(0, 1))
        elif final == "J" and p(0, 0) == 2:
            self.cells = [[(" ", self.attr)] * COLUMNS for _ in range(ROWS)]
        elif final == "m":
            self.sgr_count += 1
            self._sgr(params or [0])
        elif final == "r":
            pass
        else:
            self.errors.append("CSI %r %s" % (body, final))

    def _sgr(self, params):
        fg, bg, blink = self.attr if self.attr else (None, None, False)
        if self.attr is None and params[0] != 0:
            self.errors.append("colour changed from an unknown colour without a reset")
        i = 0
        while i < len(params):
            n = params[i]
            if n == 0:
                fg, bg, blink = None, None, False
            elif n == 5:
                blink = True
            elif n == 25:
                blink = False
            elif 30 <= n <= 37:
                fg = ("a", n - 30)
            elif 90 <= n <= 97:
                fg = ("a", n - 90 + 8)
            elif n == 39:
                fg = None
            elif 40 <= n <= 47:
                bg = ("a", n - 40)
            elif n == 49:
                bg = None
            elif n in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                key = ("i", params[i + 2])
                if n == 38:
                    fg = key
                else:
                    bg = key
                i += 2
            elif n in (38, 48) and i + 4 < len(params) and params[i + 1] == 2:
                key = ("rgb", params[i + 2], params[i + 3], params[i + 4])
                if n == 38:
                    fg = key
                else:
                    bg = key
                i += 4
            else:
                self.errors.append("SGR %d" % n)
            i += 1
        self.attr = (fg, bg, blink)


def look(cell):
    """What a person sees in a cell: a blank on black is a blank in any colour."""
    if cell is None:
        return None
    ch, attr = cell
    if attr is not None and attr[1] in BLACK and ch == " ":
        return ("blank",)
    return (ch, attr)


# --- the bound ---

def csi(n, final):
    return 2 + (len(str(n)) if n != 1 else 0) + 1


def cup(row, column):
    if row == 1 and column == 1:
        return 3
    if column == 1:
        return 3 + len(str(row))
    return 4 + len(str(row)) + len(str(column))


def param(key):
    if key is None:
        return "39"
    if key[0] == "a":
        return ("3%d" if key[1] < 8 else "9%d") % (key[1] & 7)
    if key[0] == "i":
        return "38;5;%d" % key[1]
    return "38;2;%d;%d;%d" % key[1:]


def bg_param(key):
    if key[0] == "a":
        return "4%d" % key[1]
    if key[0] == "i":
        return "48;5;%d" % key[1]
    return "48;2;%d;%d;%d" % key[1:]


def sgr_cost(want, have):
    """The shortest SGR that brings colour `have` (None: not known) to `want`."""
    if have == want:
        return 0
    fg, bg, blink = want
    if have is None or have[1] != bg:
        # Not known, or another background: reset, background, foreground.
        return len("\x1b[0;" + bg_param(bg) + (";5" if blink else "") + ";" + param(fg) + "m")
    if have[0] == fg:
        return len("\x1b[25m") if not blink else len("\x1b[5m")
    extra = 0 if have[2] == blink else (3 if blink else 4)
    return len("\x1b[" + param(fg) + "m") + extra


def vertical_cost(r0, r):
    d = r - r0
    if d == 0:
        return 0
    absolute = 3 + len(str(r))  # VPA
    if d > 0:
        return min(d, csi(d, "B"), absolute)  # LF each, CUD, VPA
    return min(2 * -d, csi(-d, "A"), absolute)  # RI each, CUU, VPA


def horizontal_cost(c0, c, gap):
    if c == c0:
        return 0
    cha = 3 + len(str(c)) if c != 1 else 3
    if c == 1:
        return 1  # CR
    best = min(cha, 1 + csi(c - 1, "C"))  # CHA, CR + CUF
    if c > c0:
        best = min(best, csi(c - c0, "C"))
        if gap is not None:
            best = min(best, gap)  # send the unchanged cells again
    else:
        best = min(best, c0 - c, csi(c0 - c, "D"))  # BS each, CUB
    return best


def motion_cost(at, to, gap):
    if at == to:
        return 0
    if at is None:
        return cup(*to)
    (r0, c0), (r, c) = at, to
    return min(cup(r, c), vertical_cost(r0, r) + horizontal_cost(c0, c, gap if r0 == r else None))


def glyph_size(ch):
    return len(ch.encode("utf-8"))


def _runs(cells_to_draw, after):
    """Cells (row, column) -> segments: runs of horizontally adjacent cells that need
    one colour (a blank fits any), in reading order."""
    runs, colours = [], []
    for rc in sorted(cells_to_draw):
        cell = after.cells[rc[0] - 1][rc[1] - 1]
        colour = None if look(cell) == ("blank",) else cell[1]
        if runs and runs[-1][-1][0] == rc[0] and runs[-1][-1][1] + 1 == rc[1] and \
                (colour is None or colours[-1] is None or colour == colours[-1]):
            runs[-1].append(rc)
            colours[-1] = colours[-1] or colour
        else:
            runs.append([rc])
            colours.append(colour)
    return runs


def _plan_cost(runs, after, before_cells, at, attr, cursor_to, max_search):
    """Cheapest cost of drawing the runs (best visiting order when few), then the cursor."""

    def gap_bytes(row, c0, c):
        total = 0
        for k in range(c0, c):
            cell = before_cells[row - 1][k - 1]
            if cell is None or look(cell) != look(after.cells[row - 1][k - 1]):
                return None
            total += glyph_size(cell[0])
        return total

    def cost_of(order):
        total = {"glyph": 0, "colour": 0, "motion": 0}
        pos, have = at, attr
        for run in order:
            r, c = run[0]
            gap = gap_bytes(r, pos[1], c) if pos is not None and pos[0] == r and pos[1] < c else None
            total["motion"] += motion_cost(pos, (r, c), gap)
            for rr, cc in run:
                ch, want = after.cells[rr - 1][cc - 1]
                blank_ok = look(after.cells[rr - 1][cc - 1]) == ("blank",) and have is not None \
                    and have[1] in BLACK
                if not blank_ok:  # a blank on black needs no colour of its own
                    total["colour"] += sgr_cost(want, have)
                    have = want
                total["glyph"] += glyph_size(ch)
            end = run[-1]
            pos = (end[0], min(COLUMNS, end[1] + 1))
        if cursor_to is not None:
            total["motion"] += motion_cost(pos, cursor_to, None)
        return total

    if len(runs) > max_search:
        # Too many orders to try: count only what no order avoids, the glyphs and
        # one foreground sequence for every colour not already in force.
        total = {"glyph": 0, "colour": 0, "motion": 0}
        colours = set()
        for run in runs:
            for rr, cc in run:
                cell = after.cells[rr - 1][cc - 1]
                total["glyph"] += glyph_size(cell[0])
                if look(cell) != ("blank",) and cell[1] != attr:
                    colours.add(cell[1])
        total["colour"] = sum(len("\x1b[" + param(c[0]) + "m") for c in colours)
        return total
    if len(runs) <= max_search:
        best = None
        for order in itertools.permutations(runs):
            t = cost_of(order)
            if best is None or sum(t.values()) < sum(best.values()):
                best = t
        return best if best is not None else cost_of([])
    return cost_of(runs)


def frame_bound(before, after, max_search=7):
    """The least bytes any renderer needs to bring the terminal from `before` to `after`,
    as a dict of glyph, colour, motion and other bytes."""
    changed = [(r + 1, c + 1) for r in range(ROWS) for c in range(COLUMNS)
               if after.cells[r][c] is not None
               and (look(before.cells[r][c]) is None or look(before.cells[r][c]) != look(after.cells[r][c]))]
    other = 0
    if after.visible != before.visible and after.visible is not None:
        other += 6
    if after.shape != before.shape and after.shape is not None:
        other += 5 if not isinstance(after.shape, tuple) else 6
    cursor_to = (after.row, after.column) if after.visible else None
    at = (before.row, before.column) if before.row is not None else None
    if cursor_to is not None and cursor_to[1] > COLUMNS:
        cursor_to = (cursor_to[0], COLUMNS)
    if not changed:
        t = {"glyph": 0, "colour": 0, "motion": motion_cost(at, cursor_to, None) if cursor_to else 0}
        t["other"] = other
        return t
    plan_a = _plan_cost(_runs(changed, after), after, before.cells, at, before.attr, cursor_to, max_search)
    # Plan B: erase the whole screen (ED 2, on a black background), then draw what is not blank.
    drawn = [(r + 1, c + 1) for r in range(ROWS) for c in range(COLUMNS)
             if look(after.cells[r][c]) != ("blank",)]
    blank_cells = [[(" ", ("x", ("i", 16), False))] * COLUMNS for _ in range(ROWS)]
    plan_b = _plan_cost(_runs(drawn, after), after, blank_cells, at, before.attr, cursor_to, max_search)
    plan_b["other"] = 4
    if not drawn and (before.attr is None or before.attr[1] not in BLACK):
        plan_b["colour"] += len("\x1b[0;" + bg_param(after.attr[1] if after.attr else ("a", 0)) + "m")
    plan_a["other"] = 0
    best = min((plan_a, plan_b), key=lambda t: sum(t.values()))
    best["other"] += other
    return best


def classify(data):
    """Splits a frame's bytes into glyph, colour, motion and other bytes."""
    out = {"glyph": 0, "colour": 0, "motion": 0, "other": 0}
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x1B:
            j = i + 1
            if j < len(data) and data[j] == 0x5B:
                j += 1
                while j < len(data) and not (0x40 <= data[j] <= 0x7E):
                    j += 1
                final = chr(data[j]) if j < len(data) else "?"
                seq = data[i:j + 1]
                if final == "m":
                    out["colour"] += len(seq)
                elif final in "HfABCDGd":
                    out["motion"] += len(seq)
                else:
                    out["other"] += len(seq)
                i = j + 1
            else:
                out["motion" if j < len(data) and data[j] in b"MDE" else "other"] += 2
                i += 2
        elif b in (0x0D, 0x0A, 0x08, 0x09):
            out["motion"] += 1
            i += 1
        elif b < 0x20:
            out["other"] += 1
            i += 1
        else:
            out["glyph"] += 1
            i += 1
    return out
