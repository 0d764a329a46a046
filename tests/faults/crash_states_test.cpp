// What a crash can leave of a commit, and what the next run makes of it.
// The commit's calls on APP.TXT, APP.UND, APP.TXT's undo attribute and the
// folder are traced; at every point of the trace the machine may stop, and
// of the writes not yet flushed any may have reached the disk and any not,
// 512 bytes at a time, with the file's length old or new (a new length over
// bytes that did not arrive reads as zeros); a folder entry not yet flushed
// may be there or not, and changes to the attribute not yet flushed by an
// fsync (fdatasync need not) any first few of them. Each such state is put
// on the disk (APP.TXT rewritten in place, so that it stays the same file),
// then a run that completes: the killed record is whole or absent, the
// earlier text intact, the new record after them, and no undo record left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "intake/program_end.h"
#include "record/record_format.h"
#include "syscall_wrap.h"

namespace {

using namespace faults;

constexpr long long kSector = 512;

// One step of the commit, as far as the disk is concerned.
struct Step {
    enum Kind {
        RecordWrite,
        UndoCreate,
        UndoWrite,
        RecordDataFlush,  // fdatasync: the file's bytes and length
        RecordFlush,      // fsync: its attributes as well
        UndoFlush,
        FolderFlush,
        UndoRemove,
        AttributeSet,
        AttributeRemove,
    } kind;
    long long offset = 0;
    std::string bytes;
};

std::vector<Step> StepsOf(const SharedState& s) {
    std::vector<Step> steps;
    for (int i = 0; i < s.logCount; ++i) {
        const LogEntry& e = s.log[i];
        if (e.result < 0) continue;
        Step step;
        if (e.call == Call::Open && e.onUndoFile && (e.offset & O_CREAT)) step.kind = Step::UndoCreate;
        else if (e.call == Call::Pwrite && (e.onRecordFile || e.onUndoFile) && e.dataAt >= 0) {
            step.kind = e.onRecordFile ? Step::RecordWrite : Step::UndoWrite;
            step.offset = e.offset;
            step.bytes.assign(s.data + e.dataAt, static_cast<size_t>(e.result));
        } else if ((e.call == Call::Fdatasync || e.call == Call::Fsync) && e.onDirectory) step.kind = Step::FolderFlush;
        else if (e.call == Call::Fdatasync && e.onRecordFile) step.kind = Step::RecordDataFlush;
        else if (e.call == Call::Fsync && e.onRecordFile) step.kind = Step::RecordFlush;
        else if (e.call == Call::Fsetxattr && e.onRecordFile && e.dataAt >= 0) {
            step.kind = Step::AttributeSet;
            step.bytes.assign(s.data + e.dataAt, static_cast<size_t>(e.size));
        } else if (e.call == Call::Fremovexattr && e.onRecordFile) step.kind = Step::AttributeRemove;
        else if ((e.call == Call::Fdatasync || e.call == Call::Fsync) && e.onUndoFile) step.kind = Step::UndoFlush;
        else if (e.call == Call::Unlink && e.onUndoFile) step.kind = Step::UndoRemove;
        else continue;
        steps.push_back(step);
    }
    return steps;
}

// A write cut at sector bounds: the pieces that may arrive apart.
struct Piece {
    long long offset;
    std::string bytes;
};

std::vector<Piece> Pieces(const std::vector<Step>& writes) {
    std::vector<Piece> pieces;
    for (const Step& w : writes) {
        long long at = w.offset, end = w.offset + static_cast<long long>(w.bytes.size());
        while (at < end) {
            long long next = std::min(end, (at / kSector + 1) * kSector);
            pieces.push_back({at, w.bytes.substr(static_cast<size_t>(at - w.offset), static_cast<size_t>(next - at))});
            at = next;
        }
    }
    return pieces;
}

// A file's contents on the disk after the crash: what was flushed, then the
// chosen pieces of what was not, at the chosen length.
std::string OnDisk(std::string flushed, const std::vector<Piece>& pending, unsigned chosen, bool newLength) {
    size_t length = flushed.size();
    size_t longest = length;
    for (const Piece& p : pending) longest = std::max(longest, static_cast<size_t>(p.offset) + p.bytes.size());
    std::string bytes = flushed;
    bytes.resize(longest, '\0');
    for (size_t i = 0; i < pending.size(); ++i)
        if (chosen & (1u << i)) bytes.replace(static_cast<size_t>(pending[i].offset), pending[i].bytes.size(), pending[i].bytes);
    bytes.resize(newLength ? longest : length);
    return bytes;
}

void Apply(std::string& file, const Step& w) {
    size_t end = static_cast<size_t>(w.offset) + w.bytes.size();
    if (file.size() < end) file.resize(end, '\0');
    file.replace(static_cast<size_t>(w.offset), w.bytes.size(), w.bytes);
}

// A state the disk can be in after a crash.
struct CrashState {
    std::string record;            // APP.TXT
    bool undoPresent = false;
    std::string undo;              // APP.UND
    std::optional<std::string> attribute;  // APP.TXT's undo attribute
    std::string Describe() const {
        std::string shown = record.size() <= 160 ? record : record.substr(0, 80) + "..." + record.substr(record.size() - 80);
        return "APP.TXT of " + std::to_string(record.size()) + " bytes " + testing::PrintToString(shown) +
               (undoPresent ? ", APP.UND of " + std::to_string(undo.size()) + " bytes" : ", no APP.UND") +
               (attribute ? ", an undo attribute of " + std::to_string(attribute->size()) + " bytes" : "");
    }
};

// Every state a crash after the first `cut` steps can leave.
std::vector<CrashState> StatesAfter(const std::string& prior, const std::vector<Step>& steps, size_t cut) {
    std::string recordFlushed = prior, undoFlushed;
    std::vector<Step> recordPending, undoPending;
    bool created = false, createFlushed = false, removed = false, removeFlushed = false;
    std::optional<std::string> attributeFlushed;
    std::vector<std::optional<std::string>> attributePending;  // its value after each change not flushed
    for (size_t i = 0; i < cut; ++i) {
        const Step& s = steps[i];
        switch (s.kind) {
            case Step::RecordWrite: recordPending.push_back(s); break;
            case Step::UndoWrite: undoPending.push_back(s); break;
            case Step::AttributeSet: attributePending.push_back(s.bytes); break;
            case Step::AttributeRemove: attributePending.push_back(std::nullopt); break;
            case Step::RecordFlush:
                if (!attributePending.empty()) attributeFlushed = attributePending.back();
                attributePending.clear();
                [[fallthrough]];
            case Step::RecordDataFlush:
                for (const Step& w : recordPending) Apply(recordFlushed, w);
                recordPending.clear();
                break;
            case Step::UndoFlush:
                for (const Step& w : undoPending) Apply(undoFlushed, w);
                undoPending.clear();
                break;
            case Step::UndoCreate:
                created = true;
                createFlushed = removed = removeFlushed = false;
                undoFlushed.clear();
                undoPending.clear();
                break;
            case Step::FolderFlush:
                createFlushed = created;
                removeFlushed = removed;
                break;
            case Step::UndoRemove: removed = true; break;
        }
    }
    // Whether APP.UND is there: its creation and its removal each reached
    // the disk or not, unless the folder was flushed after them.
    std::vector<bool> undoThere;
    if (!created) undoThere = {false};
    else if (removed && removeFlushed) undoThere = {false};
    else if (removed || !createFlushed) undoThere = {false, true};
    else undoThere = {true};

    std::vector<std::optional<std::string>> attributes = {attributeFlushed};
    attributes.insert(attributes.end(), attributePending.begin(), attributePending.end());

    std::vector<Piece> recordPieces = Pieces(recordPending), undoPieces = Pieces(undoPending);
    std::vector<CrashState> states;
    for (unsigned r = 0; r < (1u << recordPieces.size()); ++r)
        for (bool recordLonger : {false, true}) {
            if (recordPieces.empty() && recordLonger) continue;
            std::string record = OnDisk(recordFlushed, recordPieces, r, recordLonger);
            for (bool there : undoThere) {
                if (!there) {
                    states.push_back({record, false, "", std::nullopt});
                    continue;
                }
                for (unsigned u = 0; u < (1u << undoPieces.size()); ++u)
                    for (bool undoLonger : {false, true}) {
                        if (undoPieces.empty() && undoLonger) continue;
                        states.push_back({record, true, OnDisk(undoFlushed, undoPieces, u, undoLonger), std::nullopt});
                    }
            }
        }
    std::vector<CrashState> withAttributes;
    for (const CrashState& state : states)
        for (const std::optional<std::string>& attribute : attributes) {
            withAttributes.push_back(state);
            withAttributes.back().attribute = attribute;
        }
    return withAttributes;
}

AnswerSet LongAnswers() {
    AnswerSet a;
    char ch = 'a';
    for (const AnswerField& field : kAnswerFields) a.*field.answer = std::string(200, ch++);
    return a;
}

AnswerSet ShortAnswers() { return AnswerSet{"Zed", "Al Smith", "17", "555-1234", "12 Elm St", "Apt 3", "none", "CODER"}; }

// The file before the commit, and where the commit keeps its undo record.
struct CrashCase {
    const char* name;
    std::string prior;
    bool inAttribute;  // the folder takes no APP.UND: the undo record goes into the attribute
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashStates : public ::testing::TestWithParam<CrashCase> {
protected:
    // A whole run of the program in a child, its answers from a file.
    int Run(const AnswerSet& answers) {
        std::string input = AnswerLines(answers);
        int in = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(pwrite(in, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            if (chdir(dir_.path().c_str()) != 0) _exit(120);
            RunProgram();
        }
        int status = WaitChild(pid, 60000);
        close(in);
        close(out);
        return status;
    }

    // The folder as a crash left it: APP.TXT rewritten in place, APP.UND
    // there or not, and nothing set aside from an earlier state.
    void Put(const CrashState& state) {
        WriteWholeFile(dir_.file("APP.TXT"), state.record);
        if (state.undoPresent) WriteWholeFile(dir_.file(kUndoFileName), state.undo);
        else unlink(dir_.file(kUndoFileName).c_str());
        for (int n = 1; n <= 3; ++n) unlink(dir_.file(kStaleUndoPrefix + std::to_string(n)).c_str());
        std::string path = dir_.file("APP.TXT");
        if (state.attribute) setxattr(path.c_str(), kUndoAttributeName, state.attribute->data(), state.attribute->size(), 0);
        else removexattr(path.c_str(), kUndoAttributeName);
    }

    bool AttributeLeft() { return getxattr(dir_.file("APP.TXT").c_str(), kUndoAttributeName, nullptr, 0) >= 0; }

    TempDir dir_;
};

TEST_P(CrashStates, EveryStateRecoversToWholeRecords) {
    const std::string prior = GetParam().prior;
    WriteWholeFile(dir_.file("APP.TXT"), prior);
    AnswerSet first = LongAnswers(), second = ShortAnswers();
    ResetWraps();
    if (GetParam().inAttribute) AddFault(Fault{Call::Open, 2, EACCES, -1, File::Undo});
    ASSERT_TRUE(WIFEXITED(Run(first)));
    std::vector<Step> steps = StepsOf(Shared());
    ASSERT_FALSE(steps.empty());

    size_t cut = std::string::npos;
    std::string kept = WithLastLineEnded(prior.substr(0, prior.find('\x1A')));
    const std::string withoutFirst = kept + FormatRecord(second), withFirst = kept + FormatRecord(first) + FormatRecord(second);
    int states = 0;
    for (cut = 0; cut <= steps.size(); ++cut) {
        for (const CrashState& state : StatesAfter(prior, steps, cut)) {
            ++states;
            Put(state);
            ResetWraps();
            int status = Run(second);
            std::optional<std::string> after = ReadFileBytes(dir_.file("APP.TXT"));
            bool sound = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (after == withoutFirst || after == withFirst) &&
                         !ReadFileBytes(dir_.file(kUndoFileName)).has_value() && !AttributeLeft();
            ASSERT_TRUE(sound) << "after " << cut << " of " << steps.size() << " steps, " << state.Describe()
                               << ": exit " << ExitStatus::From(status).Describe() << ", then "
                               << testing::PrintToString(after);
        }
    }
    std::cout << "[ crash states ] " << steps.size() << " steps, " << states << " states recovered\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, CrashStates,
    ::testing::Values(CrashCase{"Absent", "", false}, CrashCase{"EndsWithALine", "earlier\r\n", false},
                      CrashCase{"EofTail", "earlier\r\n\x1A" "tail\x1A" "end", false},
                      CrashCase{"UnendedLine", "unended", false},
                      CrashCase{"EofTailUndoInTheAttribute", "earlier\r\n\x1A" "tail\x1A" "end", true},
                      CrashCase{"UnendedLineUndoInTheAttribute", "unended", true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
