/*
 * Works out how much longer a silent pipe or socket may be waited for.
 */
#include "console/link/silent_input.h"

#include <sys/stat.h>

#include "base/clock.h"

int SilenceLeftMs(int fd, bool screenAttached, int64_t sinceMs) {
    struct stat st;
    // A failed fstat also means no limit.
    if (screenAttached || fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return -1;
    int64_t left = sinceMs + kSilentInputLimitMs - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}
