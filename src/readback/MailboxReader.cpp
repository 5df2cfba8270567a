#include "readback/MailboxReader.h"

#include "vector/SSE2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace quillmor {

namespace {

constexpr std::string_view SEPARATOR_START = "From ";

// The most the block is filled with at once: what was read is still in the processor's cache
// when it is scanned and decoded.
constexpr size_t READ_SIZE = 128 * 1024;

// The most room a header field's value keeps from one message to the next.
constexpr size_t KEPT_FIELD_ROOM = 16 * 1024;

[[nodiscard]] char LowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

[[nodiscard]] bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerASCII(a[i]) != LowerASCII(b[i]))
            return false;
    return true;
}

[[nodiscard]] bool IsFieldBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line that is ">" repeated one or more times and then "From ": mboxrd's quoting.
[[nodiscard]] bool IsQuotedFromLine(const char *line, size_t size) {
    size_t quotes = 0;
    while (quotes < size && line[quotes] == '>')
        ++quotes;
    return quotes > 0 && size - quotes >= SEPARATOR_START.size() &&
           std::memcmp(line + quotes, SEPARATOR_START.data(), SEPARATOR_START.size()) == 0;
}

[[nodiscard]] bool StartsWithFrom(const char *line, size_t size) {
    return size >= SEPARATOR_START.size() &&
           std::memcmp(line, SEPARATOR_START.data(), SEPARATOR_START.size()) == 0;
}

// Decoded bytes gather here and go to the caller in pieces of this size, so that memory stays
// flat whatever the body's size.
constexpr size_t DECODED_PIECE = 64 * 1024;

// The decoders' output: bytes are written without a check each, the decoder spilling to the
// caller once DECODED_PIECE is passed; the room beyond it holds what one input byte can add.
class t_DecodedBuffer {
public:
    // What one input byte, or a window of 64 decoded at once, can add beyond DECODED_PIECE.
    static constexpr size_t ROOM = 128;
    // `storage` holds DECODED_PIECE + ROOM bytes: the reader's, reused for every body.
    t_DecodedBuffer(const std::function<void(std::string_view)> *onPiece, char *storage)
        : piece(onPiece), bytes(storage) {}
    void push_back(char c) { bytes[used++] = c; }
    void append(std::string_view text) {
        while (!text.empty()) {
            const size_t room = DECODED_PIECE + ROOM - used;
            const size_t take = std::min(room, text.size());
            std::memcpy(bytes + used, text.data(), take);
            used += take;
            text.remove_prefix(take);
            Spill();
        }
    }
    // Where the next bytes go, and how far a run may be copied before a spill.
    [[nodiscard]] char *Next() { return bytes + used; }
    [[nodiscard]] char *Limit() { return bytes + DECODED_PIECE; }
    void Advance(char *to) { used = static_cast<size_t>(to - bytes); }
    void Spill() {
        if (used >= DECODED_PIECE)
            Flush();
    }
    void Flush() {
        if (piece != nullptr && used > 0)
            (*piece)(std::string_view(bytes, used));
        used = 0;
    }

private:
    const std::function<void(std::string_view)> *piece;
    char *bytes;
    size_t used = 0;
};

class t_PassSink {
public:
    explicit t_PassSink(const std::function<void(std::string_view)> *onPiece) : piece(onPiece) {}
    void Put(std::string_view bytes) {
        if (piece != nullptr && !bytes.empty())
            (*piece)(bytes);
    }
    [[nodiscard]] bool Finish() { return true; }
    [[nodiscard]] const std::string &Fault() const { return fault; }

private:
    const std::function<void(std::string_view)> *piece;
    std::string fault;
};

// Each byte's class for the quoted-printable decoder: most bytes are copied as they are, and the
// loop stops only at the few that mean something.
enum : unsigned char { QP_PLAIN, QP_EQUALS, QP_BLANK, QP_CR, QP_LF };

constexpr std::array<unsigned char, 256> MakeQPClasses() {
    std::array<unsigned char, 256> classes{};
    classes['='] = QP_EQUALS;
    classes[' '] = QP_BLANK;
    classes['\t'] = QP_BLANK;
    classes['\r'] = QP_CR;
    classes['\n'] = QP_LF;
    return classes;
}
constexpr std::array<unsigned char, 256> QP_CLASSES = MakeQPClasses();

constexpr unsigned char NOT_HEX = 0xFF;
constexpr std::array<unsigned char, 256> MakeHexValues() {
    std::array<unsigned char, 256> values{};
    for (auto &v : values)
        v = NOT_HEX;
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<unsigned char>(10 + i);
        values['a' + i] = static_cast<unsigned char>(10 + i);
    }
    return values;
}
constexpr std::array<unsigned char, 256> HEX_VALUES = MakeHexValues();

// Quoted-printable (RFC 2045 6.7), streamed: "=XX" in either case is a byte, "=" at a line's end
// a soft break, blanks at a line's end are dropped (a decoder must), and an escape that is cut
// short or not hex stays as written, as Python's decoder keeps it.
class t_QuotedPrintableSink {
public:
    t_QuotedPrintableSink(const std::function<void(std::string_view)> *onPiece, char *storage)
        : out(onPiece, storage) {}

    void Put(std::string_view bytes) {
        // Runs of plain text, their line ends and two-digit escapes (the body a writer makes)
        // are decoded a window at a time, then what is left a run at a time; whatever else comes
        // (a cut escape, a lone CR, "=" and blanks) goes the byte at a time way up to the next
        // line end, which knows every case and after which the state is clean again.
        const char *p = bytes.data();
        const char *const e = p + bytes.size();
        bool windowsDone = false;
        while (p < e) {
            if (escape != 0 || heldCR || !held.empty()) {
                p = SlowPutLine(p, e);
                continue;
            }
            if (!windowsDone && e - p > 64) {
                p = PutWindows(p, e, windowsDone);
                continue;
            }
            const char *q = FindSpecial(p, e);
            std::string_view run(p, static_cast<size_t>(q - p));
            if (q == e) {
                // Blanks at the end of a piece may end their line: they wait for what follows.
                const std::string_view text = WithoutTrailingBlanks(run);
                out.append(text);
                SlowPut(run.substr(text.size()));
                return;
            }
            if (*q == ' ' || *q == '\t') {
                // The blanks written before a line end are no part of the text (q[1] is the LF).
                out.append(WithoutTrailingBlanks(run));
                out.push_back('\n');
                p = q + 2;
                Spill();
                continue;
            }
            if (*q == '\r') {
                if (q + 1 < e && q[1] == '\n') {
                    out.append(WithoutTrailingBlanks(run));
                    out.append("\r\n");
                    p = q + 2;
                    continue;
                }
                out.append(run);
                p = SlowPutLine(q, e);
                continue;
            }
            out.append(run);
            if (q + 1 < e && q[1] == '\n') {
                p = q + 2; // a soft break
                continue;
            }
            if (q + 2 < e && HEX_VALUES[static_cast<unsigned char>(q[1])] != NOT_HEX &&
                HEX_VALUES[static_cast<unsigned char>(q[2])] != NOT_HEX) {
                out.push_back(static_cast<char>((HEX_VALUES[static_cast<unsigned char>(q[1])] << 4) |
                                                HEX_VALUES[static_cast<unsigned char>(q[2])]));
                p = q + 3;
                Spill();
                continue;
            }
            p = SlowPutLine(q, e);
        }
    }

    // The stops of the 64 bytes at `w` (which has 65 before the end): each "=", CR, and blank
    // just before an LF. The bytes before a stop decode to themselves, line ends and all.
    static uint64_t Stops(const char *w) {
        using Bytes = sse2::t_Bytes<64>;
        const Bytes v = Bytes::Load(w);
        uint64_t stops = (v.Equal('=') | v.Equal('\r')).Bits();
        // A window holds a line end or two, and blanks before one are rare: the byte before
        // each is looked at alone.
        for (uint64_t ends = Bytes::Load(w + 1).Equal('\n').Bits(); ends != 0; ends &= ends - 1) {
            const int at = std::countr_zero(ends);
            if (w[at] == ' ' || w[at] == '\t')
                stops |= uint64_t{1} << at;
        }
        return stops;
    }

    // Decodes from `p` while more than 64 bytes are left, the stops of 64 bytes found at once:
    // the plain bytes before a stop are copied 64 at a time (the output has the room), and the
    // stop's decoded bytes written after them. Returns where it stopped: `done` where what is
    // left is for the run at a time way, else after a line given to the byte at a time way.
    const char *PutWindows(const char *p, const char *const e, bool &done) {
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        char *o = out.Next();
        // The output from `floor` to `o` is the input's run from `r` back, as it stands: blanks
        // at its end are dropped before a line end, and only they.
        char *floor = o;
        const char *r = p;
        const char *w = p;
        uint64_t stops = Stops(w);
        for (;;) {
            if (o > out.Limit()) {
                // Spilled, all but the run's last blanks, which a line end may yet drop.
                char *keep = o;
                while (keep > floor && blank(keep[-1]))
                    --keep;
                const size_t kept = static_cast<size_t>(o - keep);
                if (kept > DECODED_PIECE / 2) {
                    // Blanks without end are held the byte at a time way.
                    out.Advance(keep);
                    done = true;
                    return r - kept;
                }
                out.Advance(keep);
                out.Flush();
                std::memmove(out.Next(), keep, kept);
                floor = out.Next();
                o = floor + kept;
            }
            const char *q = stops != 0 ? w + std::countr_zero(stops) : w + 64;
            const size_t size = static_cast<size_t>(q - r);
            if (e - r >= 64)
                std::memcpy(o, r, 64);
            else
                std::memcpy(o, r, size);
            o += size;
            if (stops == 0) {
                r = w += 64;
                if (e - w <= 64)
                    break;
                stops = Stops(w);
                continue;
            }
            if (*q == '=') {
                if (q[1] == '\n') {
                    r = q + 2; // a soft break
                } else if (q + 2 < e && HEX_VALUES[static_cast<unsigned char>(q[1])] != NOT_HEX &&
                           HEX_VALUES[static_cast<unsigned char>(q[2])] != NOT_HEX) {
                    *o++ = static_cast<char>((HEX_VALUES[static_cast<unsigned char>(q[1])] << 4) |
                                             HEX_VALUES[static_cast<unsigned char>(q[2])]);
                    r = q + 3;
                } else {
                    out.Advance(o);
                    return SlowPutLine(q, e);
                }
            } else if (*q == '\r') {
                if (q[1] != '\n') {
                    out.Advance(o);
                    return SlowPutLine(q, e);
                }
                while (o > floor && blank(o[-1]))
                    --o;
                *o++ = '\r';
                *o++ = '\n';
                r = q + 2;
            } else {
                // A blank before an LF: it and the blanks before it are dropped.
                while (o > floor && blank(o[-1]))
                    --o;
                *o++ = '\n';
                r = q + 2;
            }
            floor = o;
            if (r >= w + 64) {
                w = r;
                if (e - w <= 64)
                    break;
                stops = Stops(w);
            } else {
                stops &= ~uint64_t{0} << (r - w);
            }
        }
        // The run's last blanks go back to the input, for the way after this to see what ends
        // their line.
        char *keep = o;
        while (keep > floor && blank(keep[-1]))
            --keep;
        out.Advance(keep);
        done = true;
        return r - (o - keep);
    }

    // The first "=", CR, or blank just before an LF in [p, e), or e.
    static const char *FindSpecial(const char *p, const char *e) {
        for (; p < e; ++p)
            if (*p == '=' || *p == '\r' || ((*p == ' ' || *p == '\t') && p + 1 < e && p[1] == '\n'))
                return p;
        return p;
    }

    static std::string_view WithoutTrailingBlanks(std::string_view run) {
        while (!run.empty() && (run.back() == ' ' || run.back() == '\t'))
            run.remove_suffix(1);
        return run;
    }

    // The byte at a time way from `p` through the next LF (or to `e`); where it stopped.
    const char *SlowPutLine(const char *p, const char *e) {
        const void *lf = std::memchr(p, '\n', static_cast<size_t>(e - p));
        const char *stop = lf != nullptr ? static_cast<const char *>(lf) + 1 : e;
        SlowPut(std::string_view(p, static_cast<size_t>(stop - p)));
        return stop;
    }

    void SlowPut(std::string_view bytes) {
        const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
        const auto *stop = at + bytes.size();
        while (at < stop) {
            if (escape > 0) {
                Escape(*at++);
                continue;
            }
            if (heldCR) {
                heldCR = false;
                if (*at == '\n') {
                    // Blanks before a CR LF are trailing blanks too.
                    held.clear();
                    out.append("\r\n");
                    ++at;
                    Spill();
                    continue;
                }
                ReleaseHeld();
                out.push_back('\r');
            }
            // The common case: a run of bytes with no meaning, copied as it is found.
            if (QP_CLASSES[*at] == QP_PLAIN) {
                ReleaseHeld();
                char *to = out.Next();
                char *const limit = out.Limit();
                while (at < stop && to < limit && QP_CLASSES[*at] == QP_PLAIN)
                    *to++ = static_cast<char>(*at++);
                out.Advance(to);
                out.Spill();
                continue;
            }
            const unsigned char c = *at++;
            switch (QP_CLASSES[c]) {
            case QP_EQUALS:
                ReleaseHeld();
                // A whole escape in this piece is decoded at once; others go byte by byte.
                if (stop - at >= 2 && HEX_VALUES[at[0]] != NOT_HEX &&
                    HEX_VALUES[at[1]] != NOT_HEX) {
                    out.push_back(static_cast<char>((HEX_VALUES[at[0]] << 4) | HEX_VALUES[at[1]]));
                    at += 2;
                    Spill();
                } else {
                    escape = 1;
                }
                break;
            case QP_BLANK:
                held.push_back(static_cast<char>(c));
                break;
            case QP_CR:
                heldCR = true;
                break;
            default: // QP_LF
                held.clear();
                out.push_back('\n');
                Spill();
                break;
            }
        }
    }

    [[nodiscard]] bool Finish() {
        // At the body's end: a pending "=" (maybe after blanks) is a soft break, a cut escape
        // stays, trailing blanks go.
        if (escape == 2) {
            out.push_back('=');
            out.push_back(first);
        }
        if (heldCR) {
            ReleaseHeld();
            out.push_back('\r');
            heldCR = false;
        }
        held.clear();
        escape = 0;
        Flush();
        return true;
    }
    [[nodiscard]] const std::string &Fault() const { return fault; }

private:
    // The bytes after "=": escape is 1 after "=", 2 after "=X", 3 after "=" and blanks.
    void Escape(unsigned char c) {
        if (escape == 1 || escape == 3) {
            if (c == '\n') {
                escape = 0;
                afterEqualsCR = false;
                held.clear();
                return;
            }
            if (c == '\r') {
                // "=\r\n" is a soft break; the CR waits for its LF.
                afterEqualsCR = true;
                escape = 3;
                return;
            }
            if (afterEqualsCR) {
                // A CR after "=" not followed by LF: all of it stays as written.
                afterEqualsCR = false;
                out.push_back('=');
                out.append(held);
                held.clear();
                out.push_back('\r');
                escape = 0;
                Reprocess(c);
                return;
            }
            if (QP_CLASSES[c] == QP_BLANK) {
                held.push_back(static_cast<char>(c));
                escape = 3;
                return;
            }
            if (escape == 3) {
                // "=" and blanks, then text: no soft break; all stays.
                out.push_back('=');
                out.append(held);
                held.clear();
                escape = 0;
                Reprocess(c);
                return;
            }
            if (HEX_VALUES[c] != NOT_HEX) {
                first = static_cast<char>(c);
                escape = 2;
                return;
            }
            out.push_back('=');
            escape = 0;
            Reprocess(c);
            return;
        }
        // escape == 2: "=" and one hex digit so far.
        escape = 0;
        if (HEX_VALUES[c] != NOT_HEX) {
            out.push_back(static_cast<char>((HEX_VALUES[static_cast<unsigned char>(first)] << 4) |
                                            HEX_VALUES[c]));
            Spill();
            return;
        }
        out.push_back('=');
        out.push_back(first);
        Reprocess(c);
    }

    void Reprocess(unsigned char c) {
        const char one = static_cast<char>(c);
        Put(std::string_view(&one, 1));
    }

    void ReleaseHeld() {
        if (!held.empty()) {
            out.append(held);
            held.clear();
        }
    }

    void Spill() { out.Spill(); }
    void Flush() { out.Flush(); }

    t_DecodedBuffer out;
    std::string held; // blanks that are dropped if a line end follows
    int escape = 0;
    char first = 0;
    bool heldCR = false;
    bool afterEqualsCR = false;
    std::string fault;
};

constexpr unsigned char B64_SKIP = 64;
constexpr unsigned char B64_PAD = 65;
constexpr unsigned char B64_BAD = 0xFF;
constexpr std::array<unsigned char, 256> MakeBase64Values() {
    std::array<unsigned char, 256> values{};
    for (auto &v : values)
        v = B64_BAD;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    values[' '] = values['\t'] = values['\r'] = values['\n'] = B64_SKIP;
    values['='] = B64_PAD;
    return values;
}
constexpr std::array<unsigned char, 256> BASE64_VALUES = MakeBase64Values();

// Base64 (RFC 2045 6.8), streamed: line ends and blanks between the characters are skipped;
// any other byte outside the alphabet, or text after the padding, is a fault.
class t_Base64Sink {
public:
    t_Base64Sink(const std::function<void(std::string_view)> *onPiece, char *storage)
        : out(onPiece, storage) {}

    void Put(std::string_view bytes) {
        if (!fault.empty())
            return;
        for (const char ch : bytes) {
            const unsigned char v = BASE64_VALUES[static_cast<unsigned char>(ch)];
            if (v < 64) {
                if (padded) {
                    Fail("base64 text after its padding");
                    return;
                }
                quantum = (quantum << 6) | v;
                if (++count == 4) {
                    out.push_back(static_cast<char>(quantum >> 16));
                    out.push_back(static_cast<char>(quantum >> 8));
                    out.push_back(static_cast<char>(quantum));
                    count = 0;
                    quantum = 0;
                    out.Spill();
                }
            } else if (v == B64_PAD) {
                if (!padded && !Close()) {
                    Fail("base64 padding in the wrong place");
                    return;
                }
                padded = true;
            } else if (v == B64_BAD) {
                Fail("a byte that is not base64 in a base64 body");
                return;
            }
        }
    }

    [[nodiscard]] bool Finish() {
        if (fault.empty() && !padded && !Close())
            Fail("a base64 body cut short");
        Flush();
        return fault.empty();
    }
    [[nodiscard]] const std::string &Fault() const { return fault; }

private:
    // Ends a quantum cut short by padding or the body's end: 2 or 3 characters give 1 or 2 bytes.
    bool Close() {
        if (count == 0)
            return true;
        if (count == 1)
            return false;
        if (count == 2) {
            out.push_back(static_cast<char>(quantum >> 4));
        } else {
            out.push_back(static_cast<char>(quantum >> 10));
            out.push_back(static_cast<char>(quantum >> 2));
        }
        count = 0;
        quantum = 0;
        return true;
    }

    void Fail(const char *text) { fault = text; }

    void Flush() { out.Flush(); }

    t_DecodedBuffer out;
    uint32_t quantum = 0;
    int count = 0;
    bool padded = false;
    std::string fault;
};

// The bits set in `bits`, without the POPCNT instruction that the baseline lacks (a call to the
// compiler's library otherwise).
[[nodiscard]] int CountBits(uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// The first LF in [p, e), or null: the header lines and separator lines it is asked for are
// short, and a call to memchr for each would cost more than the scan.
[[nodiscard]] const char *FindLineEnd(const char *p, const char *e) {
    using Bytes = sse2::t_Bytes<16>;
    for (; e - p >= 16; p += 16)
        if (const uint32_t lf = Bytes::Load(p).Equal('\n').Bits(); lf != 0)
            return p + std::countr_zero(lf);
    for (; p < e; ++p)
        if (*p == '\n')
            return p;
    return nullptr;
}

// Where the run of whole lines from `from` (a line's start) ends in which no line is empty or
// starts with "F" or ">": body text as it stands, which StreamBody need not look at a line at a
// time. Whole windows of 64 bytes only; `lines` counts the lines of the run.
[[nodiscard]] size_t PlainLinesEnd(const char *block, size_t from, size_t end, int64_t &lines) {
    using Bytes = sse2::t_Bytes<64>;
    size_t runEnd = from;
    uint64_t carry = 1; // `from` starts a line
    for (size_t at = from; end - at >= 64; at += 64) {
        const Bytes v = Bytes::Load(block + at);
        const uint64_t lf = v.Equal('\n').Bits();
        const uint64_t starts = (lf << 1) | carry;
        const uint64_t stops = starts & (v.Equal('F') | v.Equal('>') | v.Equal('\n')).Bits();
        if (stops != 0) {
            const int first = std::countr_zero(stops);
            lines += CountBits(lf & ((uint64_t{1} << first) - 1));
            return at + static_cast<size_t>(first);
        }
        if (lf != 0) {
            lines += CountBits(lf);
            runEnd = at + 64 - static_cast<size_t>(std::countl_zero(lf));
        }
        carry = lf >> 63;
    }
    return runEnd;
}

[[nodiscard]] std::string_view TrimFieldBlanks(std::string_view text) {
    while (!text.empty() && (IsFieldBlank(text.front()) || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (IsFieldBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

const t_ReadField *t_ReadHead::Field(std::string_view name) const {
    for (const auto &field : fields)
        if (EqualIgnoringCase(field.name, name))
            return &field;
    return nullptr;
}

t_MailboxReader::t_MailboxReader(ReadBytes source) : readSource(std::move(source)) {
    block.resize(BLOCK_SIZE);
}

bool t_MailboxReader::Fail(std::string text) {
    error = std::move(text);
    failed = true;
    state = State::End;
    return false;
}

bool t_MailboxReader::Fill() {
    if (sourceDone)
        return false;
    if (end == block.size()) {
        // Only a full block moves its unread tail to the front, so that a source that gives a
        // few bytes at a time costs no copy for each.
        if (begin == 0)
            return false;
        std::memmove(block.data(), block.data() + begin, end - begin);
        blockOffset += begin;
        end -= begin;
        scanFrom -= begin;
        begin = 0;
    }
    size_t got = 0;
    try {
        got = readSource(block.data() + end, std::min(block.size() - end, READ_SIZE));
    } catch (const std::exception &e) {
        sourceDone = true;
        Fail(std::string("the mailbox could not be read: ") + e.what());
        return false;
    }
    if (got > block.size() - end) {
        sourceDone = true;
        Fail("the mailbox's source gave more bytes than asked for");
        return false;
    }
    if (got == 0) {
        sourceDone = true;
        return false;
    }
    end += got;
    return true;
}

bool t_MailboxReader::NextLine(std::string_view &line, bool &whole) {
    for (;;) {
        const void *lf = FindLineEnd(block.data() + scanFrom, block.data() + end);
        if (lf != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char *>(lf) - block.data());
            line = std::string_view(block.data() + begin, at - begin);
            begin = scanFrom = at + 1;
            whole = true;
            ++lineNumber;
            return true;
        }
        scanFrom = end;
        if (begin == 0 && end == block.size()) {
            // A line longer than the block comes in parts.
            line = std::string_view(block.data(), end);
            begin = scanFrom = end;
            whole = false;
            return true;
        }
        if (!Fill()) {
            if (failed || begin == end)
                return false;
            line = std::string_view(block.data() + begin, end - begin);
            begin = scanFrom = end;
            whole = true;
            ++lineNumber;
            return true;
        }
    }
}

bool t_MailboxReader::ReadLogicalLine(std::string &text, uint64_t &offset) {
    offset = blockOffset + begin;
    text.clear();
    std::string_view part;
    bool whole = false;
    bool any = false;
    while (NextLine(part, whole)) {
        any = true;
        text.append(part);
        if (whole)
            return true;
    }
    return any && !failed;
}

bool t_MailboxReader::NextWholeLine(std::string_view &line) {
    std::string_view part;
    bool whole = false;
    if (!NextLine(part, whole))
        return false;
    if (whole) {
        line = part;
        return true;
    }
    lineText.assign(part);
    while (NextLine(part, whole)) {
        lineText.append(part);
        if (whole)
            break;
    }
    line = lineText;
    return !failed;
}

bool t_MailboxReader::NextMessage(t_ReadHead &head) {
    if (failed)
        return false;
    error.clear();
    if (state == State::Start) {
        uint64_t offset = 0;
        for (;;) {
            if (!ReadLogicalLine(pendingSeparator, offset)) {
                state = State::End;
                return false;
            }
            if (!pendingSeparator.empty() && pendingSeparator != "\r")
                break;
        }
        if (!StartsWithFrom(pendingSeparator.data(), pendingSeparator.size()))
            return Fail("line " + std::to_string(lineNumber) +
                        ": the mailbox does not start with a separator line");
        pendingLine = lineNumber;
        pendingOffset = offset;
        state = State::BodyDone;
    } else if (state == State::InBody) {
        t_PassSink skip(nullptr);
        if (!StreamBody(skip))
            return false;
    }
    if (state != State::BodyDone)
        return false;

    head.line = pendingLine;
    head.offset = pendingOffset;
    std::string_view rest(pendingSeparator);
    rest.remove_prefix(SEPARATOR_START.size());
    if (!rest.empty() && rest.back() == '\r')
        rest.remove_suffix(1);
    const size_t blank = rest.find_first_of(" \t");
    head.sender.assign(rest.substr(0, blank));
    head.dateText.assign(blank == std::string_view::npos ? std::string_view()
                                                         : TrimFieldBlanks(rest.substr(blank)));
    return ReadHeader(head);
}

bool t_MailboxReader::ReadHeader(t_ReadHead &head) {
    transferEncoding.clear();
    // The fields of the message before are filled again, so that their strings' room is kept;
    // but not the room of a long one, which a message of many parties would leave behind.
    for (t_ReadField &field : head.fields)
        if (field.value.capacity() > KEPT_FIELD_ROOM)
            std::string().swap(field.value);
    size_t count = 0;
    const auto fail = [&](std::string text) {
        head.fields.resize(count);
        return Fail(std::move(text));
    };
    for (;;) {
        std::string_view line;
        if (!NextWholeLine(line)) {
            if (failed) {
                head.fields.resize(count);
                return false;
            }
            // A header that runs to the mailbox's end: the message has no body.
            state = State::End;
            break;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            state = State::InBody;
            break;
        }
        if (IsFieldBlank(line.front())) {
            if (count == 0)
                return fail("line " + std::to_string(lineNumber) +
                            ": a folded header line with no field before it");
            head.fields[count - 1].value.append(line);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return fail("line " + std::to_string(lineNumber) + ": a header line without a colon");
        for (size_t i = 0; i < colon; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c <= ' ' || c >= 0x7F)
                return fail("line " + std::to_string(lineNumber) +
                            ": a header field's name with a blank or a byte beyond ASCII");
        }
        if (count == head.fields.size())
            head.fields.emplace_back();
        t_ReadField &field = head.fields[count++];
        field.name.assign(line.substr(0, colon));
        field.value.assign(line.substr(colon + 1));
    }
    head.fields.resize(count);
    for (auto &field : head.fields) {
        const std::string_view trimmed = TrimFieldBlanks(field.value);
        if (trimmed.size() != field.value.size()) {
            const size_t lead = static_cast<size_t>(trimmed.data() - field.value.data());
            const size_t size = trimmed.size();
            field.value.erase(0, lead);
            field.value.resize(size);
        }
    }
    if (const t_ReadField *encoding = head.Field("Content-Transfer-Encoding")) {
        std::string_view value(encoding->value);
        const size_t stop = value.find_first_of(" \t;(");
        for (const char c : value.substr(0, stop))
            transferEncoding.push_back(LowerASCII(c));
    }
    return true;
}

bool t_MailboxReader::ReadBody(Body how, const std::function<void(std::string_view)> &piece) {
    if (failed)
        return false;
    // The body was read already, or the header ran to the mailbox's end: nothing is left.
    if (state != State::InBody)
        return true;
    const int64_t messageLine = pendingLine;
    const std::string_view encoding(transferEncoding);
    if (how == Body::AsWritten || encoding.empty() || encoding == "7bit" || encoding == "8bit" ||
        encoding == "binary") {
        t_PassSink sink(&piece);
        return StreamBody(sink);
    }
    if (encoding == "quoted-printable") {
        t_QuotedPrintableSink sink(&piece, DecodedStorage());
        return StreamBody(sink);
    }
    if (encoding == "base64") {
        t_Base64Sink sink(&piece, DecodedStorage());
        return StreamBody(sink);
    }
    t_PassSink sink(&piece);
    if (!StreamBody(sink))
        return false;
    // Not a fault: the body is given as written, and the caller told why.
    error = "message at line " + std::to_string(messageLine) +
            ": unknown Content-Transfer-Encoding \"" + transferEncoding +
            "\", body given as written";
    return true;
}

char *t_MailboxReader::DecodedStorage() {
    if (decoded.empty())
        decoded.resize(DECODED_PIECE + t_DecodedBuffer::ROOM);
    return decoded.data();
}

template <typename Sink> bool t_MailboxReader::StreamBody(Sink &sink) {
    // The body goes to the sink as runs of whole lines, views of the block: a run ends only
    // where a quoted "From " line loses its first ">", where an empty line is held back (it may
    // be the one before the next separator line, which is no part of the body), or where the
    // block is refilled.
    const int64_t separatorLine = pendingLine;
    size_t runStart = 0;
    size_t runEnd = 0;
    const auto flush = [&] {
        if (runEnd > runStart)
            sink.Put(std::string_view(block.data() + runStart, runEnd - runStart));
        runStart = runEnd = 0;
    };
    const auto emit = [&](size_t from, size_t to) {
        if (runEnd != from || runEnd == runStart) {
            flush();
            runStart = from;
        }
        runEnd = to;
    };
    // After an empty line (the header's own at the start) a "From " line is the next separator.
    bool afterEmpty = true;
    // An empty line not yet given: its position, or npos once the block moved under it.
    bool heldEmpty = false;
    size_t heldAt = 0;
    bool midLine = false; // inside a line longer than the block
    const auto releaseHeld = [&] {
        if (!heldEmpty)
            return;
        heldEmpty = false;
        if (heldAt != std::string_view::npos) {
            emit(heldAt, heldAt + 1);
        } else {
            flush();
            sink.Put("\n");
        }
    };
    const auto finish = [&]() -> bool {
        flush();
        if (!sink.Finish() || !sink.Fault().empty())
            return Fail("message at line " + std::to_string(separatorLine) + ": " + sink.Fault());
        return true;
    };

    for (;;) {
        if (!midLine && scanFrom == begin && end - begin >= 64) {
            int64_t lines = 0;
            const size_t plainEnd = PlainLinesEnd(block.data(), begin, end, lines);
            if (plainEnd > begin) {
                releaseHeld();
                afterEmpty = false;
                emit(begin, plainEnd);
                begin = scanFrom = plainEnd;
                lineNumber += lines;
            }
        }
        // What is left past the plain lines is mostly one line that matters.
        const void *lf = FindLineEnd(block.data() + scanFrom, block.data() + end);
        if (lf == nullptr) {
            scanFrom = end;
            if (begin == 0 && end == block.size()) {
                // A line longer than the block: its start is checked for quoting now, the rest
                // is text.
                if (!midLine) {
                    releaseHeld();
                    const bool quoted = IsQuotedFromLine(block.data(), end);
                    emit(quoted ? 1 : 0, end);
                    afterEmpty = false;
                    midLine = true;
                } else {
                    emit(0, end);
                }
                flush();
                begin = scanFrom = end;
                if (!sink.Fault().empty())
                    return finish();
                continue;
            }
            flush();
            if (heldEmpty && heldAt != std::string_view::npos && heldAt < begin &&
                end == block.size())
                heldAt = std::string_view::npos; // the block is about to move under it
            if (Fill()) {
                if (!sink.Fault().empty())
                    return finish();
                continue;
            }
            if (failed)
                return false;
            // The mailbox's end. A final empty line is the separator's, no part of the body.
            if (end > begin) {
                ++lineNumber;
                releaseHeld();
                const bool quoted = !midLine && IsQuotedFromLine(block.data() + begin, end - begin);
                emit(begin + (quoted ? 1 : 0), end);
                begin = scanFrom = end;
            }
            state = State::End;
            return finish();
        }
        const size_t at = static_cast<size_t>(static_cast<const char *>(lf) - block.data());
        const size_t lineBegin = begin;
        const size_t size = at - lineBegin;
        begin = scanFrom = at + 1;
        ++lineNumber;
        if (midLine) {
            midLine = false;
            emit(lineBegin, at + 1);
            continue;
        }
        if (size == 0) {
            releaseHeld();
            heldEmpty = true;
            heldAt = lineBegin;
            afterEmpty = true;
            continue;
        }
        const char first = block[lineBegin];
        if (first == 'F' && afterEmpty && StartsWithFrom(block.data() + lineBegin, size)) {
            // The next message's separator line: the held empty line was the one before it.
            heldEmpty = false;
            pendingSeparator.assign(block.data() + lineBegin, size);
            pendingLine = lineNumber;
            pendingOffset = blockOffset + lineBegin;
            state = State::BodyDone;
            return finish();
        }
        releaseHeld();
        afterEmpty = false;
        if (first == '>' && IsQuotedFromLine(block.data() + lineBegin, size))
            emit(lineBegin + 1, at + 1);
        else
            emit(lineBegin, at + 1);
    }
}

} // namespace quillmor
