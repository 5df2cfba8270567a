#pragma once
// Turns one CSV record into one message, pairing each name column with its own address column.

#include "csv/CSVFile.h"
#include "csv/ColumnMap.h"
#include "message/Message.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

enum class RecordStatus {
    Message,       // `message` holds the record's message
    NoMessage,     // a record was read, but every known column of it was empty
    EndOfInput,    // there was no further record
    Unreadable,    // the file could not be read (t_CSVFile::LastError says why)
    FieldTooLarge, // a field of the record is longer than the reader's field limit
};

// Reads records into messages, pairing each name column with its own address column. It keeps,
// from record to record, the texts of the columns and each column's role for the map it was last
// given, so that a record mostly costs no allocation: one reader for a run, used on one thread.
class t_RecordReader {
public:
    // Reads the next record and fills `message` from its known columns (the message is reset
    // first; reusing one message keeps its buffers). A none column map knows no column. The
    // texts of `joined` columns (may be null) join their role's text, in their order, with the
    // role's joiner (ROLES): party lists keep an empty text's place, so that names and addresses
    // joined from several columns pair by place; other roles pass over empty texts.
    [[nodiscard]] RecordStatus Read(t_CSVFile &csv, const std::optional<ColumnMap> &columnMap,
                                    int32_t headingCount, t_Message &message,
                                    const JoinedColumns *joined = nullptr);
    // How many of subject, body, sender, To, Cc, Bcc and date the last message read has: the
    // window's progress bar steps once for each.
    [[nodiscard]] int ItemsFilled() const { return itemsFilled; }

private:
    void JoinColumns(int64_t lastColumn, t_Message &message);
    // Where a column of `kind` is read to: the message's own text for those that go there as
    // they are (the subject, the body, the original's headers and raw text, which can be as long
    // as the field limit and are not copied), else the reader's until the record is read.
    [[nodiscard]] std::string &Target(int kind, t_Message &message) {
        switch (kind) {
        case HEADING_SUBJECT:
            return message.subject;
        case HEADING_BODY:
            return message.body;
        case HEADING_HEADER_BLOCK:
            return message.headerBlock;
        case HEADING_RAW_MESSAGE:
            return message.rawMessage;
        default:
            return texts[static_cast<size_t>(kind)];
        }
    }

    std::array<std::string, HEADING_COUNT> texts;
    ColumnMap mapSeen;
    JoinedColumns joinsSeen;
    std::vector<std::string> joinedTexts; // one for each of joinsSeen
    size_t kindsSeen = 0;
    std::vector<int> kindOfColumn;
    std::string scratch; // a party's name with its escapes undone
    int itemsFilled = 0;
};

// Splits both ";"-separated lists and adds one recipient per pair of elements, in list order.
// Blanks around an element are dropped, a pair of two empty elements adds nothing, and the
// shorter list is padded with empty elements.
void AddRecipientList(t_Message &message, std::string_view addresses, std::string_view names,
                      RecipientKind kind);
// As above, with the list of the addresses' types, paired by place as well (none: no types).
void AddRecipientList(t_Message &message, std::string_view addresses, std::string_view names,
                      std::optional<std::string_view> types, RecipientKind kind);
// `head` gets the text before the first ";" and `tail` the text after it; without a ";" head is
// the whole text, tail is empty and the result is false.
bool SplitAtSemicolon(std::string_view text, std::string_view &head, std::string_view &tail);

} // namespace quillmor
