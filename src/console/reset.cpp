/*
 * Runs the four console resets in sequence, the shared screen model last.
 */
#include "console/reset.h"

#include "console/keyboard.h"
#include "console/line_input.h"
#include "console/screen.h"
#include "console/terminal.h"

void ResetConsole() {
    ResetTerminal();
    ResetKeyboard();
    ResetLineInput();
    ResetScreenModel();
}
