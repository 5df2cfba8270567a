#include "mailbox/MimeText.h"
#include "LevelGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

using testsupport::LevelGuard;
using testsupport::TestedLevels;

// Bodies made of the pieces that matter to the encoders, at every offset from the vector
// blocks' edges and from the 76-character line limit.
std::string RandomBody(std::mt19937 &random) {
    static const std::string pieces[] = {
        "\n", "From ", ">From ", ">>From x", "\r", std::string(1, '\0'), "\xC3\xA9",
        // Russian, a euro sign and an equals sign among letters
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ", "a=b\xE2\x82\xAC c\xC3\xBC\xC3\x9F",
        "F", "rom ", "=", " ", "\t", " \n", "\t\n", "\x7F", "x", "\nshort line\nand another\n"};
    std::string body;
    const size_t parts = random() % 14;
    for (size_t i = 0; i < parts; ++i) {
        body += std::string(random() % 90, random() % 2 ? 'a' : ' ');
        body += pieces[random() % std::size(pieces)];
    }
    if (random() % 8 == 0)
        body.insert(random() % (body.size() + 1), std::string(990 + random() % 20, 'b'));
    return body;
}

// Encodes through rooms of the smallest size, so that every path that asks for more is taken.
std::string Encode(std::string_view body) {
    std::string out;
    std::vector<char> room(QP_ROOM);
    EncodeQuotedPrintable(body, [&](char *filled) {
        if (filled)
            out.append(room.data(), static_cast<size_t>(filled - room.data()));
        return t_Room{room.data(), room.data() + room.size()};
    });
    return out;
}

std::string EncodeByReference(std::string_view body) {
    std::string out;
    EncodeQuotedPrintableReference(body, [&](std::string_view piece) { out.append(piece); });
    return out;
}

TEST(MimeText, FastPathsAgreeWithTheReferences) {
    for (const VectorLevel level : TestedLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelGuard use(level);
        std::mt19937 random(7);
        for (int round = 0; round < 60000; ++round) {
            const std::string body = RandomBody(random);
            ASSERT_EQ(ChooseBodyEncoding(body), ChooseBodyEncodingReference(body)) << body;
            ASSERT_EQ(Encode(body), EncodeByReference(body)) << body;
        }
    }
}

// Text where many bytes are encoded goes several dozen bytes a step, ending lines and making soft
// breaks within the step: lines of every length up to past two steps, each ending in a plain
// byte, an encoded one or a blank, the last with or without a line end after it.
TEST(MimeText, DenseTextAgreesWithTheReferenceAtEveryLineLength) {
    const std::string words[] = {
        "\xD0\x9F\xD1\x80\xD0\xB8", "K\xC3\xB6ln", "ab", "\xE2\x80\x93", "=", "x"};
    const std::string endings[] = {"", " ", "\t", "\xC3\xBC", "z"};
    for (const VectorLevel level : TestedLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelGuard use(level);
        for (size_t length = 0; length < 140; ++length)
            for (const std::string &ending : endings)
                for (const bool lineEnd : {true, false}) {
                    std::string line;
                    for (size_t i = 0; line.size() < length; ++i)
                        line += words[(i * 7 + length) % std::size(words)];
                    line.resize(length); // may cut a character: bytes beyond ASCII all the same
                    const std::string body = "\xC3\xA9t\xC3\xA9\n" + line + ending + line + "\n" +
                                             line + ending + (lineEnd ? "\n" : "");
                    const std::string expected = EncodeByReference(body);
                    ASSERT_EQ(Encode(body), expected) << "length " << length << ": " << body;
                }
    }
}

// Ordinary text goes a block at a time; what breaks the run of blocks (a line that reads as a
// separator, a long line, a blank at a line's end, a byte to encode) must be found at every
// offset from a block's start, also after many blocks in a room large enough for them all.
TEST(MimeText, WhatEndsARunOfPlainBlocksIsFoundAtEveryOffset) {
    const std::string breakers[] = {
        "From here\n",   ">From x\n", "Friday\n", "tail \n", std::string(80, 'w') + "\n",
        "caf\xC3\xA9\n", "a=b\n"};
    for (const VectorLevel level : TestedLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelGuard use(level);
        for (const std::string &breaker : breakers)
            for (size_t offset = 0; offset < 200; ++offset) {
                // Lines of 40 to 60 bytes, then a line that puts the breaker at `offset`.
                std::string body;
                for (int line = 0; line < 12; ++line)
                    body += std::string(40 + (line * 7) % 21, static_cast<char>('a' + line)) + "\n";
                body += std::string(offset % 70, 'z') + (offset >= 70 ? "\n" : "") +
                        std::string(offset >= 70 ? offset - 70 : 0, 'y');
                body += "\n" + breaker + "and more text after it, a block or two\nto end\n";
                std::string big;
                EncodeQuotedPrintable(body, [&](char *filled) {
                    static std::vector<char> room(1 << 16);
                    if (filled)
                        big.append(room.data(), static_cast<size_t>(filled - room.data()));
                    return t_Room{room.data(), room.data() + room.size()};
                });
                const std::string expected = EncodeByReference(body);
                ASSERT_EQ(big, expected) << "offset " << offset << ": " << body;
                ASSERT_EQ(Encode(body), expected) << "offset " << offset << ": " << body;
            }
    }
}

TEST(MimeText, QuotedPrintableKeepsLinesShortAndNeverASeparator) {
    for (const VectorLevel level : TestedLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelGuard use(level);
        std::mt19937 random(8);
        for (int round = 0; round < 3000; ++round) {
            const std::string encoded = Encode(RandomBody(random));
            size_t start = 0;
            while (start < encoded.size()) {
                size_t end = encoded.find('\n', start);
                if (end == std::string::npos)
                    end = encoded.size();
                const std::string_view line(encoded.data() + start, end - start);
                ASSERT_LE(line.size(), 76u) << encoded;
                const size_t text = line.find_first_not_of('>');
                ASSERT_FALSE(text != std::string_view::npos && line.substr(text, 5) == "From ")
                    << encoded;
                for (char c : line)
                    ASSERT_TRUE(c == '\t' || (c >= 32 && c < 127)) << encoded;
                ASSERT_FALSE(!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                    << encoded;
                start = end + 1;
            }
        }
    }
}

struct FoldCase {
    const char *name;
    std::string field, value, expected;
};

void PrintTo(const FoldCase &c, std::ostream *os) {
    *os << c.name;
}

class FoldCases : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldCases, FoldAtBlanksOrEncodeAsTheTextNeeds) {
    std::string out;
    t_HeaderLine line(out, GetParam().field);
    AppendUnstructured(line, GetParam().value);
    line.End();
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    MimeText, FoldCases,
    testing::Values(
        FoldCase{"short_stays_whole", "Subject", "Hello  world", "Subject: Hello  world\n"},
        FoldCase{"empty_keeps_its_blank", "Subject", "", "Subject: \n"},
        FoldCase{"folds_before_the_word_that_passes_78", "Subject",
                 std::string(60, 'a') + " " + std::string(20, 'b') + " c",
                 "Subject: " + std::string(60, 'a') + "\n " + std::string(20, 'b') + " c\n"},
        FoldCase{"long_word_alone_on_its_line", "Subject", "a " + std::string(100, 'w'),
                 "Subject: a\n " + std::string(100, 'w') + "\n"},
        FoldCase{"non_ascii_in_q", "Subject", "caf\xC3\xA9 au lait",
                 "Subject: =?utf-8?q?caf=C3=A9_au_lait?=\n"},
        FoldCase{"line_breaks_become_blanks", "Subject", "a\r\nb", "Subject: a  b\n"},
        // Unfolding takes out the line breaks alone, so a run split over lines keeps each blank.
        FoldCase{"run_of_blanks_folds_where_each_line_is_full", "Subject",
                 "a" + std::string(200, ' ') + "b",
                 "Subject: a\n" + std::string(78, ' ') + "\n" + std::string(78, ' ') + "\n" +
                     std::string(44, ' ') + "b\n"},
        FoldCase{"leading_run_starts_after_the_fields_blank", "Subject",
                 std::string(100, ' ') + "x",
                 "Subject: \n" + std::string(78, ' ') + "\n" + std::string(22, ' ') + "x\n"},
        FoldCase{"trailing_run_folds_too", "Subject", "x" + std::string(100, ' '),
                 "Subject: x\n" + std::string(78, ' ') + "\n" + std::string(22, ' ') + "\n"},
        FoldCase{"word_with_a_tab_run_folds_before_a_tab", "Subject",
                 "a" + std::string(100, '\t') + "b",
                 "Subject: a" + std::string(68, '\t') + "\n" + std::string(32, '\t') + "b\n"},
        FoldCase{"one_blank_between_overlong_words_adds_no_empty_line", "Subject",
                 std::string(100, 'a') + " " + std::string(100, 'b'),
                 "Subject: " + std::string(100, 'a') + "\n " + std::string(100, 'b') + "\n"},
        FoldCase{"short_run_between_words_stays_on_the_line", "Subject",
                 std::string(60, 'a') + std::string(10, ' ') + std::string(20, 'b'),
                 "Subject: " + std::string(60, 'a') + std::string(9, ' ') + "\n " +
                     std::string(20, 'b') + "\n"}),
    [](const testing::TestParamInfo<FoldCase> &row) { return std::string(row.param.name); });

// The tests of header text look at several bytes at once: each byte value is tried at every
// place of texts as long as one to five such steps.
TEST(MimeText, EveryControlByteOfAHeaderBecomesABlankWhereverItStands) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool unwanted = (b < 0x20 && b != '\t') || b == 0x7F;
        for (size_t size = 1; size <= 40; ++size) {
            for (size_t at = 0; at < size; ++at) {
                std::string word(size, 'w');
                word[at] = c;
                std::string out;
                t_HeaderLine line(out, "X");
                line.Word(word);
                std::string expected = "X: " + word;
                if (unwanted)
                    expected[3 + at] = ' ';
                ASSERT_EQ(out, expected) << "byte " << b << " at " << at << " of " << size;
            }
        }
    }
}

TEST(MimeText, EncodedWordsAreNeededForBytesBeyondASCIIAndForEqualsQuestionMark) {
    for (size_t size = 1; size <= 40; ++size) {
        for (size_t at = 0; at < size; ++at) {
            std::string text(size, 'a');
            for (const int b : {0x80, 0xC3, 0xFF, int{'='}, int{'?'}, 0x7F, 0})
                for (const bool question : {false, true}) {
                    text[at] = static_cast<char>(b);
                    if (question && at + 1 < size)
                        text[at + 1] = '?';
                    const bool expected = b >= 0x80 || (b == '=' && question && at + 1 < size);
                    ASSERT_EQ(NeedsEncodedWords(text), expected)
                        << "byte " << b << (question ? " and ?" : "") << " at " << at << " of "
                        << size;
                    text.assign(size, 'a');
                }
        }
    }
}

TEST(MimeText, EncodedWordsKeepEachCharacterWhole) {
    // 3-byte characters, more than three lines' worth: every word must hold whole characters.
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "\xE2\x82\xAC";
    std::string out;
    t_HeaderLine line(out, "Subject");
    AppendEncodedWords(line, text);
    line.End();
    size_t words = 0;
    for (size_t at = out.find("=?utf-8?"); at != std::string::npos;
         at = out.find("=?utf-8?", at + 1)) {
        const size_t close = out.find("?=", at + 10);
        ASSERT_NE(close, std::string::npos);
        EXPECT_LE(close + 2 - at, 75u);
        const std::string_view payload(out.data() + at + 10, close - at - 10);
        // Base64 of whole 3-byte characters has no padding.
        EXPECT_EQ(payload.find('='), std::string_view::npos) << payload;
        ++words;
    }
    EXPECT_GE(words, 4u);
}

} // namespace
