#include "mailbox/BufferWriter.h"

#include "mailbox/MimeText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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

TEST(BufferWriter, MarksAreFormattedAndTheirBodiesEncodedWhereTheyStand) {
    TempDir dir;
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    constexpr size_t CAPACITY = 300;
    t_BufferWriter writer(CAPACITY);
    // The mark's bytes come back in brackets with the body's length, and say whether the body
    // goes quoted-printable.
    writer.SetFormatter([](std::string_view bytes, std::string_view body, std::string &text, bool) {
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

TEST(BufferWriter, WhileTheThreadIsBusyTheCallerMakesTheNextBuffersMarks) {
    TempDir dir;
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    constexpr size_t CAPACITY = size_t{1} << 20;
    t_BufferWriter writer(CAPACITY);
    // The thread holds on to its first mark until the caller has made one, so that the caller
    // finds it busy at the next Hand and makes marks of that buffer itself, up to the room it
    // keeps for them and bodies it takes; the thread makes the rest. The text says nothing of
    // who made it: the file must not either.
    std::atomic<int> byCaller{0}, byThread{0};
    writer.SetFormatter(
        [&](std::string_view bytes, std::string_view body, std::string &text, bool writerThread) {
            if (writerThread) {
                ++byThread;
                for (int waited = 0; byCaller == 0 && waited < 10000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                ++byCaller;
            }
            text = "[" + std::string(bytes) + " " + std::to_string(body.size()) + "]";
            return bytes.front() == 'Q';
        });
    std::string expected;
    unsigned seed = 7;
    for (unsigned i = 0; i < 12; ++i) {
        size_t used = 0;
        for (unsigned part = 0;; ++part) {
            seed = seed * 1103515245u + 12345u;
            // Mostly short bodies, some longer than the caller takes, a few empty.
            const size_t size = part % 9 == 8 ? 40000 + seed % 30000 : (seed >> 8) % 9000;
            const std::string mark = (part % 3 ? "Q" : "P") + std::to_string(part);
            const std::string body = MixedBody(size, seed);
            if (used + 2 * mark.size() + body.size() + 10 > CAPACITY)
                break;
            const std::string before = "From " + std::to_string(i) + "\n";
            std::memcpy(writer.Buffer() + used, before.data(), before.size());
            used += before.size();
            writer.FormatLater(used, mark.size(), used + mark.size(), body.size());
            std::memcpy(writer.Buffer() + used, mark.data(), mark.size());
            used += mark.size();
            std::memcpy(writer.Buffer() + used, body.data(), body.size());
            used += body.size();
            expected += before + "[" + mark + " " + std::to_string(body.size()) + "]";
            if (mark.front() == 'Q')
                EncodeQuotedPrintableReference(body,
                                               [&](std::string_view piece) { expected += piece; });
            else
                expected += body;
        }
        ASSERT_TRUE(writer.Hand(file, used, 1)) << "buffer " << i;
    }
    ASSERT_TRUE(writer.Wait());
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(dir.File("out.mbox")), expected);
    EXPECT_GT(byCaller.load(), 0);
    EXPECT_GT(byThread.load(), 0);
}
