#pragma once
// Hands the messages of a staged mailbox (mboxrd, written and read back by the run) to a
// destination one by one: each without its separator line and with mboxrd's quoting undone,
// with its date, subject and record number.

#include "destination/Destination.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmor {

// Reads up to `size` bytes of the staged mailbox from `offset` into `buffer`: the count, 0 at
// its end, -1 with the reason in `error` (t_MailboxFile::ReadWritten's shape).
using ReadStaged =
    std::function<int64_t(uint64_t offset, char *buffer, size_t size, std::string &error)>;

// Adds every message of the staged mailbox to `destination` (begun), the i-th with record
// number `records[i]`. False with the reason in `problem` where the mailbox cannot be read, its
// messages are not as many as `records`, or the destination fails (it has rolled back then).
// Memory: one message at a time.
// `delivered`, where given, hears the count of messages put in the destination after each.
[[nodiscard]] bool DeliverStagedMailbox(const ReadStaged &read, const std::vector<int64_t> &records,
                                        t_Destination &destination, std::string &problem,
                                        const std::function<void(size_t)> &delivered = {});

} // namespace quillmor
