#pragma once
// An IMAP folder as a destination: each message of the verified mailbox is uploaded with its
// date and \Seen (imap/ImapUploader.h). What is uploaded cannot be taken back: a failed or
// stopped upload says how many went up, and running it again uploads the rest, none twice (the
// folder's Message-IDs are read first). The server's copies are read back (their size,
// Message-ID, date and flags) before the run counts them.

#include "destination/Destination.h"

#include <functional>
#include <memory>
#include <string>

namespace quillmor {

struct t_ImapTarget {
    std::string url;      // imap://[USER@]HOST[:PORT]/FOLDER or imaps://...
    std::string password; // never shown, logged or kept
    std::string caCertFile;
};

// The destination for `target`; `say` hears the lines worth showing: warnings (a message the
// server refused, named by its record) and the counts uploaded and already there; `refused`, where
// given, hears each message the server refused, by its record, with the server's words.
[[nodiscard]] std::unique_ptr<t_Destination>
MakeImapDestination(t_ImapTarget target,
                    std::function<void(bool warning, const std::string &line)> say,
                    std::function<void(int64_t record, const std::string &reason)> refused = {});

} // namespace quillmor
