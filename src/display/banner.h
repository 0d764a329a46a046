// The four-line heading of every cleared question screen.
#pragma once

// Draws the banner on rows 1-4, each line swept in after a colour pick. The
// cursor is left on row 4 in column 21.
void DrawBanner();
