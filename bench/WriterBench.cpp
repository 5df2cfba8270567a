// Writes about SIZE_MB megabytes of messages through t_UnixMail and prints the rate, so that the
// writer alone can be set beside a plain copy of a file of the same size.
// Usage: quillmor-bench-writer OUTPUT.mbox [SIZE_MB]

#include "mailbox/UnixMail.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>

using namespace quillmor;

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.mbox [SIZE_MB]\n", argv[0]);
        return 2;
    }
    const double sizeMB = argc > 2 ? std::atof(argv[2]) : 100.0;

    // A few hundred bodies of 1 to 4 KB with CR-free lines, some of them "From " lines.
    std::mt19937 random(4155);
    std::vector<t_Message> messages(300);
    for (size_t i = 0; i < messages.size(); ++i) {
        t_Message &m = messages[i];
        m.SetFrom(t_MailRecipient("sender@example.com", "Sender Name"));
        m.AddRecipient(t_MailRecipient("p1@example.com", "Person 1, Jr."), RECIPIENT_TO);
        m.AddRecipient(t_MailRecipient("p2@example.com", "Person 2"), RECIPIENT_TO);
        m.subject = "Subject " + std::to_string(i) + ", \"re\" thing";
        m.dateText = std::to_string(1998 + i % 28) + "/0" + std::to_string(1 + i % 9) + "/1" +
                     std::to_string(i % 9) + " 1" + std::to_string(i % 10) + ":05";
        const size_t size = std::uniform_int_distribution<size_t>(1024, 4096)(random);
        while (m.body.size() < size)
            m.body += i % 20 == 0 && m.body.size() < 100
                          ? "From the desk of someone, a line that must be quoted\n"
                          : "the report is attached, please see the figures and plans\n";
    }

    t_UnixMail mailbox;
    if (!mailbox.Open(argv[1], t_MailboxFile::Mode::Replace)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], mailbox.LastError().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    uint64_t bodies = 0;
    for (size_t i = 0; static_cast<double>(bodies) < sizeMB * 1048576; ++i) {
        const t_Message &m = messages[i % messages.size()];
        if (!mailbox.WriteMessage(m).Ok())
            return 1;
        bodies += m.body.size();
    }
    if (!mailbox.Close()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], mailbox.LastError().c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct stat info {};
    stat(argv[1], &info);
    const double written = static_cast<double>(info.st_size) / 1048576.0;
    std::printf("%.1f MB written in %.3f s: %.0f MB/s\n", written, seconds, written / seconds);
    return 0;
}
