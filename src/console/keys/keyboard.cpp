#include "console/keys/keyboard.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/clock.h"
#include "console/link/idle_limit.h"
#include "console/run_end.h"
#include "console/link/terminal.h"

namespace {

// The most keys the type-ahead holds (2 Mi keys, 4 MiB). Beyond them, what the
// terminal sends waits in the terminal until the line input has taken keys,
// so that no key of a paste of any size is lost. Up to that, everything sent
// is read as soon as the program looks, so that a break behind a flood is
// seen at once.
constexpr size_t kTypeAheadLimit = size_t{1} << 21;
// The terminal is read in blocks of this size.
constexpr size_t kReadBlock = 16384;
// While keys wait, a key is taken without looking at the terminal; it is
// looked at again after this many, for a break, a signal or more keys.
constexpr size_t kKeysBetweenLooks = 4096;

struct KeyboardState {
    std::vector<Key> typeAhead;  // the keys from head on wait, oldest first
    size_t head = 0;
    size_t breaks = 0;           // Ctrl-C and Ctrl-Break among the waiting keys
    size_t takenSinceLook = 0;   // keys taken since the terminal was last read
    KeyDecoder decoder;
    bool decoderReady = false;
    unsigned char input[4096];  // redirected standard input, read ahead
    size_t inputStart = 0;
    size_t inputEnd = 0;
    bool inputEnded = false;
    bool lastWasCr = false;     // an LF right after it belongs to the same line end
};

KeyboardState keyboard;

bool IsBreak(Key k) { return k.ch == 3 || k == Key{0, kScanBreak}; }

size_t KeysWaiting() { return keyboard.typeAhead.size() - keyboard.head; }

void ClearTypeAhead() {
    keyboard.typeAhead.clear();
    keyboard.head = 0;
    keyboard.breaks = 0;
}

// Takes the oldest waiting key (one must wait).
Key TakeOldest() {
    Key k = keyboard.typeAhead[keyboard.head++];
    if (IsBreak(k)) --keyboard.breaks;
    if (keyboard.head == keyboard.typeAhead.size()) ClearTypeAhead();
    ++keyboard.takenSinceLook;
    return k;
}

// Counts the breaks among the keys from `from` on, just added.
void CountAdded(size_t from) {
    for (size_t i = from; i < keyboard.typeAhead.size(); ++i)
        if (IsBreak(keyboard.typeAhead[i])) ++keyboard.breaks;
}

// Moves the waiting keys to the front once most of the vector is keys
// already taken.
void CompactTypeAhead() {
    if (keyboard.head < kReadBlock || keyboard.head * 2 < keyboard.typeAhead.size()) return;
    auto taken = keyboard.typeAhead.begin() + static_cast<std::ptrdiff_t>(keyboard.head);
    keyboard.typeAhead.erase(keyboard.typeAhead.begin(), taken);
    keyboard.head = 0;
}

// The decoder takes the terminal's character set and keys as they are at its
// first use. That comes after the console's start, which settles both (a
// telnet caller's from what the caller tells) and hands the keys typed
// meanwhile up with the first wait.
void PrepareDecoder() {
    if (keyboard.decoderReady) return;
    keyboard.decoder.utf8 = TerminalTakesUtf8();
    keyboard.decoder.bbsKeys = TerminalSendsBbsKeys();
    keyboard.decoderReady = true;
}

// Waits as WaitForInput does, and queues the keys the wait hands up: a
// Ctrl-Break for each SIGINT, then what was typed during the start.
bool Wait(int fd, int timeoutMs) {
    ConsoleWait wait = WaitForInput(fd, timeoutMs);
    for (int i = 0; i < wait.breaks; ++i) QueueKey({0, 0});  // Ctrl-Break
    if (!wait.typedAhead.empty())
        QueueKeyBytes(reinterpret_cast<const unsigned char*>(wait.typedAhead.data()), wait.typedAhead.size());
    return wait.readable;
}

// How many bytes may be read from the terminal now: each gives at most one
// key (and a sequence cut short, one more when its time runs out).
size_t TypeAheadRoom() {
    size_t held = KeysWaiting() + 1;
    return held < kTypeAheadLimit ? kTypeAheadLimit - held : 0;
}

// Reads what the keyboard holds, as much as the type-ahead can take,
// without waiting: a telnet caller's connection until it has nothing more,
// a terminal a block at a time while it stays readable.
void ReadTerminalBytes() {
    unsigned char bytes[kReadBlock];
    for (;;) {
        size_t room = std::min(sizeof bytes, TypeAheadRoom());
        if (room < sizeof bytes) return;
        bool more;
        size_t n = ReadKeyboard(bytes, room, more);
        QueueKeyBytes(bytes, n);
        if (!more || KeysEnded()) return;
        if (!KeyboardIsConnection() && !Wait(KeyboardFd(), 0)) return;
    }
}

// Reads the terminal now and then while keys wait, else whenever a key is
// asked for.
void LookWhenDue() {
    if (KeysWaiting() == 0 || keyboard.takenSinceLook >= kKeysBetweenLooks) {
        keyboard.takenSinceLook = 0;
        TakeTypedKeys(0);
    }
}

// Waits up to limitMs (-1: no limit) for a key to wait in the type-ahead,
// the screen brought up to date first; false when none came.
bool AwaitKey(int limitMs) {
    LookWhenDue();
    if (KeysWaiting() > 0) return true;  // no clock read for a key that waits
    int64_t since = MonotonicMs();
    while (KeysWaiting() == 0) {
        int left = -1;
        if (limitMs >= 0) {
            int64_t passed = MonotonicMs() - since;
            if (passed >= limitMs) return false;
            left = static_cast<int>(limitMs - passed);
        }
        PresentScreen(true);
        TakeTypedKeys(left);
    }
    return true;
}

}  // namespace

void QueueKeyBytes(const unsigned char* bytes, size_t count) {
    PrepareDecoder();
    CompactTypeAhead();
    size_t from = keyboard.typeAhead.size();
    DecodeKeyBytes(keyboard.decoder, bytes, count, MonotonicMs(), keyboard.typeAhead);
    CountAdded(from);
}

void ResetKeyboard() { keyboard = KeyboardState{}; }

void QueueKey(Key key) {
    CompactTypeAhead();
    keyboard.typeAhead.push_back(key);
    CountAdded(keyboard.typeAhead.size() - 1);
}

void TakeTypedKeys(int timeoutMs) {
    if (!KeyboardIsTerminal()) {
        Wait(-1, timeoutMs);
        return;
    }
    PrepareDecoder();
    int64_t start = MonotonicMs();
    for (;;) {
        int64_t now = MonotonicMs();
        int wait = -1;
        if (timeoutMs >= 0) wait = start + timeoutMs > now ? static_cast<int>(start + timeoutMs - now) : 0;
        // An incomplete sequence is decided when its timeout runs out.
        int decoderWait = KeyDecoderWaitMs(keyboard.decoder, now);
        if (decoderWait >= 0 && (wait < 0 || decoderWait < wait)) wait = decoderWait;
        size_t before = KeysWaiting();
        // A full type-ahead leaves the terminal's bytes where they are: the
        // wait then watches only for signals and the time.
        int fd = TypeAheadRoom() >= kReadBlock && !KeysEnded() ? KeyboardFd() : -1;
        if (Wait(fd, wait) && fd >= 0) ReadTerminalBytes();
        size_t from = keyboard.typeAhead.size();
        DecodeKeyTimeout(keyboard.decoder, MonotonicMs(), keyboard.typeAhead);
        CountAdded(from);
        // A caller that sends no more ends the run once its keys are taken.
        if (KeysEnded() && KeysWaiting() == 0 && KeyDecoderWaitMs(keyboard.decoder, MonotonicMs()) < 0)
            EndOfCallerKeys();
        if (KeysWaiting() > before) return;
        if (timeoutMs >= 0 && MonotonicMs() - start >= timeoutMs) return;
    }
}

std::string PollKey() {
    if (!KeyboardIsTerminal()) {
        PresentScreen(true);
        TakeTypedKeys(0);  // a Ctrl-Break from outside is a key too
        if (KeysWaiting() > 0) {
            TakeOldest();
            return std::string(2, '\0');
        }
        unsigned char byte;
        if (!ReadInputByte(byte)) EndProgram(0);
        return std::string(1, static_cast<char>(byte));
    }
    LookWhenDue();
    // No key waiting: the program goes on to pause.
    PresentScreen(KeysWaiting() == 0);
    if (KeysWaiting() == 0) return {};
    Key k = TakeOldest();
    if (k.ch != 0) return std::string(1, static_cast<char>(k.ch));
    std::string s(1, '\0');
    s += static_cast<char>(k.scan);
    return s;
}

bool KeyWaiting() {
    LookWhenDue();
    return KeysWaiting() > 0;
}

bool WaitKeyWithin(int limitMs, Key& key) {
    if (!KeyboardIsTerminal()) {
        PresentScreen(true);
        unsigned char byte;
        if (!ReadInputByte(byte)) EndProgram(0);
        key = {byte, 0};
        return true;
    }
    // Keys already waiting are taken first, without a look at the terminal
    // but now and then; once none waits, the screen is brought up to date,
    // in the terminal's own colours, before the wait.
    if (!AwaitKey(limitMs)) return false;
    // A break jumps the queue: the keys before it would be thrown away by
    // the end it brings, and are not worked through first.
    if (keyboard.breaks > 0)
        while (!IsBreak(keyboard.typeAhead[keyboard.head])) ++keyboard.head;
    key = TakeOldest();
    return true;
}

Key WaitKey() {
    Key key{0, 0};
    if (!WaitKeyWithin(IdleLimitMs(IdlePlace::Question), key)) EndWhenIdle(false);
    return key;
}

void DiscardKeys() {
    if (KeyboardIsTerminal()) TakeTypedKeys(0);
    ClearTypeAhead();
}

void Pause(int ms) {
    if (!ScreenAttached()) return;
    PresentScreen(true);
    int64_t end = MonotonicMs() + ms;
    for (int64_t now = MonotonicMs(); now < end; now = MonotonicMs()) {
        if (KeyboardIsTerminal())
            TakeTypedKeys(static_cast<int>(end - now));
        else
            Wait(-1, static_cast<int>(end - now));
    }
}

void PauseUntilKey(int ms) {
    if (!ScreenAttached()) return;
    PresentScreen(true);
    if (KeyboardIsTerminal() && KeysWaiting() == 0) TakeTypedKeys(ms);
}

bool ReadInputByte(unsigned char& byte) {
    if (keyboard.inputEnded) return false;
    // However slowly the input comes, it is waited for.
    while (keyboard.inputStart == keyboard.inputEnd) {
        if (keyboard.inputEnded) return false;
        if (!Wait(KeyboardFd(), -1)) continue;
        ssize_t n = read(KeyboardFd(), keyboard.input, sizeof keyboard.input);
        if (n > 0) {
            keyboard.inputStart = 0;
            keyboard.inputEnd = static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            keyboard.inputEnded = true;  // the end of the input, or an error reading it
        }
    }
    byte = keyboard.input[keyboard.inputStart++];
    // An end-of-file byte ends the input, as it ends the text of a file:
    // nothing after it is read.
    if (byte == kEndOfInputByte) {
        keyboard.inputEnded = true;
        return false;
    }
    return true;
}

bool ReadInputLine(std::string& line, size_t limit) {
    line.clear();
    unsigned char byte;
    bool any = false;
    while (ReadInputByte(byte)) {
        any = true;
        if (byte == '\n' && keyboard.lastWasCr) {
            keyboard.lastWasCr = false;
            any = false;
            continue;
        }
        keyboard.lastWasCr = byte == '\r';
        if (byte == '\r' || byte == '\n') return true;
        if (line.size() < limit) line += static_cast<char>(byte);
    }
    return any;
}
