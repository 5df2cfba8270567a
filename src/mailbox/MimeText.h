#pragma once
// What the mail format asks of a message's text: header lines folded to 78 characters, RFC 2047
// encoded words for header text that is not plain ASCII, and the body's transfer encoding
// (quoted-printable where a line could not pass through a mailbox unchanged).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillmor {

inline constexpr size_t FOLD_WIDTH = 78;       // where header lines are folded when they can be
inline constexpr size_t MAX_LINE_LENGTH = 998; // RFC 5322's limit, line end not counted

// Appends one header field to a string, folding it between the words it is given.
class t_HeaderLine {
public:
    // Appends "NAME:" to `out`.
    t_HeaderLine(std::string &out, std::string_view name);
    // Appends a blank and `word`; the blank becomes a line break and a blank when the word would
    // pass FOLD_WIDTH (never before the field's first word). A word that passes FOLD_WIDTH even
    // so is folded before the blanks and tabs inside it, as many times as it takes.
    void Word(std::string_view word);
    // Appends `count` blanks more after the last word, as in a run of blanks between words:
    // where they would pass FOLD_WIDTH, the run starts on a line of its own, and folds again
    // wherever a line of it is full. Unfolding gives every blank back.
    void Blanks(size_t count);
    // As Word, for `text` between `open` and `close`; with `escape`, each quote or backslash of
    // the text gets a backslash before it. Between quotes it folds inside as Word does.
    void Word(char open, std::string_view text, char close, bool escape);
    // Appends `text` to the current word, with no place to fold before it.
    void Glue(std::string_view text);
    // Ends the field with its line end.
    void End();
    [[nodiscard]] size_t Column() const { return out.size() - lineStart; }

private:
    void Space(size_t wordSize);
    void Fold();
    void AppendFolded(std::string_view word);

    std::string &out;
    size_t lineStart;
    bool firstWord = true;
};

// Whether header text must go as encoded words: it holds bytes beyond ASCII, something that reads
// as an encoded word ("=?"), or a word too long for one line. (Control characters other than tab
// become blanks in every header.)
[[nodiscard]] bool NeedsEncodedWords(std::string_view text);

// Appends `text` (UTF-8) as encoded words of at most 75 characters, never splitting a character,
// in whichever of the B and Q encodings is shorter. The first word is sized to fit the current
// line. Q keeps only the characters that RFC 2047 allows in a display name, so the words can
// stand in any header.
void AppendEncodedWords(t_HeaderLine &line, std::string_view text);

// Unstructured text such as a subject: words folded at blanks, or encoded words where needed.
void AppendUnstructured(t_HeaderLine &line, std::string_view text);
// A display name: as it is, quoted where it holds characters with a meaning in an address
// header, or encoded words where needed.
void AppendPhrase(t_HeaderLine &line, std::string_view name);

enum class BodyEncoding { SevenBit, EightBit, QuotedPrintable };

// Quoted-printable when a line is longer than MAX_LINE_LENGTH, reads as a separator line
// (">From ", "From "...), or the text holds a CR or a NUL, which mail readers treat each in
// their own way; otherwise 8bit when any byte is beyond ASCII, else 7bit.
[[nodiscard]] BodyEncoding ChooseBodyEncoding(std::string_view body);
// The same answer one byte at a time: the reference the fast path is tested against.
[[nodiscard]] BodyEncoding ChooseBodyEncodingReference(std::string_view body);
[[nodiscard]] std::string_view EncodingName(BodyEncoding encoding);

// Writable bytes that the quoted-printable encoder fills.
struct t_Room {
    char *begin;
    char *end;
};
inline constexpr size_t QP_ROOM = 256; // the least room the encoder asks for
// Takes the bytes of the last room up to `filled` (null on the first call) as written, and gives
// a room of at least QP_ROOM bytes.
using NextRoom = std::function<t_Room(char *filled)>;

// Encodes `body` as quoted-printable (RFC 2045) with LF line ends, straight into the rooms that
// `next` gives, so that a body is copied once. No line of the result reads as a separator line:
// the first character of such a line is encoded (=46, =3E).
// It reads 64 bytes at a time, at the vector level in use (vector/Levels.h).
void EncodeQuotedPrintable(std::string_view body, const NextRoom &next);
// The same text one byte at a time: the reference the fast path is tested against.
void EncodeQuotedPrintableReference(std::string_view body,
                                    const std::function<void(std::string_view)> &put);

} // namespace quillmor
