#include "csv/CSVFile.h"
#include "csv/FieldScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/System.h"
#include "vector/Levels.h"
#include "vector/SSE2.h"

namespace quillmor {

using namespace fieldscan;

// The block read ahead, and who may read the file. Off: nothing is read ahead (before the second
// block, after the end of the input, while the file is positioned or closed); Idle: the next
// block may be read ahead; Reading: one of the two threads is reading; Waiting: a block read
// ahead waits to be taken.
struct t_CSVFile::t_Ahead {
    enum class State { Off, Idle, Reading, Waiting };
    std::mutex lock;
    std::condition_variable changed;
    State state = State::Off;
    // Its memory is taken from the system only when a block is first read into it.
    std::unique_ptr<char[]> block{new char[BLOCK_SIZE]};
    int64_t result = 0; // of the system's read
    std::string error;
};

t_CSVFile::t_CSVFile() : ahead(new t_Ahead), buffer(new char[BLOCK_SIZE]) {}

t_CSVFile::~t_CSVFile() {
    Close();
}

bool t_CSVFile::Open(const std::string &path) {
    Close();
    lastError.clear();
    const int opened = OpenForReading(path, fileSize, lastError);
    if (opened < 0)
        return false;
    fd = opened;
    isOpen = true;
    ResetToStart();
    return true;
}

void t_CSVFile::ResetToStart() {
    pos = len = 0;
    bytesRead = 0;
    endOfFile = readError = false;
    firstBytesOnly = false;
    StartOfFields();
}

void t_CSVFile::StartOfFields() {
    linesBefore = 0;
    counted = 0;
    notes = recordNotes = NOTE_NONE;
    endOfRecord = false;
    fieldASCII = recordASCII = false;
    atRecordStart = true;
}

void t_CSVFile::StopReadingAhead() {
    std::unique_lock<std::mutex> guard(ahead->lock);
    ahead->changed.wait(guard, [this] { return ahead->state != t_Ahead::State::Reading; });
    ahead->state = t_Ahead::State::Off;
}

bool t_CSVFile::ReadAhead() {
    std::unique_lock<std::mutex> guard(ahead->lock);
    if (ahead->state != t_Ahead::State::Idle)
        return false;
    ahead->state = t_Ahead::State::Reading;
    guard.unlock();
    std::string error;
    int64_t n = -1;
    // The state must leave Reading whatever happens, or the reading thread waits for ever.
    try {
        n = ReadSome(fd, ahead->block.get(), BLOCK_SIZE, error);
    } catch (const std::bad_alloc &) {
        error = "out of memory"; // short enough to need no memory
    }
    guard.lock();
    ahead->result = n;
    ahead->error = std::move(error);
    ahead->state = t_Ahead::State::Waiting;
    guard.unlock();
    ahead->changed.notify_all();
    return true;
}

int64_t t_CSVFile::ReadBlock() {
    std::unique_lock<std::mutex> guard(ahead->lock);
    ahead->changed.wait(guard, [this] { return ahead->state != t_Ahead::State::Reading; });
    int64_t n;
    if (ahead->state == t_Ahead::State::Waiting) {
        std::swap(buffer, ahead->block);
        n = ahead->result;
        if (n < 0)
            lastError = std::move(ahead->error);
    } else {
        ahead->state = t_Ahead::State::Reading;
        guard.unlock();
        n = ReadSome(fd, buffer.get(), BLOCK_SIZE, lastError);
        guard.lock();
    }
    // The next block may be read ahead until the input ends.
    ahead->state = n > 0 ? t_Ahead::State::Idle : t_Ahead::State::Off;
    return n;
}

void t_CSVFile::Close() {
    StopReadingAhead();
    if (isOpen) {
        CloseForReading(fd);
        fd = -1;
        isOpen = false;
    }
}

bool t_CSVFile::SameFileAs(const t_CSVFile &other) const {
    return isOpen && other.isOpen && SameOpenFile(fd, other.fd);
}

bool t_CSVFile::HoldToFirstBlock(bool hold) {
    if (hold && !heldToFirst) {
        (void)FirstBytes(); // where it starts, after a byte-order mark
        if (!firstBytesOnly)
            return false;
    }
    heldToFirst = hold;
    return true;
}

bool t_CSVFile::Rewind() {
    if (isOpen && heldToFirst) {
        pos = firstStart;
        endOfFile = false;
        StartOfFields();
        return !readError;
    }
    // Nothing read yet, or only looked at (FirstBytes): no seek is needed, so a pipe can be read
    // too.
    if (isOpen && bytesRead == 0 && !endOfFile) {
        ResetToStart();
        return true;
    }
    if (isOpen && firstBytesOnly) {
        pos = firstStart;
        StartOfFields();
        return true;
    }
    if (!isOpen)
        return false;
    StopReadingAhead();
    if (!SeekToStart(fd, lastError)) {
        readError = true; // the file cannot be read from its start
        return false;
    }
    ResetToStart();
    return true;
}

namespace {

// Whether the start of the input holds the lines the layout of an export is seen from: a few
// whole lines with something on them (lines before the headings, the headings, a record), a
// byte-order mark and empty lines before them aside.
bool HoldsFirstLines(std::string_view start) {
    constexpr size_t LINES = 8;
    if (start.substr(0, 3) == "\xEF\xBB\xBF")
        start.remove_prefix(3);
    size_t at = start.find_first_not_of("\r\n");
    for (size_t lines = 0; at != std::string_view::npos; ++lines) {
        if (lines == LINES)
            return true;
        at = start.find('\n', at);
        if (at == std::string_view::npos)
            return false;
        ++at;
    }
    return false;
}

} // namespace

bool t_CSVFile::Fill() {
    if (heldToFirst && bytesRead > 0) {
        pos = len; // the block stays whole for Rewind
        return false;
    }
    if (countingLines && len > counted)
        linesBefore += std::count(buffer.get() + counted, buffer.get() + len, '\n');
    counted = 0;
    pos = len = 0;
    if (readError)
        return false;
    static constexpr char BOM[] = "\xEF\xBB\xBF";
    const bool atStart = bytesRead == 0;
    for (;;) {
        // The first block is read here (it may start with a byte-order mark that a pipe hands
        // over in pieces), and lets the next be read ahead.
        const int64_t n =
            atStart ? ReadSome(fd, buffer.get() + len, BLOCK_SIZE - len, lastError) : ReadBlock();
        if (n < 0) {
            readError = true;
            return false;
        }
        len += static_cast<size_t>(n);
        bytesRead += static_cast<size_t>(n);
        // A pipe may hand over the byte-order mark a byte at a time: it is gathered whole. So are
        // its first lines, which the layout of the export is seen from before a field is read.
        if (atStart && n > 0 && len < 3 && std::memcmp(buffer.get(), BOM, len) == 0)
            continue;
        if (atStart && n > 0 && fileSize == 0 && len < BLOCK_SIZE &&
            !HoldsFirstLines(std::string_view(buffer.get(), len)))
            continue;
        break;
    }
    if (atStart && len >= 3 && std::memcmp(buffer.get(), BOM, 3) == 0) {
        pos = 3;
        if (pos == len)
            return Fill(); // nothing but the mark came yet
    }
    return pos < len;
}

int64_t t_CSVFile::LineOfNextRecord() {
    if (pos > counted) {
        linesBefore += std::count(buffer.get() + counted, buffer.get() + pos, '\n');
        counted = pos;
    }
    int64_t empty = 0;
    for (size_t at = pos; at < len && (buffer[at] == '\n' || buffer[at] == '\r'); ++at)
        empty += buffer[at] == '\n';
    return linesBefore + 1 + empty;
}

int t_CSVFile::Peek() {
    if (pos == len && !Fill())
        return -1;
    return static_cast<unsigned char>(buffer[pos]);
}

FieldStatus t_CSVFile::ReadField(std::string &text) {
    // Checked while the field grows, a block at a time, and again when it is whole.
    const FieldStatus status = Scan(&text);
    return status == FieldStatus::Field && TooLarge(&text) ? FieldStatus::TooLarge : status;
}

FieldStatus t_CSVFile::SkipField() {
    return Scan(nullptr);
}

bool t_CSVFile::TooLarge(const std::string *text) {
    if (!text || text->size() <= fieldLimit)
        return false;
    // The input counts as ended: nothing after an oversized field can be trusted to line up.
    endOfFile = true;
    return true;
}

FieldStatus t_CSVFile::InputEnded() {
    endOfFile = true;
    return readError ? FieldStatus::ReadError : FieldStatus::EndOfFile;
}

FieldStatus t_CSVFile::EndField(bool recordEnds) {
    recordNotes |= notes;
    recordASCII = recordASCII && fieldASCII;
    endOfRecord = recordEnds;
    atRecordStart = recordEnds;
    return FieldStatus::Field;
}

std::string_view t_CSVFile::FirstBytes() {
    if (!isOpen || (bytesRead == 0 && !Fill()))
        return {};
    if (bytesRead != len && !firstBytesOnly)
        return {};
    firstBytesOnly = true;
    firstStart = pos;
    return {buffer.get() + pos, len - pos};
}

FieldStatus t_CSVFile::Scan(std::string *text) {
    firstBytesOnly = false;
    endOfRecord = false;
    notes = NOTE_NONE;
    fieldASCII = false;
    if (text)
        text->clear();
    if (!isOpen || endOfFile)
        return InputEnded();
    if (ScanShort(text))
        return FieldStatus::Field;

    int c = Peek();
    while (atRecordStart && (c == '\n' || c == '\r')) {
        ++pos;
        if (c == '\r') {
            if (Peek() != '\n') {
                // A lone CR opening a record is text, not a line end.
                if (text)
                    text->push_back('\r');
                atRecordStart = false;
                StartRecord();
                return ScanUnquoted(text);
            }
            ++pos;
        }
        c = Peek();
    }
    if (atRecordStart)
        StartRecord();
    if (c < 0) {
        // Input that ends after a separator still holds one last, empty field.
        if (!atRecordStart && !readError)
            return EndField(true);
        return InputEnded();
    }
    atRecordStart = false;
    if (c == '"') {
        ++pos;
        return ScanQuoted(text);
    }
    return ScanUnquoted(text);
}

__attribute__((flatten)) bool t_CSVFile::ScanShort(std::string *text) {
    // Outlook quotes every field, and most are a few words: a quoted field that closes within
    // SHORT_QUOTED bytes, before any CR or doubled quote, and is followed by the separator or a
    // line end is taken in one step. Everything else goes the general way.
    constexpr size_t SHORT_QUOTED = 32;
    if (len - pos < SHORT_QUOTED + 3 || buffer[pos] != '"')
        return false;
    const char *start = buffer.get() + pos + 1;
    uint32_t high = 0; // bit 7 set when a byte of the text is beyond ASCII
    const auto v = sse2::t_Bytes<32>::Load(start);
    const uint32_t stops = (v.Equal('"') | v.Equal('\r')).Bits();
    if (stops == 0)
        return false;
    const auto size = static_cast<size_t>(std::countr_zero(stops));
    high = (v.High().Bits() & ((uint32_t{1} << size) - 1)) != 0 ? 0x80 : 0;
    if (start[size] != '"')
        return false;
    const char *after = start + size + 1;
    size_t ending = 1; // the separator's length, or the line end's
    bool recordEnds = true;
    if (*after == separator)
        recordEnds = false;
    else if (*after == '\r' && after[1] == '\n')
        ending = 2;
    else if (*after != '\n')
        return false;
    if (text)
        text->assign(start, size);
    pos += 2 + size + ending; // the quotes, the text and what ends it
    if (atRecordStart)
        StartRecord();
    fieldASCII = high == 0;
    EndField(recordEnds);
    return true;
}

FieldStatus t_CSVFile::ScanQuoted(std::string *text) {
    const auto copyQuoted = Kernels().copyQuoted; // none at the SSE2 level, which has no compress
    if (copyQuoted) {
        // Most fields of a record are short and end at the first quote or CR after their start:
        // they are taken as they stand, without setting up the block loop.
        const char *start = buffer.get() + pos;
        const char *end = buffer.get() + len;
        uint32_t high = 0;
        const char *hit = FindQuoteOrCRIn<true>(
            start, end - start > SHORT_FIELD ? start + SHORT_FIELD : end, high);
        if (hit + 1 < end && *hit == '"' && hit[1] != '"') {
            if (text)
                AppendText(*text, start, static_cast<size_t>(hit - start), MostRoom());
            pos = static_cast<size_t>(hit - buffer.get()) + 1;
            fieldASCII = high == 0;
            return CloseQuoted(text);
        }
    }
    bool whole = true; // whether the block scan has seen all of the field so far
    for (;;) {
        if (copyQuoted) {
            bool closed = false;
            bool ascii = false;
            const char *to =
                copyQuoted(buffer.get() + pos, buffer.get() + len, text, MostRoom(), closed, ascii);
            pos = static_cast<size_t>(to - buffer.get());
            if (closed) {
                fieldASCII = whole && ascii;
                return CloseQuoted(text);
            }
            // The rest is taken the general way, which does not look at the bytes.
            whole = false;
        }
        const char *start = buffer.get() + pos;
        const char *end = buffer.get() + len;
        const char *hit = FindQuoteOrCR(start, end);
        if (text)
            AppendText(*text, start, static_cast<size_t>(hit - start), MostRoom());
        if (hit == end) {
            if (TooLarge(text))
                return FieldStatus::TooLarge;
            if (!Fill()) {
                // A read that failed is no end of the input: the field is not whole.
                if (readError)
                    return InputEnded();
                notes |= NOTE_UNCLOSED_QUOTE;
                return EndField(true);
            }
            continue;
        }
        // Peek may load the next block over the one `hit` points into.
        const char found = *hit;
        pos = static_cast<size_t>(hit - buffer.get()) + 1;
        const int next = Peek();
        if (found == '\r') {
            // CR LF: the LF begins the next piece of text; a CR alone is kept.
            if (next != '\n' && text)
                text->push_back('\r');
            continue;
        }
        // A quote: doubled, it stands for one; otherwise it closes the field.
        if (next == '"') {
            ++pos;
            if (text)
                text->push_back('"');
            continue;
        }
        return CloseQuoted(text);
    }
}

FieldStatus t_CSVFile::CloseQuoted(std::string *text) {
    const int next = Peek();
    if (next < 0)
        return EndField(true);
    if (next == separator) {
        ++pos;
        return EndField(false);
    }
    if (next == '\n') {
        ++pos;
        return EndField(true);
    }
    if (next == '\r') {
        ++pos;
        if (Peek() == '\n') {
            ++pos;
            return EndField(true);
        }
        if (text)
            text->push_back('\r');
    }
    notes |= NOTE_TEXT_AFTER_QUOTE;
    return ScanUnquoted(text);
}

FieldStatus t_CSVFile::ScanUnquoted(std::string *text) {
    fieldASCII = false; // its bytes are not looked at, nor those of a quoted part before them
    for (;;) {
        if (TooLarge(text))
            return FieldStatus::TooLarge;
        if (pos == len && !Fill())
            return readError ? InputEnded() : EndField(true);
        const char *start = buffer.get() + pos;
        const char *end = buffer.get() + len;
        const char *p = start;
        while (p < end && *p != separator && *p != '\n' && *p != '\r')
            ++p;
        if (text)
            AppendText(*text, start, static_cast<size_t>(p - start), MostRoom());
        if (p == end) {
            pos = len;
            continue;
        }
        pos = static_cast<size_t>(p - buffer.get()) + 1;
        if (*p == separator)
            return EndField(false);
        if (*p == '\n')
            return EndField(true);
        if (Peek() == '\n') {
            ++pos;
            return EndField(true);
        }
        if (text)
            text->push_back('\r');
    }
}

} // namespace quillmor
