// The whole console back as before its start, in one place: the terminal and
// what it is made of, the keyboard, the line input and the screen model.
#pragma once

void ResetConsole();
