#pragma once
// A Maildir as a destination: each message is written into tmp/ under a name no other delivery
// makes, read back, and at Commit renamed into cur/ with the flag S (old mail, already read), as
// maildir(5) and Dovecot have it. cur/, new/ and tmp/ (and the folder) are made where missing,
// with the user's permissions; a rollback removes every message added and every folder made.

#include "destination/Destination.h"

#include <string>
#include <string_view>

namespace quillmor {

// A Maildir name for one delivery: "SECONDS.M<MICROSECONDS>P<PROCESS>Q<DELIVERY>.HOST", the host's
// "/" and ":" written \057 and \072 (maildir(5)).
[[nodiscard]] std::string MaildirUniqueName(int64_t seconds, int64_t microseconds, int64_t process,
                                            int64_t delivery, std::string_view host);
// What a message's name in cur/ ends with: its flags, seen. ":2,S"; on Windows, whose names take
// no ":", ";2,S" as mbsync and Cygwin's mail programs write it.
[[nodiscard]] std::string MaildirSeenInfo();

class t_MaildirStore final : public t_DestinationStore {
public:
    explicit t_MaildirStore(std::string folder);

    [[nodiscard]] std::string Name() const override { return "the Maildir " + target; }
    [[nodiscard]] std::string Problem(bool appending) const override;
    [[nodiscard]] bool Prepare(bool appending, std::string &error) override;
    [[nodiscard]] std::string StagingPath() const override;
    [[nodiscard]] bool Put(const t_DestinationMessage &message, std::string &stored,
                           std::string &error) override;
    [[nodiscard]] bool ReadLast(const std::function<void(std::string_view)> &piece,
                                std::string &error) override;
    [[nodiscard]] bool Publish(std::string &error) override;
    bool Withdraw(std::string &left) override;

private:
    [[nodiscard]] std::string Sub(const char *name) const;
    // The name of delivery `n` of this run, in tmp/ and in cur/. Names are the run's start, the
    // process and a counter, so that none is kept in memory.
    [[nodiscard]] std::string InTmp(int64_t n) const;
    [[nodiscard]] std::string InCur(int64_t n) const;

    std::string target;
    bool madeTarget = false;
    bool madeSub[3] = {false, false, false}; // cur, new, tmp
    int64_t seconds = 0, microseconds = 0, process = 0;
    std::string host;
    int64_t stored = 0;    // messages in tmp/ (or, once published, in cur/)
    int64_t published = 0; // of them, renamed into cur/
};

} // namespace quillmor
