// The key decoder and the line editor together, fed what a terminal might
// send: bytes in chunks at chosen times (so that the Esc timeout and split
// sequences come up), every decoded key handed to the editor. After every key
// the line and the screen must still make sense.
//
// Input: flags, start row, start column, chunk count n, n chunk bytes, then
// the bytes the terminal sends.
//   flags bit 0: 8-bit input instead of UTF-8; bit 1: BBS keys (0x7F is Del);
//   bit 2: paste: the bytes are cut down to printable ASCII and CR and sent as
//   one bracketed paste, and the answers must be exactly the pasted lines.
//   A chunk byte: low four bits the chunk's length less one, high four bits
//   the pause before it (kPauses). The chunk bytes are used in turn, over and
//   over; with none, everything arrives at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/keys/key_decoder.h"
#include "console/keys/line_input.h"
#include "console/run_end.h"
#include "console/screen/screen.h"
#include "fuzz_support.h"

namespace {

constexpr int kPauses[16] = {0, 0, 1, 2, 5, 10, 20, 50, 90, 99, 100, 101, 150, 300, 1000, 60000};
constexpr int kLastRowWithoutScroll = kScrollBottom - 4;  // a 255-character line fits below it

struct Edit {
    int startRow = 1;      // where the line's first character stands
    int startColumn = 1;
    size_t longest = 0;    // the longest the line has been: cells up to there are the editor's
    std::vector<std::string> answers;
};

void StartLine(Edit& edit) {
    StartLineEdit();
    edit.startRow = screen.row;
    edit.startColumn = screen.column;
    edit.longest = 0;
}

const Cell& LineCell(const Edit& edit, size_t i) {
    int offset = edit.startColumn - 1 + static_cast<int>(i);
    return ScreenCell(edit.startRow + offset / kScreenColumns, offset % kScreenColumns + 1);
}

void CheckEditor(Edit& edit) {
    const std::string& line = EditedLine();
    FUZZ_CHECK(line.size() <= kLineLimit, "line of %zu characters", line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(line[i]);
        FUZZ_CHECK(ch >= 32, "byte %d at %zu of the line", ch, i);
    }
    FUZZ_CHECK(EditCursor() <= line.size(), "cursor %zu beyond a line of %zu", EditCursor(), line.size());
    FUZZ_CHECK(CursorInRange(), "screen cursor at %d,%d", screen.row, screen.column);
    if (line.size() > edit.longest) edit.longest = line.size();
    // A line that cannot have scrolled stands where it began: its characters,
    // then blanks where a longer version of it stood.
    if (edit.startRow > kLastRowWithoutScroll) return;
    for (size_t i = 0; i < edit.longest; ++i) {
        unsigned char want = i < line.size() ? static_cast<unsigned char>(line[i]) : ' ';
        FUZZ_CHECK(LineCell(edit, i).ch == want, "screen shows %d for %d at %zu of the line",
                   LineCell(edit, i).ch, want, i);
    }
}

// Ctrl-C and Ctrl-Break end the run with a break, the cursor right after the
// typed text, where "*Break*" goes.
void CheckBreak(const Edit& edit, const RunEnd& end) {
    FUZZ_CHECK(end.kind == EndKind::Break, "the run ended as %d, not by a break", static_cast<int>(end.kind));
    if (edit.startRow > kLastRowWithoutScroll) return;
    size_t length = EditedLine().size();
    int offset = edit.startColumn - 1 + static_cast<int>(length);
    int row = edit.startRow + (length == 0 ? offset : offset - 1) / kScreenColumns;
    int column = length == 0 ? offset % kScreenColumns + 1 : (offset - 1) % kScreenColumns + 2;
    FUZZ_CHECK(screen.row == row && screen.column == column, "break at %d,%d after %zu characters from %d,%d",
               screen.row, screen.column, length, edit.startRow, edit.startColumn);
}

void EditKeys(Edit& edit, const std::vector<Key>& keys) {
    for (Key key : keys) {
        bool done;
        try {
            done = EditLineKey(key);
        } catch (const RunEnd& end) {
            CheckBreak(edit, end);
            WriteLine("");  // the rest of the keys go on as a new line
            StartLine(edit);
            continue;
        }
        CheckEditor(edit);
        if (done) {
            edit.answers.push_back(EditedLine());
            WriteLine("");
            StartLine(edit);
        }
    }
}

void Feed(KeyDecoder& decoder, Edit& edit, const unsigned char* bytes, size_t count, int64_t now) {
    std::vector<Key> keys;
    DecodeKeyTimeout(decoder, now, keys);  // a reader waiting for bytes wakes at the timeout first
    DecodeKeyBytes(decoder, bytes, count, now, keys);
    FUZZ_CHECK(decoder.pendingCount >= 0 && decoder.pendingCount < static_cast<int>(sizeof decoder.pending),
               "%d bytes pending", decoder.pendingCount);
    int wait = KeyDecoderWaitMs(decoder, now);
    FUZZ_CHECK(wait <= kEscTimeoutMs && (wait >= 0) == (decoder.pendingCount > 0), "wait %d", wait);
    EditKeys(edit, keys);
}

// The lines a paste of printable characters and CRs must give, each cut at the line limit.
std::vector<std::string> PastedLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char ch : text) {
        if (ch == '\r')
            lines.emplace_back();
        else if (lines.back().size() < kLineLimit)
            lines.back() += ch;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const unsigned flags = data[0];
    const bool paste = (flags & 4) != 0;
    const size_t chunkCount = std::min<size_t>(data[3], size - 4);
    const uint8_t* chunks = data + 4;
    std::string bytes(reinterpret_cast<const char*>(chunks + chunkCount), size - 4 - chunkCount);
    std::string pasted;
    if (paste) {
        // Printable characters and CR only: no key in the paste can break the run.
        for (char ch : bytes)
            if ((ch >= 0x20 && ch <= 0x7E) || ch == '\r') pasted += ch;
        bytes = "\x1b[200~" + pasted + "\x1b[201~";
    }

    UseConsoleWithoutTerminal(true, -1);
    ResetScreenModel();
    int column = 1 + data[2] % kPastEndColumn;
    MoveCursor(1 + data[1] % kScreenRows, std::min(column, kScreenColumns));
    if (column == kPastEndColumn) WriteText(">");  // a prompt that filled its row
    KeyDecoder decoder;
    decoder.utf8 = (flags & 1) == 0;
    decoder.bbsKeys = (flags & 2) != 0;
    Edit edit;
    StartLine(edit);

    int64_t now = 1000;
    if (chunkCount == 0) {
        Feed(decoder, edit, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), now);
    } else {
        size_t at = 0;
        for (size_t k = 0; at < bytes.size(); ++k) {
            uint8_t chunk = chunks[k % chunkCount];
            int pause = kPauses[chunk >> 4];
            if (paste && pause >= kEscTimeoutMs) pause = kEscTimeoutMs - 1;  // a paste arrives without stops
            now += pause;
            size_t length = std::min<size_t>((chunk & 15) + 1, bytes.size() - at);
            Feed(decoder, edit, reinterpret_cast<const unsigned char*>(bytes.data()) + at, length, now);
            at += length;
        }
    }
    std::vector<Key> keys;
    DecodeKeyTimeout(decoder, now + 60000, keys);
    FUZZ_CHECK(decoder.pendingCount == 0, "%d bytes still pending after the timeout", decoder.pendingCount);
    EditKeys(edit, keys);

    if (paste) {
        // The markers are taken whole, never typed: the answers are the pasted lines.
        std::vector<std::string> want = PastedLines(pasted);
        FUZZ_CHECK(edit.answers.size() + 1 == want.size(), "%zu answers for %zu pasted lines",
                   edit.answers.size(), want.size() - 1);
        for (size_t i = 0; i < edit.answers.size(); ++i)
            FUZZ_CHECK(edit.answers[i] == want[i], "answer %zu is \"%s\", pasted \"%s\"", i,
                       edit.answers[i].c_str(), want[i].c_str());
        FUZZ_CHECK(EditedLine() == want.back(), "line is \"%s\", pasted \"%s\"", EditedLine().c_str(),
                   want.back().c_str());
    }

    // What the keys left on the screen goes out without a control byte of its own.
    ShownScreen shown;
    ForgetShownScreen(shown);
    RenderOptions options;
    options.utf8 = decoder.utf8;
    std::string out;
    RenderFrame(screen, shown, options, out);
    std::string problem = CheckTerminalBytes(out, options.utf8);
    FUZZ_CHECK(problem.empty(), "frame: %s", problem.c_str());
    return 0;
}
