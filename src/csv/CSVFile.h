#pragma once
// Reads a CSV export one field at a time (RFC 4180, as Python's csv module reads it), in large
// blocks: memory holds one block and the field being read, whatever the size of the file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

enum class FieldStatus {
    Field,     // a field was read; IsEndOfRecord tells whether it was the last of its record
    EndOfFile, // the input is exhausted; every further call says so again until Rewind
    ReadError, // the file could not be read (LastError says why); the input counts as ended
    TooLarge,  // the field grew past FieldLimit(); the input counts as ended
};

// Oddities of a field that was read all the same; they are flags of FieldNotes().
enum FieldNote : unsigned {
    NOTE_NONE = 0,
    NOTE_TEXT_AFTER_QUOTE = 1, // text followed a closing quote and was kept in the field
    NOTE_UNCLOSED_QUOTE = 2,   // a quoted field was still open at the end of the input
};

class t_CSVFile {
public:
    t_CSVFile();
    ~t_CSVFile();
    t_CSVFile(const t_CSVFile &) = delete;
    t_CSVFile &operator=(const t_CSVFile &) = delete;

    // Opens `path` for reading, closing any file open before. False when it cannot be opened;
    // LastError() then gives the system's reason.
    [[nodiscard]] bool Open(const std::string &path);
    void Close();
    [[nodiscard]] bool IsOpen() const { return isOpen; }
    // Whether both readers read one file (a name opened again may lead to another, renamed over
    // it meanwhile).
    [[nodiscard]] bool SameFileAs(const t_CSVFile &other) const;
    // The descriptor read, for a reading of the same file by other means; -1 when not open.
    [[nodiscard]] int Descriptor() const { return isOpen ? fd : -1; }

    // Reads the next field into `text` (replacing its content, keeping its capacity).
    //  - A quoted field holds everything up to its closing quote; "" inside it is one quote.
    //  - An unquoted field runs to the next comma or line end; quotes inside it are text.
    //  - A line end (LF or CR LF) after a field ends the record; so does the end of the input.
    //    CR LF inside a quoted field reads as LF; a CR on its own is an ordinary byte.
    //  - Empty lines between records are passed over; a UTF-8 byte-order mark is skipped.
    //  - Text after a closing quote is added to the field, and a quoted field still open at the
    //    end of the input keeps all its text; FieldNotes() flags both.
    [[nodiscard]] FieldStatus ReadField(std::string &text);
    // As ReadField, without keeping the text.
    [[nodiscard]] FieldStatus SkipField();

    // Back to the first field of the file. False when the file cannot be positioned (a pipe
    // that has been read from); HadReadError() is then true and LastError() says why.
    [[nodiscard]] bool Rewind();

    // Whether the field just read was the last of its record.
    [[nodiscard]] bool IsEndOfRecord() const { return endOfRecord; }
    // Whether a read has met the end of the input (or a read error) since the open or rewind.
    [[nodiscard]] bool IsEndOfFile() const { return endOfFile; }
    [[nodiscard]] unsigned FieldNotes() const { return notes; }
    // The notes of every field read so far of the current record.
    [[nodiscard]] unsigned RecordNotes() const { return recordNotes; }
    // True when every field read so far of the current record holds only ASCII, as seen while it
    // was read, so that its text is UTF-8 without looking at it again. False says nothing: the
    // bytes of a field taken the slower ways (unquoted, across a block's edge, narrow scans) are
    // not looked at on the way.
    [[nodiscard]] bool RecordIsASCII() const { return recordASCII; }
    [[nodiscard]] const std::string &LastError() const { return lastError; }
    [[nodiscard]] bool HadReadError() const { return readError; }

    // The longest field ReadField keeps, in bytes; a longer one ends the reading with TooLarge
    // rather than using up memory (an export that is no export, such as /dev/zero, has one).
    void SetFieldLimit(uint64_t bytes) { fieldLimit = bytes; }
    [[nodiscard]] uint64_t FieldLimit() const { return fieldLimit; }

    // Reads the block after the one being read into a second buffer, for the next refill to take
    // as it stands; false where there is nothing to read ahead (a block is waiting already, the
    // input has ended, or the first block has not been read). Another thread may call it while
    // this one reads fields: the mailbox writer's, while it has nothing to write, takes the
    // system's copy off the reading thread then. The two never read the file at once, so its
    // position stays in order and a pipe can be read ahead as well.
    bool ReadAhead();

    // The byte that separates fields: "," unless the export is of another kind (a spreadsheet's
    // ";", a tab, "|"). Quotes, CR and LF cannot be.
    void SetSeparator(char c) { separator = c; }
    [[nodiscard]] char Separator() const { return separator; }
    // The start of the file (its first block, a byte-order mark passed over), for looking at
    // before any field is read; empty once fields have been read, or for an empty file. Rewind
    // goes back to it without a seek, so that a pipe can be looked at as well.
    [[nodiscard]] std::string_view FirstBytes();

    // While held, the reader goes no further than the first block (what lies beyond reads as the
    // end of the input), and Rewind goes back to its start without a seek: a pipe can be looked
    // at and then read from its start. False where more than the first block was read already.
    [[nodiscard]] bool HoldToFirstBlock(bool hold);

    // What has been read from the file past the field just read, as it stands there.
    [[nodiscard]] std::string_view Unread() const { return {buffer.get() + pos, len - pos}; }

    // Counts the lines of the input as it is read, for LineOfNextRecord; off unless asked, since
    // it looks at every byte once more. Set before the first field is read.
    void CountLines(bool on) { countingLines = on; }
    // The line (from 1) where the next record starts, the empty lines before it passed over
    // (those that are in the block being read).
    [[nodiscard]] int64_t LineOfNextRecord();

    // Bytes taken from the file so far, and its size when opened (0 for a pipe).
    [[nodiscard]] uint64_t BytesRead() const { return bytesRead; }
    [[nodiscard]] uint64_t FileSize() const { return fileSize; }

    // A test build makes it tiny (QUILLMOR_SMALL_BUFFERS), so that block edges are met often.
#ifndef QUILLMOR_READ_BLOCK
#define QUILLMOR_READ_BLOCK (1 << 18)
#endif
    static constexpr size_t BLOCK_SIZE = QUILLMOR_READ_BLOCK;

private:
    void ResetToStart(); // the state of a file just opened
    // The state of the reading before the first field (the buffer as it stands).
    void StartOfFields();
    // A record's first field is being read: its notes and what was seen of its bytes start anew.
    void StartRecord() {
        recordNotes = NOTE_NONE;
        recordASCII = true;
    }
    FieldStatus Scan(std::string *text);
    // A short quoted field taken in one step; false where the general way must take it.
    bool ScanShort(std::string *text);
    FieldStatus ScanQuoted(std::string *text);
    FieldStatus CloseQuoted(std::string *text); // pos is just past a closing quote
    FieldStatus ScanUnquoted(std::string *text);
    FieldStatus EndField(bool recordEnds);
    FieldStatus InputEnded();
    bool TooLarge(const std::string *text);
    // The most room a field's text is given: what one at the limit can reach before the limit is
    // looked at again, at the end of the block (so one over it costs no more than the limit).
    [[nodiscard]] size_t MostRoom() const {
        return fieldLimit > SIZE_MAX - 2 * BLOCK_SIZE
                   ? SIZE_MAX
                   : static_cast<size_t>(fieldLimit) + 2 * BLOCK_SIZE;
    }
    bool Fill();
    // Reads the next block after the first into `buffer`, or takes the one read ahead; the
    // system's result.
    int64_t ReadBlock();
    // Waits until no read ahead is under way and lets none start: before the file is positioned
    // or closed.
    void StopReadingAhead();
    int Peek();

    struct t_Ahead;
    std::unique_ptr<t_Ahead> ahead;
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    size_t pos = 0;
    size_t len = 0;
    char separator = ',';
    bool firstBytesOnly = false; // the first block was looked at, and nothing of it read
    bool heldToFirst = false;    // HoldToFirstBlock
    size_t firstStart = 0;       // where its text starts, after a byte-order mark
    uint64_t bytesRead = 0;
    uint64_t fileSize = 0;
    uint64_t fieldLimit = UINT64_MAX;
    std::string lastError;
    unsigned notes = NOTE_NONE;
    unsigned recordNotes = NOTE_NONE;
    bool endOfRecord = false;
    // Whether the field being read was seen whole by a scan that found no byte beyond ASCII; set
    // only where that is so, and never by the ways that do not look.
    bool fieldASCII = false;
    bool recordASCII = false; // all the fields of the current record so far
    bool isOpen = false;
    bool endOfFile = false;
    bool atRecordStart = true;
    bool readError = false;
    bool countingLines = false;
    int64_t linesBefore = 0; // line ends before buffer[counted]
    size_t counted = 0;
};

} // namespace quillmor
