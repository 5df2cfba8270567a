// How fast a written mailbox is read back: messages with 8bit bodies of short lines, with one
// large body, and with quoted-printable bodies, read from memory (the source copies from a
// prepared mailbox, as a file in the page cache would give it) through the whole reader.
// Usage: quillmor-bench-readback [MB per kind, default 512]

#include "readback/MailboxReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

int main(int argc, char **argv) {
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
