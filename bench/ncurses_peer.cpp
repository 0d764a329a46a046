// The peer for the terminal-output figures: draws the same frames as the
// program through ncurses, on the terminal named by TERM, with a refresh at
// every pause. It reads the frames from a script:
//
//   cell ROW COLUMN COLOUR BYTE   put one character (PC colour 0-15, ASCII byte)
//   cursor SHOWN ROW COLUMN       show (1) or hide (0) the cursor, and where it stands
//   refresh                       one pause: bring the terminal up to date
//   mark                          writes "MARK" on standard error (where the
//                                 benchmark splits the terminal output)
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "text/palette.h"

namespace {

attr_t colourAttr[16];

// One colour pair per PC colour, on black, in the same terminal colours as
// the program sends for that colour depth.
void MakePairs() {
    start_color();
    for (int pc = 0; pc < 16; ++pc) {
        short fg, bg;
        attr_t extra = 0;
        const PcColour& colour = kPcPalette[pc];
        if (COLORS >= 256) {
            fg = static_cast<short>(colour.nearest256);
            bg = 16;
        } else if (COLORS >= 16) {
            fg = static_cast<short>(colour.ansi);
            bg = COLOR_BLACK;
        } else {
            fg = static_cast<short>(colour.ansi & 7);
            bg = COLOR_BLACK;
            if (colour.ansi & 8) extra = A_BOLD;
        }
        init_pair(static_cast<short>(pc + 1), fg, bg);
        colourAttr[pc] = COLOR_PAIR(pc + 1) | extra;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ncurses_peer SCRIPT\n");
        return 2;
    }
    FILE* script = std::fopen(argv[1], "r");
    if (script == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::setlocale(LC_ALL, "");
    initscr();
    raw();
    noecho();
    nonl();
    MakePairs();
    bkgdset(' ' | colourAttr[7]);
    char word[32];
    while (std::fscanf(script, "%31s", word) == 1) {
        if (std::strcmp(word, "cell") == 0) {
            int row, column, colour, byte;
            if (std::fscanf(script, "%d %d %d %d", &row, &column, &colour, &byte) != 4) break;
            mvaddch(row - 1, column - 1, static_cast<chtype>(byte) | colourAttr[colour & 15]);
        } else if (std::strcmp(word, "cursor") == 0) {
            int shown, row, column;
            if (std::fscanf(script, "%d %d %d", &shown, &row, &column) != 3) break;
            curs_set(shown);
            // A hidden cursor may be left wherever the drawing ended.
            leaveok(stdscr, shown ? FALSE : TRUE);
            if (shown) move(row - 1, column - 1);
        } else if (std::strcmp(word, "refresh") == 0) {
            refresh();
        } else if (std::strcmp(word, "mark") == 0) {
            ssize_t ignored = write(STDERR_FILENO, "MARK", 4);
            (void)ignored;
        }
    }
    endwin();
    return 0;
}
