// How fast a written mailbox is read back: messages with 8bit bodies of short lines, with one
// large body, and with quoted-printable bodies, read from memory (the source copies from a
// prepared mailbox, as a file in the page cache would give it) through the whole reader.
// With --meaning MAILBOX it reads a mailbox the program wrote (the benchmark export's, say) the
// way a verified run's reading thread does, each message's meaning taken as well, from memory.
// Usage: quillmor-bench-readback [MB per kind, default 512]
//        quillmor-bench-readback --meaning MAILBOX [rounds, default 5]

#include "readback/MailboxReader.h"
#include "readback/MessageCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace quillmor;

namespace {

const std::string SEPARATOR = "From sender@example.com  Tue Jan  2 10:05:00 2024\n";
const std::string HEADER = "From: Ann Lee <ann@example.com>\nTo: bob@example.com\n"
                           "Subject: =?utf-8?q?caf=C3=A9?= report\n"
                           "Date: Tue, 02 Jan 2024 10:05:00 +0100\nMIME-Version: 1.0\n"
                           "Content-Type: text/plain; charset=utf-8\n";

std::string Mailbox(const std::string &encoding, const std::string &body, size_t size) {
    const std::string message =
        SEPARATOR + HEADER + "Content-Transfer-Encoding: " + encoding + "\n\n" + body + "\n";
    std::string mailbox;
    while (mailbox.size() < size)
        mailbox += message;
    return mailbox;
}

std::string Lines(const std::string &line, size_t size) {
    std::string text;
    while (text.size() < size)
        text += line;
    return text;
}

void Measure(const char *kind, const std::string &mailbox, double megabytes) {
    const auto rounds =
        std::max<size_t>(1, static_cast<size_t>(megabytes * 1048576 / double(mailbox.size())));
    size_t messages = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t r = 0; r < rounds; ++r) {
        size_t at = 0;
        t_MailboxReader reader([&](char *buffer, size_t size) {
            const size_t give = std::min(size, mailbox.size() - at);
            std::memcpy(buffer, mailbox.data() + at, give);
            at += give;
            return give;
        });
        t_ReadHead head;
        while (reader.NextMessage(head)) {
            ++messages;
            if (!reader.ReadBody(t_MailboxReader::Body::Decoded,
                                 [&](std::string_view piece) { bytes += piece.size(); })) {
                std::fprintf(stderr, "%s: %s\n", kind, reader.Error().c_str());
                std::exit(1);
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s %8.0f MB/s of mailbox  (%zu messages, %zu body bytes)\n", kind,
                double(rounds * mailbox.size()) / 1e6 / seconds, messages, bytes);
}

// The reading thread's work on `mailbox`, without the file or the other thread: its messages
// read, with the meaning of each (checked as the program's own, not raw).
int MeasureMeanings(const char *path, int rounds) {
    std::ifstream in(path, std::ios::binary);
    const std::string mailbox((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (mailbox.empty()) {
        std::fprintf(stderr, "%s: nothing to read\n", path);
        return 1;
    }
    double best = 1e9;
    size_t messages = 0;
    for (int r = 0; r < rounds; ++r) {
        size_t at = 0;
        messages = 0;
        const auto start = std::chrono::steady_clock::now();
        t_MailboxReader reader([&](char *buffer, size_t size) {
            const size_t give = std::min(size, mailbox.size() - at);
            std::memcpy(buffer, mailbox.data() + at, give);
            at += give;
            return give;
        });
        t_ReadHead head;
        const t_Meaning expected;
        t_Meaning found;
        std::string error;
        while (reader.NextMessage(head)) {
            if (!MeaningOfRead(reader, head, expected, found, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            ++messages;
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("meanings read back     %8.0f MB/s of mailbox, %.3f s for %zu messages "
                "(%.2f us each), best of %d\n",
                double(mailbox.size()) / 1e6 / best, best, messages, best * 1e6 / double(messages),
                rounds);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--meaning") == 0)
        return MeasureMeanings(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 512;
    const std::string line = "Gr\xC3\xBC\xC3\x9F"
                             "e aus K\xC3\xB6ln, the figures are attached below as agreed.\n";
    Measure("8bit, 4 KiB bodies", Mailbox("8bit", Lines(line, 4096), 64 << 20), megabytes);
    Measure("8bit, 64 KiB bodies", Mailbox("8bit", Lines(line, 65536), 64 << 20), megabytes);
    Measure("8bit, one 64 MiB body", Mailbox("8bit", Lines(line, 64 << 20), 1), megabytes);
    Measure("8bit, long lines",
            Mailbox("8bit", Lines(std::string(4000, 'x') + "\n", 65536), 64 << 20), megabytes);
    const std::string qpLine =
        "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, the figures are attached below as =\n"
        "agreed.\n";
    Measure("quoted-printable", Mailbox("quoted-printable", Lines(qpLine, 65536), 64 << 20),
            megabytes);
    Measure("base64",
            Mailbox("base64", Lines("R3LDvMOfZSBhdXMgS8O2bG4sIHRoZSBmaWd1cmVzIGFyZSBh\n", 65536),
                    64 << 20),
            megabytes);
    return 0;
}
