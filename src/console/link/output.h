// Bytes to the terminal: the one loop that writes all of a text, and what
// closes off a frame cut short by a terminating signal.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How writing all of a text ended.
enum class WriteEnd {
    Done,        // all of it went out
    Terminated,  // a terminating signal is pending: the rest is abandoned
    Failed,      // the terminal or caller went away, or the time ran out
};

constexpr int64_t kNoDeadline = -1;

// One write to fd. A connection's descriptor (socket) is shared with whoever
// handed it over, so its flags stay untouched: each send is non-blocking by
// itself, and a caller gone away is an error (EPIPE), not SIGPIPE.
ssize_t WriteSome(int fd, bool socket, const char* data, size_t size);

// Writes text from done on to fd, counting what went out in done, until all
// of it is out. Nothing a signal asks for is done here, so a frame is never
// mixed with another. Without a deadline it waits for the terminal as long
// as it takes, and only a terminating signal ends it, checked after every
// return of write (partial ones included); with one (a MonotonicMs time) it
// gives up when the time runs out. Without a deadline, stallMs (-1: none)
// gives up once the terminal has taken nothing for that long.
WriteEnd WriteAll(int fd, bool socket, std::string_view text, size_t& done, int64_t deadline, int stallMs = -1);

// The bytes that complete the escape sequence or UTF-8 character that
// text[0, done) ends inside of, so that a frame abandoned there can be closed
// off and the terminal reads what follows as it should. To a telnet caller,
// text is as sent, and a doubled IAC or a CR NUL cut in two is completed.
std::string RestOfUnit(std::string_view text, size_t done, bool telnet, bool utf8);

// The rest of the unit a frame was abandoned in, kept for the end of the run
// to send first, and taken from here.
void KeepCutShort(std::string rest);
std::string TakeCutShort();

// Nothing kept.
void ResetOutput();
