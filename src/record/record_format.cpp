/*
 * Turns records, undo records and lock owners into their bytes, and reads the last two back.
 * DecodeUndoRecord gives a result only when the checksum and the lengths agree; UndoRecordFits
 * then tells whether it belongs to the file as it now stands, and UndoRecordUnfinished tells a
 * write that was cut short from other bytes. A change of layout in EncodeUndoRecord has to be made
 * in both readers as well.
 */
#include "record/record_format.h"

#include <algorithm>

std::string FormatRecord(const AnswerSet& answers) {
    std::string record;
    record += kRecordHeader;
    record += kLineEnd;
    for (const RecordLine& line : kRecordLineFields) {
        record += line.label;
        record += answers.*line.answer;
        record += kLineEnd;
    }
    record += kRecordMarker;
    record += kLineEnd;
    return record;
}

// The tail is the file's last bytes, from offset tailStart: with tailStart 1000 and the first
// end-of-file byte at index 24 the result is 1024; with none it is length.
long long WritePositionInTail(const unsigned char* tail, size_t count, long long tailStart, long long length) {
    const unsigned char* eof = std::find(tail, tail + count, kEndOfFileByte);
    return eof != tail + count ? tailStart + (eof - tail) : length;
}

// The inversion at both ends lets a caller pass an earlier result as crc to go on with the next
// bytes. Started from 0, "123456789" gives 0xCBF43926.
uint32_t Checksum(std::string_view bytes, uint32_t crc) {
    crc = ~crc;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// The undo record, all numbers little-endian: "SBLUNDO2", the device and
// inode of the file, the length, the position, the count of saved bytes
// (2 bytes), the saved bytes, the record's length and checksum, and a
// checksum of everything before it. The earlier layout, "SBLUNDO1", had no
// device and inode.
constexpr std::string_view kUndoMagic = "SBLUNDO2";
constexpr std::string_view kUndoMagicWithoutFile = "SBLUNDO1";

void PutNumber(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads from the front and moves `in` past it; when too few bytes are left, `in` and value stay as
// they were.
bool TakeNumber(std::string_view& in, int bytes, uint64_t& value) {
    if (in.size() < static_cast<size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(static_cast<size_t>(bytes));
    return true;
}

}  // namespace

std::string EncodeUndoRecord(const UndoRecord& undo) {
    std::string out(kUndoMagic);
    PutNumber(out, undo.device, 8);
    PutNumber(out, undo.inode, 8);
    PutNumber(out, undo.length, 8);
    PutNumber(out, undo.position, 8);
    PutNumber(out, undo.saved.size(), 2);
    out += undo.saved;
    PutNumber(out, undo.recordLength, 8);
    PutNumber(out, undo.recordChecksum, 4);
    // Checksum(out) is worked out before PutNumber appends, so it covers everything but itself.
    PutNumber(out, Checksum(out), 4);
    return out;
}

std::optional<UndoRecord> DecodeUndoRecord(std::string_view bytes) {
    std::string_view magic = bytes.substr(0, kUndoMagic.size());
    bool namesFile = magic == kUndoMagic;
    if (bytes.size() < kUndoMagic.size() + 4 || (!namesFile && magic != kUndoMagicWithoutFile)) return std::nullopt;
    std::string_view body = bytes.substr(0, bytes.size() - 4);
    std::string_view in = bytes.substr(bytes.size() - 4);
    uint64_t sum;
    if (!TakeNumber(in, 4, sum) || sum != Checksum(body)) return std::nullopt;
    in = body.substr(kUndoMagic.size());
    UndoRecord undo;
    uint64_t count, checksum;
    if (namesFile && (!TakeNumber(in, 8, undo.device) || !TakeNumber(in, 8, undo.inode))) return std::nullopt;
    if (!TakeNumber(in, 8, undo.length) || !TakeNumber(in, 8, undo.position) || !TakeNumber(in, 2, count))
        return std::nullopt;
    // The 12 bytes are the record's length (8) and checksum (4), so the two reads after the saved
    // bytes cannot run short.
    if (count > static_cast<uint64_t>(kEndSearchBytes) || in.size() != count + 12) return std::nullopt;
    // The second test catches a sum that wraps: position 2^64 - 1 with count 2 gives 1, which a
    // length of 1 would match.
    if (undo.position + count != undo.length || undo.length < undo.position) return std::nullopt;
    undo.saved.assign(in.substr(0, count));
    in.remove_prefix(count);
    TakeNumber(in, 8, undo.recordLength);
    TakeNumber(in, 4, checksum);
    undo.recordChecksum = static_cast<uint32_t>(checksum);
    return undo;
}

// With position 990, length 1000 and recordLength 200, a file of 1000 to 1190 bytes fits: not
// shorter than before the write, and not longer than the record could have made it.
bool UndoRecordFits(const UndoRecord& undo, uint64_t device, uint64_t inode, uint64_t length) {
    if (undo.device == 0 && undo.inode == 0) return false;  // the earlier layout: whose file is not known
    if (undo.recordLength > kLongestCommit) return false;
    // undo.length >= undo.position holds for every decoded undo record.
    return undo.device == device && undo.inode == inode && length >= undo.length &&
           length - undo.position <= undo.recordLength;
}

bool UndoRecordUnfinished(std::string_view bytes) {
    constexpr size_t kCountAt = kUndoMagic.size() + 4 * 8;  // where the count of saved bytes is
    for (std::string_view magic : {kUndoMagic, kUndoMagicWithoutFile}) {
        if (bytes.size() <= magic.size()) {
            // No bytes at all are a prefix too, so an empty file counts as unfinished.
            if (magic.starts_with(bytes)) return true;
            continue;
        }
        if (!bytes.starts_with(magic)) continue;
        size_t countAt = magic == kUndoMagic ? kCountAt : kCountAt - 16;
        if (bytes.size() < countAt + 2) return true;
        size_t count = static_cast<unsigned char>(bytes[countAt]) | static_cast<size_t>(static_cast<unsigned char>(bytes[countAt + 1])) << 8;
        // With 10 saved bytes a whole record of the newer layout has 40 + 2 + 10 + 16 = 68 bytes:
        // 67 are unfinished, 68 are not, whatever their checksum.
        return count <= static_cast<size_t>(kEndSearchBytes) && bytes.size() < countAt + 2 + count + 16;
    }
    return false;
}

// The newline comes last, so ParseLockOwner can tell a line written in part. A space inside the
// boot id or host would make it refuse the line.
std::string FormatLockOwner(const LockOwner& owner) {
    return std::to_string(owner.pid) + " " + owner.bootId + " " + owner.host + "\n";
}

std::optional<LockOwner> ParseLockOwner(std::string_view text) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // not written whole
    std::string_view line = text.substr(0, end);
    LockOwner owner;
    size_t first = line.find(' '), second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
    std::string_view pid = line.substr(0, first);
    // Eighteen digits fit a signed 64-bit number whatever they are, so the sum below cannot
    // overflow one.
    if (pid.empty() || pid.size() > 18) return std::nullopt;
    for (char ch : pid) {
        if (ch < '0' || ch > '9') return std::nullopt;
        owner.pid = owner.pid * 10 + (ch - '0');
    }
    owner.bootId = line.substr(first + 1, second - first - 1);
    owner.host = line.substr(second + 1);
    if (owner.pid <= 0 || owner.bootId.empty() || owner.host.empty()) return std::nullopt;
    return owner;
}
