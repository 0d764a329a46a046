/*
 * Delegates to each part's own reset, terminal first and screen model last, keeping no state here.
 */
#include "console/reset.h"

#include "console/link/idle_limit.h"
#include "console/keys/keyboard.h"
#include "console/keys/line_input.h"
#include "console/screen/screen.h"
#include "console/link/terminal.h"

void ResetConsole() {
    ResetTerminal();
    ResetKeyboard();
    ResetIdleLimit();
    ResetLineInput();
    ResetScreenModel();
}
