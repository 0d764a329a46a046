// sbl: a membership application taken at the terminal and appended to APP.TXT.
#include "intake/program_end.h"

int main() { RunProgram(); }
