// The reader of redirected standard input: arbitrary bytes as the input,
// read line after line through ReadLine as the questions read them. Every
// line must be the input's line as it stands (CR, LF or CR LF end a line),
// cut at the line limit, with no line end in it; an end-of-file byte ends the
// input, the line before it included.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/keys/keyboard.h"
#include "console/keys/line_input.h"
#include "console/run_end.h"
#include "console/screen/screen.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> LinesOf(const std::string& input) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < input.size(); ++i) {
        char ch = input[i];
        if (ch == static_cast<char>(kEndOfInputByte)) {
            if (!line.empty()) lines.push_back(line.substr(0, kLineLimit));
            break;
        }
        if (ch == '\r' || ch == '\n') {
            lines.push_back(line.substr(0, kLineLimit));
            line.clear();
            if (ch == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            line += ch;
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input ends in a line of its own, so that reading exactly its lines
    // takes every byte and never meets the end of the input, unless an
    // end-of-file byte ends it sooner.
    std::string input(reinterpret_cast<const char*>(data), size);
    input += "x\n";
    std::vector<std::string> want = LinesOf(input);
    bool endMarked = input.find(static_cast<char>(kEndOfInputByte)) != std::string::npos;

    int fd = memfd_create("redirected-input", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create failed");
    FUZZ_CHECK(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write failed");
    lseek(fd, 0, SEEK_SET);
    UseConsoleWithoutTerminal(false, fd);
    ResetScreenModel();
    ResetKeyboard();

    for (size_t i = 0; i < want.size(); ++i) {
        std::string answer = "left over";
        ReadLine("NAME:    ", answer);
        FUZZ_CHECK(answer.size() <= kLineLimit, "line %zu has %zu bytes", i, answer.size());
        FUZZ_CHECK(answer.find_first_of("\r\n") == std::string::npos, "line %zu holds a line end", i);
        FUZZ_CHECK(answer == want[i], "line %zu differs from the input's", i);
        FUZZ_CHECK(CursorInRange(), "screen cursor at %d,%d", screen.row, screen.column);
    }
    if (endMarked) {
        // The input has ended: the next question meets its end.
        std::string answer;
        try {
            ReadLine("NAME:    ", answer);
            FUZZ_CHECK(false, "a line read after the end-of-file byte");
        } catch (const RunEnd& end) {
            FUZZ_CHECK(end.kind == EndKind::Fatal && end.message == std::string("Input past end of file"),
                       "the input's end ended the run as %d", static_cast<int>(end.kind));
        }
    } else {
        FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(input.size()), "input not read to its end");
    }
    close(fd);
    return 0;
}
