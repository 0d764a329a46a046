// A wall clock that always reads 12:00:00.00 (with TZ=UTC), preloaded so that
// every colour the program picks follows from its random source alone. The
// monotonic clock behind the pauses keeps running.
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

int clock_gettime(clockid_t id, struct timespec *ts) {
    if (id == CLOCK_REALTIME) {
        ts->tv_sec = 12 * 3600;
        ts->tv_nsec = 0;
        return 0;
    }
    return (int)syscall(SYS_clock_gettime, id, ts);
}

int gettimeofday(struct timeval *tv, void *tz) {
    (void)tz;
    tv->tv_sec = 12 * 3600;
    tv->tv_usec = 0;
    return 0;
}

time_t time(time_t *t) {
    if (t) *t = 12 * 3600;
    return 12 * 3600;
}
