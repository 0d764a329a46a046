#!/usr/bin/env python3
"""The program inside tmux, read back cell by cell.

usage: screen_checks.py BINARY NOON_SHIM TMPDIR [TELNET_LISTENER] (run.sh
builds the shim and the listener)

Each run starts a private tmux server (its own socket, no configuration),
runs the program from a shell in a detached pane, types with send-keys and
reads the window with capture-pane -e, whose SGR sequences give every cell's
colours. The runs:

- a whole run in 80 x 25 with the real clock and tmux's own TERM: the banner,
  prompts, echoed answers (with line editing through tmux's key sequences,
  Esc and the next keys in one send-keys), the closing screen, the end, the
  shell's terminal afterwards, APP.TXT;
- a whole run in 80 x 24, the default window of most terminals, with the
  clock frozen at noon: every screen exactly as the random source gives it;
- a whole run in 132 x 43, 24-bit colour, with the clock frozen at noon:
  every screen exactly as the random source gives it, nothing outside the
  top-left 80 x 25;
- a run started in 79 x 24, 16 colours, clock at noon: the notice, typing
  while it is up, enlarging, resizes in the middle of the run and of a
  banner, and Ctrl-C; and a fault reported while the notice is up;
- a dropped connection: the program behind relay.py, which stands for an
  SSH client and server, in a pane that is the caller's own terminal; the
  relay is killed while a banner is drawn, while a line input waits and at
  the closing screen (and the program itself killed there), and
  the pane's shell then writes: autowrap, colours and cursor as it has them;
- GNU screen inside the pane, with COLORTERM=truecolor from outside: the
  first screen in its colours, as GNU screen shows it to tmux; and GNU
  screen with TERM=xterm-256color, every cell painted black;
- given the listener, the program served to a real telnet client
  (telnet_checks.py).

The last line printed is "N passed, N failed"; the exit code is 1 on a failure.
"""

import os
import re
import shlex
import shutil
import signal
import string
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # leave no cache in the source tree
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import pc_palette  # noqa: E402

ROWS, COLUMNS = 25, 80
WAIT = 60.0  # seconds allowed for anything the program is due to show

# ------------------------------------------------------------------ colours

# PC colour number -> the colour the program sends, as tmux reports it back.
PALETTE = pc_palette.load()


def colour_code(pc, depth):
    if depth == "24bit":
        v = PALETTE[pc].vga
        return ("rgb", v >> 16, (v >> 8) & 0xFF, v & 0xFF)
    if depth == "256":
        return ("256", PALETTE[pc].nearest256)
    return ("16", PALETTE[pc].ansi)


def pc_of(code, depth):
    """The PC colour number a reported colour stands for, or None."""
    for pc in range(16):
        if colour_code(pc, depth) == code:
            return pc
    return None


def depth_for(term, colorterm):
    if colorterm in ("truecolor", "24bit"):
        return "24bit"
    return "256" if "256col" in term else "16"


# ------------------------------------------------------- the program's own facts

def c_string(body):
    """The bytes of a C++ string literal's body (between the quotes)."""
    out, i = bytearray(), 0
    while i < len(body):
        if body[i] != "\\":
            out += body[i].encode("latin-1")
            i += 1
        elif body[i + 1] == "x":
            j = i + 2
            while j < len(body) and body[j] in string.hexdigits:
                j += 1
            out.append(int(body[i + 2:j], 16))
            i = j
        else:
            out += {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\", '"': b'"'}[body[i + 1]]
            i += 2
    return bytes(out)


def source(name):
    with open(os.path.join(ROOT, "src", name), encoding="latin-1") as f:
        return f.read()


def string_constants(text):
    """constexpr std::string_view NAME = "..."; or NAME{"...", LENGTH}; -> {NAME: bytes}"""
    found = {}
    for name, body, length in re.findall(
            r'constexpr\s+std::string_view\s+(k\w+)\s*(?:=\s*|\{)"((?:[^"\\]|\\.)*)"(?:\s*,\s*(\d+))?', text):
        value = c_string(body)
        found[name] = value[:int(length)] if length else value
    return found


def member_table(text, name):
    """The {"text", &AnswerSet::field} pairs of the table `name`, in order."""
    block = re.search(name + r"\[8\]\s*=\s*\{(.*?)\};", text, re.S).group(1)
    return [(c_string(t), field) for t, field in re.findall(r'\{"((?:[^"\\]|\\.)*)",\s*&AnswerSet::(\w+)\}', block)]


# The colours of a whole run with the clock frozen at 12:00:00.00, worked
# out by hand from the random source's rule (a 24-bit state, one step
# state * 0xFD43FD + 0xC39EC3 mod 2^24 giving the colour
# floor(15 * state / 2^24) + 1, a pick reseeding bits 8-23 from the clock's
# double pattern first): noon is 43200.0 = 0x40E5180000000000, so each pick
# reseeds to 0x58E5 in bits 8-23. Per question screen the banner's four
# final colours (a pick, then the sweep's own step, per line), or None for
# the sixth, which has no banner, and the prompt's pick; then the closing
# screen's five sweeps.
NOON_SCREENS = [
    ([8, 15, 5, 7], 7),
    ([1, 4, 10, 10], 6),
    ([15, 3, 7, 10], 15),
    ([3, 12, 15, 1], 15),
    ([6, 7, 14, 1], 2),
    (None, 14),
    ([5, 12, 1, 3], 1),
    ([11, 1, 7, 10], 3),
]
NOON_CLOSING = [13, 5, 9, 3, 3]


def noon_colours():
    return NOON_SCREENS, NOON_CLOSING


# ---------------------------------------------------------- what is shown

class Cell:
    __slots__ = ("ch", "fg", "bg", "blink")

    def __init__(self, ch=" ", fg=None, bg=None, blink=False):
        self.ch, self.fg, self.bg, self.blink = ch, fg, bg, blink


def apply_sgr(params, attr):
    ps = [int(p) if p.isdigit() else 0 for p in params.replace(":", ";").split(";")] if params else [0]
    i = 0
    while i < len(ps):
        p = ps[i]
        if p == 0:
            attr.update(fg=None, bg=None, blink=False)
        elif 30 <= p <= 37:
            attr["fg"] = ("16", p - 30)
        elif 90 <= p <= 97:
            attr["fg"] = ("16", p - 90 + 8)
        elif p == 39:
            attr["fg"] = None
        elif 40 <= p <= 47:
            attr["bg"] = ("16", p - 40)
        elif 100 <= p <= 107:
            attr["bg"] = ("16", p - 100 + 8)
        elif p == 49:
            attr["bg"] = None
        elif p in (38, 48) and i + 1 < len(ps):
            key = "fg" if p == 38 else "bg"
            if ps[i + 1] == 5 and i + 2 < len(ps):
                attr[key] = ("256", ps[i + 2])
                i += 2
            elif ps[i + 1] == 2 and i + 4 < len(ps):
                attr[key] = ("rgb", ps[i + 2], ps[i + 3], ps[i + 4])
                i += 4
        elif p == 5:
            attr["blink"] = True
        elif p == 25:
            attr["blink"] = False
        i += 1


def parse_capture(text, columns, rows):
    """capture-pane -p -e output -> rows x columns of Cells. tmux carries the
    attributes from one line to the next."""
    grid = [[Cell() for _ in range(columns)] for _ in range(rows)]
    attr = {"fg": None, "bg": None, "blink": False}
    for r, line in enumerate(text.split("\n")[:rows]):
        c, i = 0, 0
        while i < len(line):
            ch = line[i]
            if ch == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not ("\x40" <= line[j] <= "\x7e"):
                    j += 1
                if j < len(line) and line[j] == "m":
                    apply_sgr(line[i + 2:j], attr)
                i = j + 1
                continue
            if c < columns:
                grid[r][c] = Cell(ch, attr["fg"], attr["bg"], attr["blink"])
            c += 1
            i += 1
    return grid


class Frame:
    """What the window should show: texts at positions, each with a colour
    label. Cells with the same label share one colour; a label found in the
    colours given to `problems` must have that colour; None: not checked."""

    def __init__(self):
        self.items = []

    def put(self, row, column, text, label=None):
        self.items.append((row, column, text, label))
        return self

    def problems(self, grid, depth, colours=None, limit=6):
        colours = colours or {}
        want = {}
        for row, column, text, label in self.items:
            for k, ch in enumerate(text):
                want[(row, column + k)] = (ch, label)
        found, seen = [], {}
        for r, cells in enumerate(grid, 1):
            for c, cell in enumerate(cells, 1):
                ch, label = want.get((r, c), (" ", None))
                if cell.ch != ch:
                    found.append(f"row {r} column {c} shows {cell.ch!r}, not {ch!r}")
                    continue
                if ch == " " or label is None:
                    continue
                pc = pc_of(cell.fg, depth)
                if pc is None or cell.bg != colour_code(0, depth) or cell.blink:
                    found.append(f"row {r} column {c} {ch!r} is fg {cell.fg} bg {cell.bg}"
                                 f"{' blinking' if cell.blink else ''}, not a PC colour on black")
                    continue
                seen.setdefault(label, {}).setdefault(pc, (r, c))
                if label in colours and pc != colours[label]:
                    found.append(f"row {r} column {c} {ch!r} is PC colour {pc}, not {colours[label]} ({label})")
        for label, pcs in seen.items():
            if len(pcs) > 1:
                found.append(f"{label} is in several colours: {pcs}")
        return found[:limit]

    def colours_seen(self, grid, depth):
        out = {}
        for row, column, text, label in self.items:
            for k, ch in enumerate(text):
                if ch != " " and label is not None and row <= len(grid) and column + k <= len(grid[0]):
                    out.setdefault(label, pc_of(grid[row - 1][column + k - 1].fg, depth))
        return out


# ------------------------------------------------------------ the program's screens

BANNER = ["sTRoBeLiTeS AppLAcTiON", "EMAiL ApP.TxT TO [VEXOR] iN VORN",
          "PRESDENT = MoRdeN7", "ViCE PRESDENT = Orin"]
QUESTIONS = [("HANDLE:    ", 5), ("NAME:    ", 5), ("AGE:     ", 5), ("PHONE:   ", 5),
             ("ADDRESS: ", 5), ("ADD2:    ", 6), ("GROUPS:  ", 5), ("POSiTiON:", 6)]
ROLE_LIST = " COURIER, HACKER, PHREAKER, CODER, PROGRAMER?"
CLOSING = ["                 E-MAiL ThE App.TxT FiLE To [VExOr] At VOrN",
           "                           OR Orin aT DusKY BArN           ",
           "Thanx go to", "Halvard coded the display routines", "Vexor/SBL made the group"]
KEY_PROMPT = "Press any key to exit this dump!"
BREAK_PROMPT = "Press any key to return to system"


def question_frame(q, answers, typed):
    """Question q (1-8) with the earlier answers given and `typed` on its line."""
    f = Frame()
    for i, line in enumerate(BANNER, 1):
        f.put(i, 1, line, f"b{i}")
    if q == 6:
        f.put(5, 1, QUESTIONS[4][0] + answers[4], "p5")
    if q == 8:
        f.put(5, 1, ROLE_LIST, "b4")  # no pick of its own: the banner's last colour
    prompt, row = QUESTIONS[q - 1]
    f.put(row, 1, prompt + typed, "p")
    return f


def question_colours(q, noon):
    banner, prompt = noon[0][q - 1]
    colours = {"p": prompt}
    if q == 6:
        banner = noon[0][4][0]
        colours["p5"] = noon[0][4][1]
    colours.update({f"b{i}": c for i, c in enumerate(banner, 1)})
    return colours


def closing_frame():
    f = Frame()
    for i, line in enumerate(CLOSING, 1):
        f.put(i, 1, line, f"c{i}")
    return f.put(13, 20, KEY_PROMPT, "key")


def closing_colours(noon):
    return {f"c{i}": c for i, c in enumerate(noon[1], 1)}


def notice_frame(columns, rows, asked=24):
    """The notice in a window of columns x rows, asking for 80 x asked."""
    line1, line2 = "This screen needs a window of", f"at least 80 \u00d7 {asked}"
    top = (rows - 2) // 2 + 1
    return (Frame().put(top, (columns - len(line1)) // 2 + 1, line1)
            .put(top + 1, (columns - len(line2)) // 2 + 1, line2))


# The answers typed, with the editing that makes them, and what each ends as.
# ("text", s) types s literally, ("key", name) presses a tmux key, ("shows", s)
# waits until the line shows s (so that a lone Esc is not taken as the start
# of a longer sequence).
EDITS = [
    ([("text", "Zo\u00e9\u2261Cool")], "Zo\u00e9\u2261Cool", b"Zo\x82\xf0Cool"),
    ([("text", "Dade Mrphy")] + [("key", "Left")] * 4 + [("key", "IC"), ("text", "u"), ("shows", "Dade Murphy"),
      ("key", "C-Left"), ("key", "C-Left"), ("key", "DC"), ("shows", "ade Murphy"),
      ("key", "IC"), ("text", "D"), ("key", "End"), ("text", "xx"), ("shows", "Dade Murphyxx"),
      ("key", "BSpace"), ("key", "BSpace")], "Dade Murphy", b"Dade Murphy"),
    # Alt keys as tmux sends them (Esc and the key in one write): they beep
    # and change nothing, Alt-Backspace included.
    ([("text", "99"), ("shows", "99"), ("keys", ["M-x", "M-BSpace", "M-1"]), ("text", "18")], "9918", b"9918"),
    ([("text", "junk"), ("shows", "junk"), ("key", "Escape"), ("shows", ""), ("text", "555-0199")],
     "555-0199", b"555-0199"),
    ([("text", "1 Main St junk")] + [("key", "Left")] * 5 + [("key", "C-End")], "1 Main St", b"1 Main St"),
    ([("text", "Apt"), ("key", "Tab"), ("text", "2")], "Apt     2", b"Apt     2"),
    ([("text", "none"), ("key", "Home"), ("key", "C-Right"), ("text", "!")], "none!", b"none!"),
    ([("text", "CODER"), ("key", "Right")], "CODER", b"CODER "),  # Right at the end adds a blank
]


# The record's format (record/record_format.h): the header, the labelled
# answers in the file's order, the marker, each line ended alike.
RECORD_TEXTS = string_constants(source("record/record_format.h"))
RECORD_LINES = member_table(source("record/record_format.h"), "kRecordLineFields")
ASKED = [field for _, field in member_table(source("record/record_format.h"), "kAnswerFields")]


def record(answers):
    """The record of answers given in the order they are asked."""
    answer = dict(zip(ASKED, answers))
    lines = ([RECORD_TEXTS["kRecordHeader"]] + [label + answer[field] for label, field in RECORD_LINES] +
             [RECORD_TEXTS["kRecordMarker"]])
    return b"".join(line + RECORD_TEXTS["kLineEnd"] for line in lines)


# ------------------------------------------------------------------ tmux

class Terminal:
    """A private tmux server with one window running the program from sh."""

    count = 0

    def __init__(self, workdir, columns, rows, program, after=""):
        """after: shell commands run once the program has ended."""
        Terminal.count += 1
        self.workdir, self.columns, self.rows = workdir, columns, rows
        self.base = ["tmux", "-L", f"sbl-test-{os.getpid()}-{Terminal.count}", "-f", "/dev/null"]
        env = {k: v for k, v in os.environ.items()
               if k not in ("TMUX", "TMUX_PANE", "COLORTERM", "NO_COLOR", "LC_ALL", "LC_CTYPE", "LANGUAGE")}
        env.update(LANG="C.UTF-8", SHELL="/bin/sh")
        env.setdefault("TERM", "xterm")
        script = ('echo "$TERM" > term.txt; stty -a > stty.before; ' + program +
                  '; echo EXIT=$?; stty -a > stty.after; ' + after + 'exec sleep 100000')
        subprocess.run(self.base + ["new-session", "-d", "-x", str(columns), "-y", str(rows),
                                    "-c", workdir, "sh -c " + shlex.quote(script)],
                       env=env, check=True, timeout=30)

    def tmux(self, *args):
        return subprocess.run(self.base + list(args), capture_output=True, check=True,
                              timeout=30).stdout.decode("utf-8", "replace")

    def kill(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True, timeout=30)

    def grid(self):
        return parse_capture(self.tmux("capture-pane", "-p", "-e", "-N"), self.columns, self.rows)

    def text(self, row):
        return "".join(c.ch for c in self.grid()[row - 1]).rstrip()

    def pid_of(self, name):
        """The process id written to a file of the working directory, or None."""
        data = self.wait_file(name)
        return int(data) if data else None

    def state(self):
        """Cursor row, column (1-based), cursor shown, autowrap on."""
        out = self.tmux("display-message", "-p", "#{cursor_y} #{cursor_x} #{cursor_flag} #{wrap_flag}").split()
        return int(out[0]) + 1, int(out[1]) + 1, out[2] == "1", out[3] == "1"

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def key(self, name):
        self.tmux("send-keys", name)

    def resize(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.tmux("resize-window", "-x", str(columns), "-y", str(rows))

    def file(self, name):
        path = os.path.join(self.workdir, name)
        return open(path, "rb").read() if os.path.exists(path) else None

    def wait_file(self, name):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            data = self.file(name)
            if data:
                return data
            time.sleep(0.1)
        return self.file(name)

    def wait_frame(self, frame, depth, colours=None):
        """Polls until the window shows frame; returns the problems of the last look."""
        deadline = time.monotonic() + WAIT
        while True:
            grid = self.grid()
            found = frame.problems(grid, depth, colours)
            if not found or time.monotonic() > deadline:
                return found, grid
            time.sleep(0.1)

    def wait_line(self, row, text, patience=WAIT):
        deadline = time.monotonic() + patience
        while True:
            shown = self.text(row)
            if shown == text or time.monotonic() > deadline:
                return shown
            time.sleep(0.05)


# ------------------------------------------------------------------ checks

passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok      {name}")
    else:
        failed += 1
        print(f"FAILED  {name}: {detail}")
    sys.stdout.flush()
    return ok


def check_frame(t, name, frame, depth, colours=None):
    found, grid = t.wait_frame(frame, depth, colours)
    return check(name, not found, "; ".join(found)), grid


def type_answer(t, name, q, edits, answers_shown, depth, colours):
    """Types one answer with its edits; checks the line as it goes."""
    prompt, row = QUESTIONS[q - 1]
    actions, final, _ = edits
    for kind, value in actions:
        if kind == "text":
            t.type(value)
        elif kind == "key":
            t.key(value)
        elif kind == "keys":
            t.tmux("send-keys", *value)
        else:
            shown = t.wait_line(row, (prompt + value).rstrip())
            if shown != (prompt + value).rstrip():
                check(f"{name}: question {q}: editing shows {value!r}", False, f"row {row} shows {shown!r}")
                return
    frame = question_frame(q, answers_shown, final)
    ok, _ = check_frame(t, f"{name}: question {q}: answer echoed in the prompt's colour", frame, depth, colours)
    if ok:
        r, c, shown, _ = t.state()
        # The cursor after the last character typed (the trailing blank of the
        # eighth answer included).
        want = (row, len(prompt) + len(final) + 1 + (q == 8))
        check(f"{name}: question {q}: cursor after the answer", (r, c) == want and shown, f"at {(r, c)} shown={shown}")
    t.key("Enter")


def stty_settings(data):
    """What stty -a showed, less the window size, which a resize changes."""
    return re.sub(r"rows \d+; columns \d+;", "", (data or b"").decode(errors="replace"))


def check_end(t, name, exit_row=1):
    """The program has ended: cleared screen (or what a break leaves), EXIT=0,
    the cursor shown, autowrap back, default colours, stty as before."""
    deadline = time.monotonic() + WAIT
    while t.text(exit_row) != "EXIT=0" and time.monotonic() < deadline:
        time.sleep(0.1)
    grid = t.grid()
    check(f"{name}: exit code 0", t.text(exit_row) == "EXIT=0", f"row {exit_row} shows {t.text(exit_row)!r}")
    exit_cells = grid[exit_row - 1][:6]
    check(f"{name}: the shell writes in the terminal's own colours afterwards",
          all(c.fg is None and c.bg is None and not c.blink for c in exit_cells),
          f"EXIT=0 is fg {exit_cells[0].fg} bg {exit_cells[0].bg}")
    after = stty_settings(t.wait_file("stty.after"))
    before = stty_settings(t.file("stty.before"))
    check(f"{name}: stty -a the same before and after", before != "" and after == before,
          f"\n  before {before!r}\n  after  {after!r}")
    r, c, shown, wrap = t.state()
    check(f"{name}: cursor shown and autowrap on after the end", shown and wrap, f"shown={shown} wrap={wrap}")
    return grid


def whole_run(workdir, name, columns, rows, binary, env_prefix, noon, colorterm=""):
    """Eight questions, the closing screen and the end, in a window of the size given."""
    os.makedirs(workdir)
    t = Terminal(workdir, columns, rows, env_prefix + shlex.quote(binary))
    try:
        # Wait for the first prompt by its text before judging colours.
        shown = t.wait_line(5, QUESTIONS[0][0].rstrip())
        term = (t.file("term.txt") or b"").decode().strip()
        depth = depth_for(term, colorterm)
        print(f"# {name}: {columns} x {rows}, TERM={term}, colours: {depth}, clock: {'noon' if noon else 'real'}")
        if not check(f"{name}: first prompt on row 5", shown == "HANDLE:", f"row 5 shows {shown!r}"):
            return
        check(f"{name}: APP.TXT created empty before the first question", t.file("APP.TXT") == b"",
              repr(t.file("APP.TXT")))
        typed = []
        for q in range(1, 9):
            colours = question_colours(q, noon) if noon else None
            frame = question_frame(q, [e[1] for e in EDITS[:q - 1]], "")
            what = "banner rows 1-4, prompt" + (" row 6 under the fifth answer" if q == 6 else "")
            ok, grid = check_frame(t, f"{name}: question {q}: {what}", frame, depth, colours)
            if not ok:
                return
            if q == 1 and not noon:
                print(f"#   colours seen: {frame.colours_seen(grid, depth)}")
            r, c, cursor, wrap = t.state()
            prompt, row = QUESTIONS[q - 1]
            # Autowrap stays the terminal's own between frames.
            check(f"{name}: question {q}: cursor shown right after the prompt, autowrap on",
                  (r, c) == (row, len(prompt) + 1) and cursor and wrap,
                  f"at {(r, c)} shown={cursor} wrap={wrap}")
            type_answer(t, name, q, EDITS[q - 1], [e[1] for e in EDITS[:q - 1]], depth, colours)
            typed.append(EDITS[q - 1][2])

        frame = closing_frame()
        ok, grid = check_frame(t, f"{name}: closing screen lines and key prompt at row 13 column 20", frame, depth,
                               closing_colours(noon) if noon else None)
        if ok:
            r, c, cursor, _ = t.state()
            # The key wait shows the cursor below the prompt, so that a caller
            # who hangs up here gets a shell with its cursor.
            check(f"{name}: cursor shown below the key prompt on the closing screen", cursor and (r, c) == (14, 1),
                  f"at {(r, c)} shown={cursor}")
            # The key prompt is picked anew on every pass: another colour comes.
            first_colour = frame.colours_seen(grid, depth)["key"]
            deadline, other = time.monotonic() + WAIT, first_colour
            while other == first_colour and time.monotonic() < deadline:
                time.sleep(0.02)
                other = frame.colours_seen(t.grid(), depth).get("key")
            check(f"{name}: key prompt changes colour while it waits", other != first_colour,
                  f"stayed PC colour {first_colour}")
        t.key("q")
        grid = check_end(t, name)
        check(f"{name}: screen cleared at the end", all(
            "".join(c.ch for c in row).strip() == "" for row in grid[1:]),
              "rows below the shell's line: " + repr(["".join(c.ch for c in row).rstrip() for row in grid[1:6]]))
        want = record(typed)
        got = t.file("APP.TXT")
        check(f"{name}: APP.TXT holds the record in CP437 (0x82, 0xF0), CR LF lines", got == want,
              f"\n  got  {got!r}\n  want {want!r}")
    finally:
        t.kill()


class Stop(Exception):
    """A step failed that the rest of the run builds on."""


def must(t, name, frame, depth, colours=None):
    if not check_frame(t, name, frame, depth, colours)[0]:
        raise Stop()


def small_window_run(workdir, binary, env_prefix, noon):
    """Starts too narrow, is enlarged, resized in the middle of the run, broken off."""
    name = "79 x 24 then resized"
    os.makedirs(workdir)
    t = Terminal(workdir, 79, 24, env_prefix + shlex.quote(binary))
    depth = "16"
    print(f"# {name}: TERM=screen, colours: 16, clock: noon")
    try:
        must(t, f"{name}: 79 x 24 shows only the centred notice", notice_frame(79, 24), depth)
        # Keys still work while the notice is up: the first answer, typed blind.
        t.type("early")
        t.key("Enter")
        t.resize(80, 25)
        answers = ["early"]
        must(t, f"{name}: enlarged to 80 x 25, the second screen exactly", question_frame(2, answers, ""),
             depth, question_colours(2, noon))
        t.resize(100, 30)
        must(t, f"{name}: 100 x 30, the same screen top left, nothing outside",
             question_frame(2, answers, ""), depth, question_colours(2, noon))
        t.resize(60, 20)
        must(t, f"{name}: 60 x 20, the notice centred anew", notice_frame(60, 20), depth)
        t.resize(80, 24)
        must(t, f"{name}: 80 x 24, the screen exactly", question_frame(2, answers, ""),
             depth, question_colours(2, noon))
        t.resize(80, 25)
        must(t, f"{name}: back to 80 x 25, the screen exactly", question_frame(2, answers, ""),
             depth, question_colours(2, noon))
        # A resize while the third screen's banner is being swept in.
        t.type("Dade")
        t.key("Enter")
        t.resize(90, 28)
        answers.append("Dade")
        must(t, f"{name}: resized during a banner, the third screen exactly", question_frame(3, answers, ""),
             depth, question_colours(3, noon))
        t.resize(80, 25)
        t.type("4")
        t.key("C-c")
        frame = question_frame(3, answers, "4*Break*").put(6, 1, BREAK_PROMPT)
        must(t, f"{name}: Ctrl-C shows *Break* after the answer, then the key prompt", frame, depth,
             question_colours(3, noon))
        # The key that ends it must come after the short pause, which
        # discards whatever was typed before: press one until it is taken.
        deadline = time.monotonic() + WAIT
        while t.text(7) != "EXIT=0" and time.monotonic() < deadline:
            t.key("q")
            t.wait_line(7, "EXIT=0", patience=1.0)
        check_end(t, f"{name}: after the break", exit_row=7)
        check(f"{name}: a broken-off run leaves APP.TXT empty", t.file("APP.TXT") == b"", repr(t.file("APP.TXT")))
    except Stop:
        pass
    finally:
        t.kill()


def small_window_fault_run(workdir, binary, env_prefix):
    """A fault reported while the window is too small reaches the shell."""
    name = "79 x 24 fault"
    os.makedirs(os.path.join(workdir, "APP.TXT"))
    t = Terminal(workdir, 79, 24, env_prefix + shlex.quote(binary))
    print(f"# {name}: APP.TXT is a directory")
    try:
        must(t, f"{name}: the notice is up while the report waits for a key", notice_frame(79, 24), "16")
        report = "Path/File access error in module SBL      at address 1A00:0012"
        deadline = time.monotonic() + WAIT
        while t.text(5) != "EXIT=255" and time.monotonic() < deadline:
            t.key("q")
            t.wait_line(5, "EXIT=255", patience=1.0)
        shown = [t.text(r) for r in range(1, 6)]
        check(f"{name}: the shell is left the report and the key prompt, then the exit code",
              shown == ["", report, "", "Press any key to return to system", "EXIT=255"], repr(shown))
    except Stop:
        pass
    finally:
        t.kill()


def ended(pid):
    """The process is gone, or a zombie that nobody waits for yet."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return any(line.startswith("State:") and "Z" in line for line in f)
    except OSError:
        return True


def dropped_connection_run(workdir, binary, relay, when):
    """The caller's connection drops (the relay gets SIGTERM) while a banner is
    drawn, while a line input waits or at the closing screen, or the program
    is killed outright (SIGKILL) at the closing screen; then the pane's shell
    writes EXIT=, a marker and a line of 100 characters. The program gets no
    word to the pane after the drop: what the pane is left with is what its
    last frame made of it."""
    name = f"connection dropped {when}"
    os.makedirs(workdir)
    after = 'echo AFTER; printf "x%.0s" $(seq 100); echo; '
    t = Terminal(workdir, 80, 25, f"python3 {shlex.quote(relay)} . {shlex.quote(binary)}", after)
    print(f"# {name}: the relay stands for ssh and sshd, the pane for the caller's terminal")
    try:
        deadline = time.monotonic() + WAIT
        if when == "during a banner":
            while not (t.text(1) and t.text(5) == "") and time.monotonic() < deadline:
                time.sleep(0.01)
        elif "closing screen" in when:
            t.wait_line(5, QUESTIONS[0][0].rstrip())
            t.type("h\rn\ra\rp\rad\rad2\rg\rpos\r")
            shown = t.wait_line(13, " " * 19 + KEY_PROMPT, patience=8 * WAIT)
            if not check(f"{name}: the closing screen waits for its key", shown == " " * 19 + KEY_PROMPT,
                         f"row 13 shows {shown!r}"):
                return
            time.sleep(0.3)  # a few passes of the key wait
        else:
            shown = t.wait_line(5, QUESTIONS[0][0].rstrip())
            if not check(f"{name}: first prompt on row 5", shown == "HANDLE:", f"row 5 shows {shown!r}"):
                return
            t.type("abc")
            t.wait_line(5, "HANDLE:    abc")
        relay_pid, program_pid = t.pid_of("relay.pid"), t.pid_of("program.pid")
        if not check(f"{name}: the relay started the program", relay_pid and program_pid, "no pid files"):
            return
        if "killed" in when:
            os.kill(program_pid, signal.SIGKILL)
        else:
            os.kill(relay_pid, signal.SIGTERM)
        deadline = time.monotonic() + WAIT
        while "AFTER" not in [t.text(r) for r in range(1, 26)] and time.monotonic() < deadline:
            time.sleep(0.1)
        grid = t.grid()
        rows = ["".join(c.ch for c in row).rstrip() for row in grid]
        if not check(f"{name}: the shell goes on after the relay", "AFTER" in rows, repr(rows)):
            return
        marker = rows.index("AFTER")
        if when == "during a banner":
            check(f"{name}: the connection dropped before the prompt came",
                  not any("HANDLE:" in row for row in rows), repr(rows[:6]))
        r, c, cursor, wrap = t.state()
        check(f"{name}: autowrap is on for the shell", wrap, "wrap_flag 0")
        check(f"{name}: a long line of the shell wraps onto the next row",
              rows[marker + 1:marker + 3] == ["x" * 80, "x" * 20], repr(rows[marker + 1:marker + 3]))
        cells = grid[marker][:5]
        own_colours = all(cell.fg is None and cell.bg is None and not cell.blink for cell in cells)
        # Every frame before a pause ends in the terminal's own colours.
        check(f"{name}: the shell writes in the terminal's own colours", own_colours,
              f"AFTER is fg {cells[0].fg} bg {cells[0].bg}")
        if when == "during a banner":
            # The cursor stays hidden for the second or two a banner sweeps.
            print(f"#   the cursor is {'shown' if cursor else 'hidden'} after a drop during a banner")
        else:
            check(f"{name}: the cursor shows", cursor, "cursor_flag 0")
        before, after_settings = stty_settings(t.file("stty.before")), stty_settings(t.wait_file("stty.after"))
        check(f"{name}: the terminal's settings as before (the relay puts them back)",
              before != "" and after_settings == before, f"\n  before {before!r}\n  after  {after_settings!r}")
        deadline = time.monotonic() + WAIT
        while not ended(program_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        check(f"{name}: the program ends (SIGHUP from its closed terminal)", ended(program_pid),
              f"process {program_pid} still runs")
    finally:
        t.kill()


def gnu_screen_run(workdir, binary, shim, noon):
    """The program in GNU screen, which takes no 24-bit colour, while
    COLORTERM=truecolor comes in from outside: the first screen in its own
    colours, as GNU screen draws it in the pane."""
    name = "GNU screen"
    if not shutil.which("screen"):
        print("# skipped: the GNU screen run needs Debian's screen, which could not be installed"
              " (as root: apt-get install screen)")
        return
    os.makedirs(workdir)
    screendir = os.path.join(workdir, "screens")  # sessions of this run only
    os.makedirs(screendir, mode=0o700)
    inner = ('echo "$TERM|$STY|$COLORTERM" > inner.txt; exec env LD_PRELOAD=' + shlex.quote(shim) +
             " TZ=UTC " + shlex.quote(binary))
    program = (f"env SCREENDIR={shlex.quote(screendir)} COLORTERM=truecolor screen -c /dev/null "
               f"sh -c {shlex.quote(inner)}")
    t = Terminal(workdir, 80, 25, program)
    try:
        # GNU screen passes the program's 16 colours on as they are.
        check_frame(t, f"{name}: the first screen in its colours", question_frame(1, [], ""), "16",
                    question_colours(1, noon))
        term, sty, colorterm = ((t.wait_file("inner.txt") or b"").decode().strip() + "||").split("|")[:3]
        print(f"# {name}: TERM={term} STY={sty} COLORTERM={colorterm} in the window")
        check(f"{name}: the program ran in a window of GNU screen with COLORTERM=truecolor",
              term.startswith("screen") and sty != "" and colorterm == "truecolor", f"{term!r} {sty!r} {colorterm!r}")
    finally:
        env = dict(os.environ, SCREENDIR=screendir)
        for session in os.listdir(screendir) if os.path.isdir(screendir) else []:
            subprocess.run(["screen", "-S", session, "-X", "quit"], env=env, capture_output=True, timeout=30)
        t.kill()


def gnu_screen_xterm_term_run(workdir, binary):
    """GNU screen started as "screen -T xterm-256color" (or with "term" in a
    .screenrc) and COLORTERM=truecolor from outside: 256 colours at most, and
    since screen erases in the outside terminal's background, not the one in
    force, the program paints every blank black itself. The pane's own
    background stands for a light terminal: no cell of the first question
    screen may be left in it."""
    name = "GNU screen with TERM=xterm-256color"
    if not shutil.which("screen"):
        print("# skipped: the GNU screen run needs Debian's screen, which could not be installed"
              " (as root: apt-get install screen)")
        return
    os.makedirs(workdir)
    screendir = os.path.join(workdir, "screens")
    os.makedirs(screendir, mode=0o700)
    inner = 'echo "$TERM|$STY|$COLORTERM" > inner.txt; exec ' + shlex.quote(binary)
    program = (f"env SCREENDIR={shlex.quote(screendir)} COLORTERM=truecolor TERM=xterm-256color "
               f"screen -T xterm-256color -c /dev/null sh -c {shlex.quote(inner)}")
    t = Terminal(workdir, 80, 25, program)
    try:
        shown = t.wait_line(5, QUESTIONS[0][0].rstrip())
        if not check(f"{name}: the first prompt on row 5", shown == "HANDLE:", f"row 5 shows {shown!r}"):
            return
        time.sleep(0.3)
        term, sty, colorterm = ((t.wait_file("inner.txt") or b"").decode().strip() + "||").split("|")[:3]
        check(f"{name}: the program ran in GNU screen with TERM=xterm-256color and COLORTERM=truecolor",
              term == "xterm-256color" and sty != "" and colorterm == "truecolor", f"{term!r} {sty!r} {colorterm!r}")
        grid = t.grid()
        light = [(r + 1, c + 1) for r, row in enumerate(grid[:24]) for c, cell in enumerate(row) if cell.bg is None]
        check(f"{name}: every cell on black, none in the terminal's own background", not light,
              f"{len(light)} cells, the first at {light[:3]}")
        rgb = [cell for row in grid for cell in row if cell.fg and cell.fg[0] == "rgb"]
        check(f"{name}: no 24-bit colour came through", not rgb, f"{len(rgb)} cells")
        greys = {cell.fg for row in grid[:4] for cell in row if cell.ch != " "}
        check(f"{name}: the banner in colour, not one grey", len(greys) > 1, repr(greys))
    finally:
        env = dict(os.environ, SCREENDIR=screendir)
        for session in os.listdir(screendir) if os.path.isdir(screendir) else []:
            subprocess.run(["screen", "-S", session, "-X", "quit"], env=env, capture_output=True, timeout=30)
        t.kill()


def main():
    binary, shim, tmp = sys.argv[1:4]
    relay = os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay.py")
    noon = noon_colours()
    frozen = f"env LD_PRELOAD={shlex.quote(shim)} TZ=UTC "
    whole_run(os.path.join(tmp, "real"), "80 x 25", 80, 25, binary, "", None)
    whole_run(os.path.join(tmp, "noon24"), "80 x 24 at noon", 80, 24, binary, frozen, noon)
    whole_run(os.path.join(tmp, "noon"), "132 x 43 at noon", 132, 43, binary,
              frozen + "COLORTERM=truecolor ", noon, colorterm="truecolor")
    small_window_run(os.path.join(tmp, "small"), binary, frozen + "TERM=screen ", noon)
    small_window_fault_run(os.path.join(tmp, "small-fault"), binary, "TERM=screen ")
    dropped_connection_run(os.path.join(tmp, "dropped-banner"), binary, relay, "during a banner")
    dropped_connection_run(os.path.join(tmp, "dropped-question"), binary, relay, "while a line input waits")
    dropped_connection_run(os.path.join(tmp, "dropped-closing"), binary, relay, "at the closing screen")
    dropped_connection_run(os.path.join(tmp, "killed-closing"), binary, relay,
                           "at the closing screen, the program killed")
    gnu_screen_run(os.path.join(tmp, "screen"), binary, shim, noon)
    gnu_screen_xterm_term_run(os.path.join(tmp, "screen-xterm"), binary)
    if len(sys.argv) > 4:  # a real telnet client against the tests' own listener
        sys.dont_write_bytecode = True  # leave no cache in the source tree
        import telnet_checks
        telnet_checks.run_all(sys.modules[__name__], binary, sys.argv[4], tmp)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
