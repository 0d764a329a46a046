// What a step of the record store comes to. The store ends nothing itself:
// a step that fails hands back what the fatal stop is to report, or the
// terminating signal that cut it short, and the intake carries that out.
#pragma once

struct StoreOutcome {
    const char* message = nullptr;   // the failure table's message; none when the step succeeded
    const char* location = nullptr;  // shown after " at address "
    int signal = 0;                  // a terminating signal that came first (the run ends as that signal)

    bool Succeeded() const { return message == nullptr && signal == 0; }
};

// Inside the store a failure is thrown as its outcome from wherever it is
// found, and each entry point catches it and returns it: the lock, the undo
// record and the write are written as a straight line of steps.

// A failure, unless a terminating signal came first (a wait or an open it
// cut short): then the outcome is that signal.
[[noreturn]] void StopStore(const char* message, const char* location);

// Ends the step when a terminating signal has come.
void StopIfTerminated();
