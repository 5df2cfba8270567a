#pragma once
// Reads a written mailbox (mboxrd) back, message by message, apart from the writer: its own
// splitting, unfolding and decoding, so that a fault of the writer is not hidden by the same
// fault here. It streams: one reused block of the source, whatever the size of a body.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// Gives up to `size` bytes of the mailbox, in order, into `buffer`; 0 at its end. It may block.
// A source that cannot read throws (std::exception); the reader reports it as a fault.
using ReadBytes = std::function<size_t(char *buffer, size_t size)>;

struct t_ReadField {
    std::string name;  // as written, e.g. "Subject"
    std::string value; // unfolded: each line end (LF or CR LF) before a blank or tab removed;
                       // leading blanks after the colon and the trailing CR/blanks removed
};

struct t_ReadHead {
    int64_t line = 0;                // the separator line's number in the mailbox, from 1
    uint64_t offset = 0;             // the separator line's byte offset
    std::string sender;              // the separator line's sender ("From SENDER  DATE")
    std::string dateText;            // the rest of the separator line after the sender, trimmed
    std::vector<t_ReadField> fields; // in order
    // The first field of that name (case-insensitive), or null.
    [[nodiscard]] const t_ReadField *Field(std::string_view name) const;
};

class t_MailboxReader {
public:
    explicit t_MailboxReader(ReadBytes source);
    // Reads up to and with the next message's header lines; skips the body of the message before
    // it where ReadBody was not called. False at the end of the mailbox, or on a fault (Error()
    // not empty): bytes before the first separator line other than empty lines, a header line
    // without a colon, a source failure. A fault ends the reading: every later call is false.
    [[nodiscard]] bool NextMessage(t_ReadHead &head);
    enum class Body { Decoded, AsWritten };
    // Streams the current message's body to `piece`, in pieces, in order. Decoded undoes its
    // Content-Transfer-Encoding (7bit, 8bit, binary: as is; quoted-printable; base64; any other:
    // as is, true, and Error() says so until the next NextMessage); AsWritten gives the bytes after
    // mboxrd unquoting only. The body lies between the empty line after the header and the empty
    // line before the next separator line (or the mailbox's end). Pieces are views into the
    // reader's block or a small decoding buffer, valid only during the call. False on a fault (a
    // base64 body with bytes that are not base64; a truncated quoted-printable escape is kept as
    // is, no fault). Quoted-printable drops the blanks at the end of an encoded line, as RFC 2045
    // asks. A line longer than the block is checked for mboxrd quoting on its first block only.
    [[nodiscard]] bool ReadBody(Body how, const std::function<void(std::string_view)> &piece);
    [[nodiscard]] const std::string &Error() const { return error; }

    static constexpr size_t BLOCK_SIZE = size_t(1) << 20;

private:
    enum class State { Start, InBody, BodyDone, End };
    // The next line (without its LF) as a view into the block; false at the mailbox's end. A
    // line longer than the block is given in parts (`whole` false for all but the last).
    bool NextLine(std::string_view &line, bool &whole);
    // The next line whole: a view into the block, or of `lineText` for a line longer than it;
    // valid until the next line is read. False at the mailbox's end or on a fault.
    bool NextWholeLine(std::string_view &line);
    // The next line whole, copied into `text`, with the offset where it starts.
    bool ReadLogicalLine(std::string &text, uint64_t &offset);
    // Reads more of the source into the block; false at the source's end or on a fault.
    bool Fill();
    bool ReadHeader(t_ReadHead &head);
    template <typename Sink> bool StreamBody(Sink &sink);
    bool Fail(std::string text);
    // The decoders' output buffer, made once and kept for every body.
    char *DecodedStorage();

    ReadBytes readSource;
    std::vector<char> block;
    size_t begin = 0;         // the first byte of the block not yet read
    size_t scanFrom = 0;      // where the search for the next LF goes on
    size_t end = 0;           // past the last byte read into the block
    uint64_t blockOffset = 0; // the mailbox offset of block[0]
    int64_t lineNumber = 0;   // whole lines read so far
    bool sourceDone = false;
    bool failed = false; // a fault ends the reading for good
    State state = State::Start;
    std::string pendingSeparator; // the next message's separator line, once found
    int64_t pendingLine = 0;
    uint64_t pendingOffset = 0;
    std::string transferEncoding; // the current message's, lower-cased
    std::string lineText;         // a header line, reused
    std::vector<char> decoded;    // DecodedStorage's
    std::string error;
};

} // namespace quillmor
