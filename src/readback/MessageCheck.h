#pragma once
// Whether a written message holds what was meant: its meaning (the parties, subject, date,
// Message-ID, the other header lines and the body, each as a mail reader decodes them) taken
// from what the writer was given, and again from the bytes read back with t_MailboxReader, in
// one normal form, and compared. The writer's own encoders take no part in the reading side.
//
// A part's meaning is kept as a hash of its normal text and the first PART_START bytes of it,
// so that a message costs a few hundred bytes however long its parties or body, and a
// difference can still be shown.

#include "mailbox/UnixMail.h"
#include "readback/MailboxReader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

enum class CheckedPart : uint8_t { From, To, Cc, Bcc, Subject, Date, MessageId, Other, Body };
inline constexpr size_t CHECKED_PARTS = 9;
inline constexpr size_t PART_START = 80; // the bytes of a part kept to show a difference

// How a status line names the part ("the subject", "the To line"...).
[[nodiscard]] std::string_view PartName(CheckedPart part);

struct t_PartMeaning {
    uint64_t hash = 0;
    uint64_t size = 0;
    // Its first PART_START bytes, held in the meaning itself: a ring of meanings is then one
    // block of memory, which the two threads take in turns without a cache miss for each part.
    std::array<char, PART_START> startBytes{};
    uint8_t startSize = 0;

    [[nodiscard]] std::string_view Start() const { return {startBytes.data(), startSize}; }
    void ClearStart() { startSize = 0; }
    // Adds what of `bytes` the start has room for.
    void KeepStart(std::string_view bytes) {
        const size_t take = std::min<size_t>(bytes.size(), PART_START - startSize);
        std::memcpy(startBytes.data() + startSize, bytes.data(), take);
        startSize = static_cast<uint8_t>(startSize + take);
    }
};

struct t_Meaning {
    int64_t record = 0; // the export's record it was made of
    std::array<t_PartMeaning, CHECKED_PARTS> parts;
    // Parts whose lines are the original's own, as it was written (1 << part): not checked.
    uint32_t unchecked = 0;
    // A raw message: its own header lines and body stand as they were, so its header lines are
    // compared as written (Other) and its body as its bytes.
    bool raw = false;
};

// Header text in the normal form both sides are compared in: control characters as blanks,
// each run of blanks one blank, none at either end. (Folding and encoded words may move blanks;
// they never change the words.)
[[nodiscard]] std::string NormalText(std::string_view text);

// Frees what MeaningOfWritten and MeaningOfRead keep for the calling thread to reuse; a thread
// that took meanings calls it before it ends.
void ReleaseMeaningScratch();

// The meaning of a message as it is handed to the writer.
void MeaningOfWritten(const t_WrittenMessage &written, int64_t record, t_Meaning &meaning);

// The meaning of the message `reader` has just read the head of, its body read as well, checked
// as `expected` says (its unchecked parts and whether it is raw). False when the body cannot be
// read; `error` then says why.
[[nodiscard]] bool MeaningOfRead(t_MailboxReader &reader, const t_ReadHead &head,
                                 const t_Meaning &expected, t_Meaning &meaning,
                                 std::string &error);

struct t_Difference {
    CheckedPart part = CheckedPart::Body;
    std::string expected; // shortened
    std::string found;
};
// The first part in which `found` differs from `expected`, none where they agree.
[[nodiscard]] std::optional<t_Difference> FirstDifference(const t_Meaning &expected,
                                                          const t_Meaning &found);

} // namespace quillmor
