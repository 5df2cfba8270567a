#include "mailbox/BufferWriter.h"

#include "mailbox/MimeText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace quillmor;

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Fills the writer's buffer with `text` and hands it over as `messages` messages.
bool HandText(t_BufferWriter &writer, t_MailboxFile &file, const std::string &text,
              int64_t messages) {
    std::memcpy(writer.Buffer(), text.data(), text.size());
    return writer.Hand(file, text.size(), messages);
}

// A body of `size` bytes with what the encoder treats apart: lines that could read as separators,
// blanks at line ends, "=", text beyond ASCII and lines past the limit.
std::string MixedBody(size_t size, unsigned seed) {
    static const char *const pieces[] = {"From the desk ", "Grüße ", "a=b ", "x ",     " \n", "\n",
                                         ">From ",         "word ",  "\t\n", "Москвы "};
    std::string body;
    while (body.size() < size)
        body += pieces[((seed = seed * 1103515245u + 12345u) >> 16) % 10];
    body.resize(size);
    return body;
}

} // namespace

TEST(BufferWriter, WritesEveryBufferInTheOrderHandedOver) {
    TempDir dir;
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    t_BufferWriter writer(64);
    std::string expected;
    // Many more buffers than the writer has, of every length up to its capacity, so that each
    // is filled while the one before is written.
    for (int i = 0; i < 500; ++i) {
        const std::string text(static_cast<size_t>(i % 65), static_cast<char>('a' + i % 26));
        expected += text;
        ASSERT_TRUE(HandText(writer, file, text, i % 3)) << "buffer " << i;
    }
    ASSERT_TRUE(writer.Wait());
    EXPECT_EQ(writer.MessagesWritten(), 499); // 0 + 1 + 2 + 0 + ... over 500 buffers
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(dir.File("out.mbox")), expected);
}

TEST(BufferWriter, AFailedWriteStopsTheRestAndIsKeptUntilReset) {
    t_MailboxFile file;
    ASSERT_TRUE(file.Open("/dev/full", t_MailboxFile::Mode::Replace));
    t_BufferWriter writer(16);
    // The first buffer is taken; its failure shows at the next Hand or Wait.
    EXPECT_TRUE(HandText(writer, file, "From a\n\n", 1));
    EXPECT_FALSE(writer.Wait());
    EXPECT_EQ(writer.Error(), "No space left on device");
    EXPECT_FALSE(HandText(writer, file, "From b\n\n", 1));
    EXPECT_EQ(writer.MessagesWritten(), 0);

    writer.Reset();
    EXPECT_TRUE(writer.Wait());
    EXPECT_EQ(writer.Error(), "");
    file.Rollback();
}

// After a failed Hand the caller fills the buffer from its start again: the marks of what it
// dropped are gone, or the first new one would lie before them (an assertion in checked builds).
TEST(BufferWriter, AFailedWriteDropsTheMarksOfTheBufferNotHanded) {
    t_MailboxFile file;
    ASSERT_TRUE(file.Open("/dev/full", t_MailboxFile::Mode::Replace));
    t_BufferWriter writer(64);
    writer.SetFormatter([](std::string_view, std::string_view, std::string &text) {
        text = "x";
        return false;
    });
    EXPECT_TRUE(HandText(writer, file, "From a\n\n", 1));
    EXPECT_FALSE(writer.Wait());
    writer.FormatLater(20, 4, 24, 8);
    EXPECT_FALSE(writer.Hand(file, 32, 1));
    writer.FormatLater(0, 4, 4, 8);
    EXPECT_FALSE(writer.Hand(file, 12, 1));
    EXPECT_EQ(writer.MessagesWritten(), 0);
    file.Rollback();
}

TEST(BufferWriter, MarksAreFormattedAndTheirBodiesEncodedWhereTheyStand) {
    TempDir dir;
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    constexpr size_t CAPACITY = 300;
    t_BufferWriter writer(CAPACITY);
    // The mark's bytes come back in brackets with the body's length, and say whether the body
    // goes quoted-printable.
    writer.SetFormatter([](std::string_view bytes, std::string_view body, std::string &text) {
        text = "[" + std::string(bytes) + " " + std::to_string(body.size()) + "]";
        return bytes.front() == 'Q';
    });
    std::string expected;
    // Buffers with no mark, one that fills them, and several; their encoding outgrows the
    // writer's own buffer many times over.
    for (unsigned i = 0; i < 400; ++i) {
        size_t used = 0;
        const auto put = [&](const std::string &text) {
            ASSERT_LE(used + text.size(), CAPACITY);
            std::memcpy(writer.Buffer() + used, text.data(), text.size());
            used += text.size();
        };
        for (unsigned part = 0; part < i % 4; ++part) {
            const std::string before = "H" + std::to_string(i) + "\n";
            const std::string mark = (part % 2 ? "Q" : "P") + std::to_string(part);
            const std::string between = "between\n";
            const size_t frame = before.size() + mark.size() + between.size() + 4;
            const std::string body =
                MixedBody(i % 4 == 1 ? CAPACITY - frame : (i * 37 + part) % 70, i + part);
            put(before);
            const size_t markAt = used;
            put(mark);
            put(between);
            writer.FormatLater(markAt, mark.size(), used, body.size());
            put(body);
            expected += before + "[" + mark + " " + std::to_string(body.size()) + "]" + between;
            if (part % 2)
                EncodeQuotedPrintableReference(body,
                                               [&](std::string_view piece) { expected += piece; });
            else
                expected += body;
        }
        put("end\n");
        expected += "end\n";
        ASSERT_TRUE(writer.Hand(file, used, 1)) << "buffer " << i;
    }
    ASSERT_TRUE(writer.Wait());
    EXPECT_EQ(writer.MessagesWritten(), 400);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(dir.File("out.mbox")), expected);
}

// Running out of memory on the writer's thread is a failed write like any other: the caller hears
// of it and rolls back, and the program goes on.
TEST(BufferWriter, AnExceptionOnItsThreadFailsTheWrite) {
    TempDir dir;
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    t_BufferWriter writer(64);
    writer.SetFormatter(
        [](std::string_view, std::string_view, std::string &) -> bool { throw std::bad_alloc(); });
    std::memcpy(writer.Buffer(), "H\nbody\n", 7);
    writer.FormatLater(0, 2, 2, 5);
    EXPECT_TRUE(writer.Hand(file, 7, 1));
    EXPECT_FALSE(writer.Wait());
    EXPECT_EQ(writer.Error(), "not enough memory to write the mailbox");
    EXPECT_EQ(writer.MessagesWritten(), 0);
    EXPECT_TRUE(file.Rollback());
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.mbox")));
}
