#include "console/keys/keyboard.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "base/clock.h"
#include "console/run_end.h"
#include "console/link/silent_input.h"
#include "console/link/terminal.h"

namespace {

// The most keys the type-ahead holds. Beyond them, what the terminal sends
// waits in the terminal until the line input has taken keys, so that no key
// of a paste of any size is lost.
constexpr size_t kTypeAheadLimit = 65536;
// The terminal is read in blocks of this size: a flood of keys is read a
// block per call, and waits in the terminal until a whole block has room.
constexpr size_t kReadBlock = 4096;

struct KeyboardState {
    std::deque<Key> typeAhead;
    KeyDecoder decoder;
    bool decoderReady = false;
    unsigned char input[4096];  // redirected standard input, read ahead
    size_t inputStart = 0;
    size_t inputEnd = 0;
    bool inputEnded = false;
    bool lastWasCr = false;     // an LF right after it belongs to the same line end
};

KeyboardState keyboard;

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

void QueueDecoded(const std::vector<Key>& keys) {
    keyboard.typeAhead.insert(keyboard.typeAhead.end(), keys.begin(), keys.end());
}

// How many bytes may be read from the terminal now: each gives at most one
// key (and a sequence cut short, one more when its time runs out).
size_t TypeAheadRoom() {
    size_t held = keyboard.typeAhead.size() + 1;
    return held < kTypeAheadLimit ? kTypeAheadLimit - held : 0;
}

// Reads what the keyboard holds, as much as the type-ahead can take,
// without waiting.
void ReadTerminalBytes() {
    unsigned char bytes[kReadBlock];
    for (;;) {
        size_t room = std::min(sizeof bytes, TypeAheadRoom());
        if (room < kReadBlock) return;
        bool more;
        size_t n = ReadKeyboard(bytes, room, more);
        QueueKeyBytes(bytes, n);
        if (!more || KeysEnded() || !Wait(KeyboardFd(), 0)) return;
    }
}

}  // namespace

void QueueKeyBytes(const unsigned char* bytes, size_t count) {
    PrepareDecoder();
    std::vector<Key> keys;
    DecodeKeyBytes(keyboard.decoder, bytes, count, MonotonicMs(), keys);
    QueueDecoded(keys);
}

void ResetKeyboard() { keyboard = KeyboardState{}; }

void QueueKey(Key key) { keyboard.typeAhead.push_back(key); }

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
        size_t before = keyboard.typeAhead.size();
        // A full type-ahead leaves the terminal's bytes where they are: the
        // wait then watches only for signals and the time.
        int fd = TypeAheadRoom() >= kReadBlock && !KeysEnded() ? KeyboardFd() : -1;
        if (Wait(fd, wait) && fd >= 0) ReadTerminalBytes();
        std::vector<Key> keys;
        DecodeKeyTimeout(keyboard.decoder, MonotonicMs(), keys);
        QueueDecoded(keys);
        // A caller that sends no more ends the run once its keys are taken.
        if (KeysEnded() && keyboard.typeAhead.empty() && KeyDecoderWaitMs(keyboard.decoder, MonotonicMs()) < 0)
            EndOfCallerKeys();
        if (keyboard.typeAhead.size() > before) return;
        if (timeoutMs >= 0 && MonotonicMs() - start >= timeoutMs) return;
    }
}

std::string PollKey() {
    if (!KeyboardIsTerminal()) {
        PresentScreen(true);
        TakeTypedKeys(0);  // a Ctrl-Break from outside is a key too
        if (!keyboard.typeAhead.empty()) {
            keyboard.typeAhead.pop_front();
            return std::string(2, '\0');
        }
        unsigned char byte;
        if (!ReadInputByte(byte)) EndProgram(0);
        return std::string(1, static_cast<char>(byte));
    }
    TakeTypedKeys(0);
    // No key waiting: the program goes on to pause.
    PresentScreen(keyboard.typeAhead.empty());
    if (keyboard.typeAhead.empty()) return {};
    Key k = keyboard.typeAhead.front();
    keyboard.typeAhead.pop_front();
    if (k.ch != 0) return std::string(1, static_cast<char>(k.ch));
    std::string s(1, '\0');
    s += static_cast<char>(k.scan);
    return s;
}

bool KeyWaiting() {
    TakeTypedKeys(0);
    return !keyboard.typeAhead.empty();
}

Key WaitKey() {
    if (!KeyboardIsTerminal()) {
        PresentScreen(true);
        unsigned char byte;
        if (!ReadInputByte(byte)) EndProgram(0);
        return {byte, 0};
    }
    // Keys already waiting are taken first; once none waits, the screen is
    // brought up to date, in the terminal's own colours, before the wait.
    TakeTypedKeys(0);
    while (keyboard.typeAhead.empty()) {
        PresentScreen(true);
        TakeTypedKeys(-1);
    }
    Key k = keyboard.typeAhead.front();
    keyboard.typeAhead.pop_front();
    return k;
}

void DiscardKeys() {
    if (KeyboardIsTerminal()) TakeTypedKeys(0);
    keyboard.typeAhead.clear();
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
    if (KeyboardIsTerminal() && keyboard.typeAhead.empty()) TakeTypedKeys(ms);
}

bool ReadInputByte(unsigned char& byte) {
    if (keyboard.inputEnded) return false;
    int64_t since = MonotonicMs();
    while (keyboard.inputStart == keyboard.inputEnd) {
        if (keyboard.inputEnded) return false;
        int silenceLeft = SilenceLeftMs(KeyboardFd(), ScreenAttached(), since);
        if (!Wait(KeyboardFd(), silenceLeft)) {
            keyboard.inputEnded = silenceLeft == 0;
            continue;
        }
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
