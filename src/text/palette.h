// The 16 PC text colours as a terminal is told to show them: the VGA shade
// for 24-bit colour, the nearest entry of the 256-colour palette, and the
// ANSI colour of a 16-colour terminal. The table is generated from
// tools/pc_palette.tsv by tools/make_palette_table.py.
#pragma once

struct PcColour {
    const char* name;
    unsigned vga;     // 0xRRGGBB
    int ansi;         // ANSI colour 0-15: SGR 30-37 shows 0-7, SGR 90-97 shows 8-15
    int nearest256;   // the closest entry 16-255 of the 256-colour palette
};

// By PC colour number.
extern const PcColour kPcPalette[16];
