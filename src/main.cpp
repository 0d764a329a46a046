// sbl: a membership application taken at the terminal and appended to APP.TXT.
#include <new>

#include "console/terminal.h"
#include "intake/driver.h"
#include "intake/fatal_stop.h"

int main() {
    StartConsole();
    try {
        RunIntake();
    } catch (const std::bad_alloc&) {
        FatalStop("Out of memory", kLocationNoMemory);
    }
}
