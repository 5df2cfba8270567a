#include "destination/Destination.h"

#include "destination/EmlFolder.h"
#include "destination/FolderSupport.h"
#include "destination/Maildir.h"
#include "platform/System.h"
#include "vector/Levels.h"

#include <array>

namespace quillmor {

namespace {

using t_Hash = std::array<uint64_t, 2>;

t_Hash HashOf(std::string_view bytes) {
    t_Hash hash{};
    Kernels().hashTexts(bytes.data(), bytes.size(), nullptr, 0, hash.data());
    return hash;
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

} // namespace

std::optional<DestinationKind> DestinationKindFromName(std::string_view name) {
    if (name == "mbox")
        return DestinationKind::MailboxFile;
    if (name == "maildir")
        return DestinationKind::Maildir;
    if (name == "eml")
        return DestinationKind::EmlFolder;
    return std::nullopt;
}

bool IsImapAddress(std::string_view output) {
    return StartsWith(output, "imap://") || StartsWith(output, "imaps://");
}

DestinationKind DestinationKindOf(std::string_view output, DestinationKind format) {
    return IsImapAddress(output) ? DestinationKind::Imap : format;
}

t_Destination::t_Destination(std::unique_ptr<t_DestinationStore> store_)
    : store(std::move(store_)) {}

t_Destination::~t_Destination() {
    Rollback();
}

bool t_Destination::Fail(std::string error) {
    if (StopRequested())
        error = "interrupted";
    Rollback();
    lastError = std::move(error);
    return false;
}

bool t_Destination::Refuse(std::string error) {
    lastError = std::move(error);
    return false;
}

bool t_Destination::Begin(bool appending) {
    if (state != State::Ready)
        return Refuse("the destination was begun before");
    state = State::Begun;
    std::string error;
    if (const std::string problem = store->Problem(appending); !problem.empty())
        return Fail(problem);
    if (!store->Prepare(appending, error))
        return Fail(error);
    return true;
}

bool t_Destination::Add(const t_DestinationMessage &message) {
    if (state != State::Begun)
        return Refuse("no message can be added after a commit or a rollback");
    if (StopRequested())
        return Fail("interrupted");
    std::string error;
    if (!store->Put(message, stored, error))
        return Fail(error);
    if (readingBack) {
        // The stored bytes against the file's, as a hash: a message of any size costs one buffer.
        const t_Hash expected = HashOf(stored);
        readBack.clear();
        if (!store->ReadLast([&](std::string_view piece) { readBack.append(piece); }, error))
            return Fail("record " + std::to_string(message.record) + " cannot be read back from " +
                        store->Name() + ": " + error);
        if (HashOf(readBack) != expected)
            return Fail("record " + std::to_string(message.record) + " read back from " +
                        store->Name() + " is not what was written");
    }
    ++added;
    return true;
}

bool t_Destination::Commit() {
    if (state != State::Begun)
        return Refuse("nothing to commit after a commit or a rollback");
    if (StopRequested())
        return Fail("interrupted");
    std::string error;
    if (!store->Publish(error))
        return Fail(error);
    state = State::Committed;
    return true;
}

bool t_Destination::Rollback() {
    if (state == State::Ready || state == State::Committed)
        return true;
    // Again after a rollback, the store tries once more what it could not remove before (a
    // folder the staged mailbox was still in).
    state = State::RolledBack;
    added = 0;
    std::string left;
    unfinished = store->Withdraw(left) ? std::string() : left;
    return unfinished.empty();
}

std::unique_ptr<t_Destination> MakeDestination(DestinationKind kind, const std::string &output) {
    switch (kind) {
    case DestinationKind::Maildir:
        return std::make_unique<t_Destination>(
            std::make_unique<t_MaildirStore>(NamedFolder(output)));
    case DestinationKind::EmlFolder:
        return std::make_unique<t_Destination>(
            std::make_unique<t_EmlFolderStore>(NamedFolder(output)));
    case DestinationKind::MailboxFile:
    case DestinationKind::Imap:
        break;
    }
    return nullptr;
}

} // namespace quillmor
