// The record each completed run appends to APP.TXT, and the undo record a
// commit leaves beside it while the record is being written. One place for
// the program that writes them and the reader that lists them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/answer_set.h"

constexpr const char* kRecordFileName = "APP.TXT";
constexpr const char* kUndoFileName = "APP.UND";
// Where a commit keeps its undo record when the folder takes no new file: an
// extended attribute of APP.TXT itself.
constexpr const char* kUndoAttributeName = "user.sbl.undo";
// An undo record that is not APP.TXT's own is set aside as APP.UND.1,
// APP.UND.2, ... (the number after the highest one there), never applied and
// never deleted.
constexpr const char* kStaleUndoPrefix = "APP.UND.";
// The lock of a commit on a file system whose record locks do not work: a
// file created beside APP.TXT that only one run can create, holding its
// owner's process id, boot id and host name. APP.BRK is held, the same way,
// by the one run that removes a lock file whose owner is gone.
constexpr const char* kLockFileName = "APP.LCK";
constexpr const char* kLockBreakFileName = "APP.BRK";

// The owner a lock file names, as "<pid> <boot id> <host>\n". A lock file is
// left by a run that has gone when it was made on this host and its boot id
// is not the current one or no process has its pid; when its owner cannot
// be asked (another host, nothing readable in it), when it is older than
// kStaleLockSeconds.
struct LockOwner {
    long pid = 0;
    std::string bootId;  // /proc/sys/kernel/random/boot_id
    std::string host;
};
constexpr long kStaleLockSeconds = 600;
std::string FormatLockOwner(const LockOwner& owner);
// Nothing when the text names no owner.
std::optional<LockOwner> ParseLockOwner(std::string_view text);

constexpr std::string_view kRecordHeader = "Give this app to [VEXOR] at vorn!";
constexpr std::string_view kRecordMarker{"-=\xF0NEXT APP\xF0=-", 14};
constexpr std::string_view kLineEnd = "\r\n";
constexpr int kRecordLines = 10;  // the header, eight labelled answers, the marker
constexpr size_t kLabelLength = 9;
// The longest answer a run takes, in bytes (one code page 437 byte a character).
constexpr size_t kLongestAnswer = 255;
// The most a commit writes: a line end for text whose last line lost its
// own, and a record of eight longest answers.
constexpr size_t kLongestCommit = 2 + 35 + 8 * (kLabelLength + kLongestAnswer + 2) + 16;

// An end-of-file byte among the file's last 128 bytes is where the next
// record goes; one earlier than that stays where it is.
constexpr unsigned char kEndOfFileByte = 0x1A;
constexpr long long kEndSearchBytes = 128;

// One answer: its name (as the reader prints it) and where the set holds it.
struct AnswerField {
    const char* name;
    std::string AnswerSet::*answer;
};

// The answers in the order they are asked.
inline constexpr AnswerField kAnswerFields[8] = {
    {"handle", &AnswerSet::handle},   {"name", &AnswerSet::name},         {"age", &AnswerSet::age},
    {"phone", &AnswerSet::phone},     {"address", &AnswerSet::address},   {"address2", &AnswerSet::address2},
    {"groups", &AnswerSet::groups},   {"role", &AnswerSet::position},
};

// Lines 2 to 9 of a record: each label and the answer that follows it.
struct RecordLine {
    std::string_view label;  // nine characters
    std::string AnswerSet::*answer;
};
inline constexpr RecordLine kRecordLineFields[8] = {
    {"Name:    ", &AnswerSet::name},     {"Age:     ", &AnswerSet::age},      {"Handle:  ", &AnswerSet::handle},
    {"Group:   ", &AnswerSet::groups},   {"Address: ", &AnswerSet::address},  {"Add Ln2: ", &AnswerSet::address2},
    {"Phone:   ", &AnswerSet::phone},    {"Role:    ", &AnswerSet::position},
};

// The record's bytes: ten CR LF lines in the file's order.
std::string FormatRecord(const AnswerSet& answers);

// Where the next record goes in a file of `length` bytes, given the `count`
// bytes read from tailStart = max(0, length - 128) on: the offset of the
// first 0x1A among them, or the length.
long long WritePositionInTail(const unsigned char* tail, size_t count, long long tailStart, long long length);

// What a commit must be able to put back if it is cut short: the file it
// was made for, the file's length and the bytes the record writes over (from
// the write position to that length, at most 128), and what the finished
// record will be, so that a commit that did finish is told from one that did
// not. An undo record of the earlier layout names no file: device and inode
// are 0.
struct UndoRecord {
    uint64_t device = 0;     // st_dev and st_ino of APP.TXT when the commit began
    uint64_t inode = 0;
    uint64_t length = 0;     // APP.TXT's length before the commit
    uint64_t position = 0;   // where the record starts
    std::string saved;       // APP.TXT's bytes from position to length
    uint64_t recordLength = 0;
    uint32_t recordChecksum = 0;
};

// CRC-32 (the one of zip and PNG) of bytes.
uint32_t Checksum(std::string_view bytes, uint32_t crc = 0);

std::string EncodeUndoRecord(const UndoRecord& undo);

// Nothing when the bytes are not a whole undo record (one cut short while it
// was written: the commit had not begun writing the record).
std::optional<UndoRecord> DecodeUndoRecord(std::string_view bytes);

// The longest undo record there can be.
constexpr size_t kUndoRecordMaxSize = 8 + 8 + 8 + 8 + 8 + 2 + kEndSearchBytes + 8 + 4 + 4;

// Whether an undo record can be what a commit on this file left when it was
// cut short: it names this file (device and inode), its record is no longer
// than a commit can write, and the file's length lies between the length
// before that commit and its end with the whole record. Any other undo
// record is not applied.
bool UndoRecordFits(const UndoRecord& undo, uint64_t device, uint64_t inode, uint64_t length);

// Whether the bytes are the start of an undo record cut short while it was
// written (nothing at all, or less than its whole length). A commit makes its
// undo record durable before the first byte of its record, so one cut short
// protects no byte: it is removed, not set aside.
bool UndoRecordUnfinished(std::string_view bytes);
