#include "csv/CSVFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/System.h"
#include "platform/VectorPaths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first quote or carriage return in [p, end), or end. Bodies are long and hold a CR on every
// line, so this is the reader's hot loop. With LOOK_HIGH, `high` gets bit 7 set when a byte
// before the one found is beyond ASCII.
constexpr ptrdiff_t SHORT_FIELD = 128; // how far a field is looked at before the block loop

template <bool LOOK_HIGH>
inline const char *FindQuoteOrCRIn(const char *p, const char *end, uint32_t &high) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const auto maskA = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(a, cr))));
        const auto maskB = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, cr))));
        const uint32_t stops = maskA | maskB << 16;
        uint32_t highs = 0;
        if constexpr (LOOK_HIGH)
            highs = static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                    static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16;
        if (stops != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(stops));
            if constexpr (LOOK_HIGH)
                high |= (highs & ((uint32_t{1} << at) - 1)) != 0 ? 0x80 : 0;
            return p + at;
        }
        if constexpr (LOOK_HIGH)
            high |= highs != 0 ? 0x80 : 0;
        p += 32;
    }
#endif
    for (; p < end && *p != '"' && *p != '\r'; ++p)
        if constexpr (LOOK_HIGH)
            high |= static_cast<unsigned char>(*p) & 0x80;
    return p;
}

const char *FindQuoteOrCR(const char *p, const char *end) {
    uint32_t unused = 0;
    return FindQuoteOrCRIn<false>(p, end, unused);
}

// Makes room for `more` bytes after a field's text. Past a few megabytes the text grows in steps
// we choose, and its memory is offered huge pages: a field of tens of megabytes otherwise costs
// a page fault for every 4 KB, again at every doubling.
// A field is never given more room than `most`, what one at the reader's limit can reach before
// it is looked at again; and where the next doubling would pass it, it gets that room at once:
// growing from a text that is nearly `most` would hold both, twice the limit.
void MakeRoom(std::string &text, size_t more, size_t most) {
    constexpr size_t LARGE = size_t(4) << 20;
    if (text.size() + more > text.capacity() && text.capacity() >= LARGE) {
        std::string larger;
        const size_t doubled = text.capacity() * 2;
        larger.reserve(std::max(doubled > most / 2 ? most : doubled, text.size() + more));
        // Advised before the first byte is copied in, so that no small page is touched.
        constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
        const auto begin = reinterpret_cast<uintptr_t>(larger.data());
        const auto start = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        const auto end = (begin + larger.capacity()) & ~(HUGE_PAGE - 1);
        if (end > start)
            AdviseHugePages(reinterpret_cast<void *>(start), end - start);
        larger.append(text);
        text.swap(larger);
    }
}

void AppendText(std::string &text, const char *data, size_t size, size_t most) {
    MakeRoom(text, size, most);
    text.append(data, size);
}

#if defined(QUILLMOR_WIDE_PATHS)
#include <immintrin.h>

// What a block of a quoted field keeps, how far the reading goes on, and whether the field ends
// in it: from the block's quotes, line ends and CRs (a bit a byte) and the byte after it.
template <typename Mask> struct t_QuotedBlock {
    Mask keep;
    size_t advance;
    bool closed;
    Mask high = 0; // the bytes beyond ASCII, kept or not
};

template <typename Mask>
inline __attribute__((always_inline)) t_QuotedBlock<Mask>
ReadQuotedBlock(Mask quotes, Mask lineEnds, Mask crs, char next) {
    constexpr unsigned W = sizeof(Mask) * 8;
    constexpr Mask LAST = Mask(1) << (W - 1);
    const Mask nextIsLF = (lineEnds >> 1) | (next == '\n' ? LAST : 0);
    Mask drop = crs & nextIsLF; // the CR of each CR LF
    // Quotes come in runs; in each, counted from its start, the quotes at odd places are the
    // second of a pair and are dropped, and a run of odd length ends in the closing quote.
    // Adding a run's start bit to the quotes clears the run (the carry runs through it), which
    // picks out the runs that start at even places and those at odd ones.
    constexpr Mask EVEN = Mask(0x5555555555555555ULL);
    const Mask starts = quotes & ~(quotes << 1);
    const Mask evenRuns = quotes & ~(quotes + (starts & EVEN));
    const Mask oddRuns = quotes & ~(quotes + (starts & ~EVEN));
    const Mask seconds = (evenRuns & ~EVEN) | (oddRuns & EVEN);
    const Mask nextIsQuote = (quotes >> 1) | (next == '"' ? LAST : 0);
    const Mask closing = quotes & ~nextIsQuote & ~seconds;
    drop |= seconds;
    t_QuotedBlock<Mask> block{static_cast<Mask>(~Mask(0)), W, false};
    if (closing != 0) { // the field ends before its closing quote
        const auto i = static_cast<unsigned>(std::countr_zero(closing));
        block.keep = i == 0 ? 0 : static_cast<Mask>(~Mask(0) >> (W - i));
        block.closed = true;
        block.advance = i + 1;
    } else if ((quotes & ~seconds) & LAST) {
        block.advance = W + 1; // a first quote in the last place: its partner is the next byte
    }
    block.keep &= ~drop;
    return block;
}

// The kept bytes of each 8 of a block, packed by a byte shuffle whose pattern this table gives for
// each set of bytes kept: AVX2 has no compress. No branch depends on where the dropped bytes are,
// which is anywhere.
constexpr auto PACK_PATTERNS = [] {
    std::array<std::array<uint8_t, 8>, 256> patterns{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (mask & (1u << bit))
                patterns[mask][n++] = static_cast<uint8_t>(bit);
        for (; n < 8; ++n)
            patterns[mask][n] = 0x80; // zero: beyond the bytes kept
    }
    return patterns;
}();

#define QUILLMOR_QUOTED_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt")))

// The two widths of the scan: a block's masks (Read), and its kept bytes stored at `out`, with
// up to a block's width of bytes after them (Pack, which gives their number).
struct t_QuotedWide {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    QUILLMOR_QUOTED_WIDE static t_QuotedBlock<Mask> Read(const char *p) {
        const __m512i v = _mm512_loadu_si512(p);
        t_QuotedBlock<Mask> block =
            ReadQuotedBlock<Mask>(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')),
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')), p[64]);
        block.high = _mm512_movepi8_mask(v);
        return block;
    }
    // Compressed in a register and stored whole: a compressing store to memory is slow on some
    // processors (AMD's Zen 4).
    QUILLMOR_QUOTED_WIDE static size_t Pack(const char *p, Mask keep, char *out) {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, _mm512_loadu_si512(p)));
        return static_cast<size_t>(_mm_popcnt_u64(keep));
    }
};

// Two 32-byte halves a step, so that the masks' logic, which does not depend on the width, is
// done once for 64 bytes.
struct t_QuotedMiddle {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    QUILLMOR_AVX2 static Mask Bits(__m256i low, __m256i high, char c) {
        const __m256i wanted = _mm256_set1_epi8(c);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted))) |
               static_cast<Mask>(
                   static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted))))
                   << 32;
    }
    QUILLMOR_AVX2 static t_QuotedBlock<Mask> Read(const char *p) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        t_QuotedBlock<Mask> block = ReadQuotedBlock<Mask>(
            Bits(low, high, '"'), Bits(low, high, '\n'), Bits(low, high, '\r'), p[64]);
        block.high = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                     static_cast<Mask>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
        return block;
    }
    QUILLMOR_AVX2 static size_t Pack(const char *p, Mask keep, char *out) {
        size_t used = 0;
        for (int group = 0; group < 8; ++group) {
            const auto kept = static_cast<unsigned>((keep >> (8 * group)) & 0xFF);
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * group));
            const __m128i pattern =
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(PACK_PATTERNS[kept].data()));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + used),
                             _mm_shuffle_epi8(bytes, pattern));
            used += static_cast<size_t>(_mm_popcnt_u32(kept));
        }
        return used;
    }
};

// The quoted field's text from p on, a block at a time, while a block and one byte are left
// before end (the byte after each block is looked at): the CR of each CR LF and the second quote
// of each pair are left out by one packing per block, so that no line end or quote costs a
// branch. Returns where it stopped: just past the closing quote (`closed` set), or where fewer
// bytes are left. `text` may be null (the field is skipped). `ascii`: no byte it kept is beyond
// ASCII.
template <typename Width>
inline __attribute__((always_inline)) const char *
CopyQuotedIn(const char *p, const char *end, std::string *text, size_t most, bool &closed,
             bool &ascii) {
    constexpr size_t W = Width::WIDTH;
    closed = false;
    typename Width::Mask high = 0;
    // The text is gathered here and appended a few kilobytes at a time: growing the string by
    // a block for every store would cost more than the store.
    constexpr size_t GATHER = 4096;
    alignas(64) char gathered[GATHER + W];
    size_t used = 0;
    while (static_cast<size_t>(end - p) > W) {
        const t_QuotedBlock<typename Width::Mask> block = Width::Read(p);
        closed = block.closed;
        high |= block.high & block.keep;
        if (text) {
            used += Width::Pack(p, block.keep, gathered + used);
            if (used >= GATHER) {
                AppendText(*text, gathered, used, most);
                used = 0;
            }
        }
        // Most blocks are followed by the next: a branch rather than an addition of the
        // advance, so that the next block is read without waiting for this one's masks.
        if (block.advance == W && !closed) [[likely]] {
            p += W;
            continue;
        }
        p += block.advance;
        if (closed)
            break;
    }
    if (text && used > 0)
        AppendText(*text, gathered, used, most);
    ascii = high == 0;
    return p;
}

QUILLMOR_QUOTED_WIDE __attribute__((flatten)) const char *
CopyQuotedWide(const char *p, const char *end, std::string *text, size_t most, bool &closed,
                 bool &ascii) {
    return CopyQuotedIn<t_QuotedWide>(p, end, text, most, closed, ascii);
}

QUILLMOR_AVX2 __attribute__((flatten)) const char *
CopyQuotedMiddle(const char *p, const char *end, std::string *text, size_t most, bool &closed,
                 bool &ascii) {
    return CopyQuotedIn<t_QuotedMiddle>(p, end, text, most, closed, ascii);
}

#endif

} // namespace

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

t_CSVFile::t_CSVFile() : ahead(new t_Ahead), buffer(new char[BLOCK_SIZE]) {
    UseScanWidth(PathWidth(WidePath::QuotedFields));
}

bool t_CSVFile::UseScanWidth(VectorWidth width) {
    if (!WidthAvailable(WidePath::QuotedFields, width))
        return false;
    scanWidth = width;
    return true;
}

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
    notes = recordNotes = NOTE_NONE;
    endOfRecord = endOfFile = readError = false;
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

bool t_CSVFile::Rewind() {
    // Nothing read yet: no seek is needed, so a pipe can be read too.
    if (isOpen && bytesRead == 0 && !endOfFile) {
        ResetToStart();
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

bool t_CSVFile::Fill() {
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
        // A pipe may hand over the byte-order mark a byte at a time: it is gathered whole.
        if (atStart && n > 0 && len < 3 && std::memcmp(buffer.get(), BOM, len) == 0)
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

FieldStatus t_CSVFile::Scan(std::string *text) {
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
    // SHORT_QUOTED bytes, before any CR or doubled quote, and is followed by a comma or a line
    // end is taken in one step. Everything else goes the general way.
    constexpr size_t SHORT_QUOTED = 32;
    if (len - pos < SHORT_QUOTED + 3 || buffer[pos] != '"')
        return false;
    const char *start = buffer.get() + pos + 1;
    uint32_t high = 0; // bit 7 set when a byte of the text is beyond ASCII
#if defined(__SSE2__)
    uint32_t stops = 0;
    uint32_t highs = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(start + 16 * half));
        stops |=
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))))
            << (16 * half);
        highs |= static_cast<uint32_t>(_mm_movemask_epi8(v)) << (16 * half);
    }
    if (stops == 0)
        return false;
    const auto size = static_cast<size_t>(std::countr_zero(stops));
    high = (highs & ((uint32_t{1} << size) - 1)) != 0 ? 0x80 : 0;
#else
    const auto size =
        static_cast<size_t>(FindQuoteOrCRIn<true>(start, start + SHORT_QUOTED, high) - start);
    if (size == SHORT_QUOTED)
        return false;
#endif
    if (start[size] != '"')
        return false;
    const char *after = start + size + 1;
    size_t separator = 1; // its length
    bool recordEnds = true;
    if (*after == ',')
        recordEnds = false;
    else if (*after == '\r' && after[1] == '\n')
        separator = 2;
    else if (*after != '\n')
        return false;
    if (text)
        text->assign(start, size);
    pos += 2 + size + separator; // the quotes, the text and the separator
    if (atRecordStart)
        StartRecord();
    fieldASCII = high == 0;
    EndField(recordEnds);
    return true;
}

FieldStatus t_CSVFile::ScanQuoted(std::string *text) {
#if defined(QUILLMOR_WIDE_PATHS)
    if (scanWidth != VectorWidth::Narrow) {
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
#endif
    for (;;) {
#if defined(QUILLMOR_WIDE_PATHS)
        if (scanWidth != VectorWidth::Narrow) {
            bool closed = false;
            bool ascii = false;
            const char *from = buffer.get() + pos;
            const char *to = scanWidth == VectorWidth::Wide
                                 ? CopyQuotedWide(from, buffer.get() + len, text, MostRoom(),
                                                  closed, ascii)
                                 : CopyQuotedMiddle(from, buffer.get() + len, text, MostRoom(),
                                                    closed, ascii);
            pos = static_cast<size_t>(to - buffer.get());
            if (closed) {
                fieldASCII = whole && ascii;
                return CloseQuoted(text);
            }
            // The rest is taken the general way, which does not look at the bytes.
            whole = false;
        }
#endif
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
    if (next == ',') {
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
        while (p < end && *p != ',' && *p != '\n' && *p != '\r')
            ++p;
        if (text)
            AppendText(*text, start, static_cast<size_t>(p - start), MostRoom());
        if (p == end) {
            pos = len;
            continue;
        }
        pos = static_cast<size_t>(p - buffer.get()) + 1;
        if (*p == ',')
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
