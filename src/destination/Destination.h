#pragma once
// Where a conversion's messages go besides a mailbox file: a Maildir, a folder of .eml files,
// an IMAP folder. Each is one t_Destination over a t_DestinationStore: the store gives the
// few steps that differ (make what the messages need, store one, read it back, show them all,
// take them back); t_Destination is the one state machine over them, so that every destination
// keeps the run's promises alike:
//  - a target that holds anything is refused unless appending (Problem, before anything is read);
//  - nothing is shown to mail programs before Commit, and every message is read back from where
//    it went (its bytes' XXH3-128 against what was stored) before it counts;
//  - a failure, a stop (StopRequested) or Rollback before Commit leaves the target as it was:
//    the store removes everything it added or made; so does destroying one not committed.
//
//   Ready --Begin--> Begun --Add*--> Begun --Commit--> Committed
//     any failure, stop or Rollback before Committed --> RolledBack (Withdraw, once)
//
// One thread calls it (the run's).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

// The forms a conversion's output can take. Imap is an `imap://` or `imaps://` OUTPUT.
enum class DestinationKind { MailboxFile, Maildir, EmlFolder, Imap };

// --format's names: "mbox", "maildir", "eml"; none for anything else (Imap has no name: its
// OUTPUT says it).
[[nodiscard]] std::optional<DestinationKind> DestinationKindFromName(std::string_view name);
// Whether OUTPUT names an IMAP folder: imap://[USER@]HOST[:PORT]/FOLDER or imaps://...
[[nodiscard]] bool IsImapAddress(std::string_view output);
// The kind an OUTPUT of `format` is: Imap for an IMAP address, else `format`.
[[nodiscard]] DestinationKind DestinationKindOf(std::string_view output, DestinationKind format);

// One message, as the run hands it over.
struct t_DestinationMessage {
    int64_t record = 0;       // the export's record number (as status lines count records)
    int64_t utcSeconds = 0;   // its date (the Date line's; the separator line's where it has none)
    int zoneMinutes = 0;      // the Date line's zone, east of UTC
    std::string_view subject; // decoded (UTF-8 where the message is)
    // The whole message, RFC 5322 with LF line ends: header lines, an empty line, the body; no
    // separator line, no mboxrd quoting.
    std::string_view bytes;
};

// The steps that differ between destinations, for t_Destination alone to call.
class t_DestinationStore {
public:
    virtual ~t_DestinationStore() = default;
    // What status lines call the target: "the Maildir ~/Mail/inbox".
    [[nodiscard]] virtual std::string Name() const = 0;
    // Why the target cannot take messages, empty where it can: a target that holds anything,
    // unless appending; a file where a folder is needed; a folder we may not write to.
    [[nodiscard]] virtual std::string Problem(bool appending) const = 0;
    // Makes what the messages need (folders); what it makes, Withdraw removes.
    [[nodiscard]] virtual bool Prepare(bool appending, std::string &error) = 0;
    // A name for the staged mailbox the run writes first: hidden, inside or beside the target,
    // in a folder that exists after Prepare; the run removes it before Publish.
    [[nodiscard]] virtual std::string StagingPath() const = 0;
    // Stores one message where mail programs do not see it yet. `stored` gets the bytes as
    // stored (CR LF for .eml), which the file must give back.
    [[nodiscard]] virtual bool Put(const t_DestinationMessage &message, std::string &stored,
                                   std::string &error) = 0;
    // Reads the message last stored back from where it went, in pieces.
    [[nodiscard]] virtual bool ReadLast(const std::function<void(std::string_view)> &piece,
                                        std::string &error) = 0;
    // Shows every stored message to mail programs (renames them into place).
    [[nodiscard]] virtual bool Publish(std::string &error) = 0;
    // Removes every message stored or shown and everything Prepare made: the target as it was.
    // False, with what was left, where a message could not be removed. May be called again: it
    // tries again what it could not remove (a folder made that still held the staged mailbox).
    virtual bool Withdraw(std::string &left) = 0;
    // The messages this run leaves in the target: after Publish the `added` ones, after Withdraw
    // none; but where what was stored cannot be taken back, what went in (an IMAP folder's
    // uploads, without those the server refused or held already).
    [[nodiscard]] virtual int64_t Kept(int64_t added, bool published) const {
        return published ? added : 0;
    }
    // The status line that says where the `added` messages went once published; empty where
    // Publish has said it itself.
    [[nodiscard]] virtual std::string Delivered(int64_t added, bool readBack) const {
        return std::to_string(added) + " messages put in " + Name() +
               (readBack ? ", each read back from its file" : "");
    }
};

class t_Destination {
public:
    explicit t_Destination(std::unique_ptr<t_DestinationStore> store);
    // Rolls back what was not committed.
    ~t_Destination();
    t_Destination(const t_Destination &) = delete;
    t_Destination &operator=(const t_Destination &) = delete;

    [[nodiscard]] std::string Name() const { return store->Name(); }
    // Why the target is refused (before anything is read); empty where it can be written.
    [[nodiscard]] std::string Problem(bool appending) const { return store->Problem(appending); }
    // Whether each message is read back from its file before it counts (the run's --no-verify
    // leaves it out).
    void SetReadBack(bool on) { readingBack = on; }

    // Makes the target ready; false (LastError) where it cannot be, with nothing left made.
    [[nodiscard]] bool Begin(bool appending);
    // See t_DestinationStore::StagingPath; valid after Begin.
    [[nodiscard]] std::string StagingPath() const { return store->StagingPath(); }
    // Stores one message and reads it back. False on a failure, a difference or a stop (then
    // LastError() is "interrupted"), after which the target is as it was.
    [[nodiscard]] bool Add(const t_DestinationMessage &message);
    // Shows the messages to mail programs. A stop requested before rolls back instead, and fails.
    [[nodiscard]] bool Commit();
    // Leaves the target as it was. False where something could not be removed (Unfinished()).
    // The run calls it again once the staged mailbox is gone, so that the folders it was in go
    // too.
    bool Rollback();

    // Messages added (and read back) so far; after Commit, the messages that stay.
    [[nodiscard]] int64_t Added() const { return added; }
    // The messages the run has left in the target (see t_DestinationStore::Kept).
    [[nodiscard]] int64_t Kept() const { return store->Kept(added, state == State::Committed); }
    // See t_DestinationStore::Delivered; after Commit.
    [[nodiscard]] std::string Delivered() const { return store->Delivered(added, readingBack); }
    [[nodiscard]] bool Committed() const { return state == State::Committed; }
    [[nodiscard]] const std::string &LastError() const { return lastError; }
    // After a rollback that could not remove everything: what was left; else empty.
    [[nodiscard]] const std::string &Unfinished() const { return unfinished; }

private:
    enum class State { Ready, Begun, Committed, RolledBack };
    // A failure while Begun: rolls back. A call out of order changes nothing.
    bool Fail(std::string error);
    bool Refuse(std::string error);

    std::unique_ptr<t_DestinationStore> store;
    State state = State::Ready;
    bool readingBack = true;
    int64_t added = 0;
    std::string stored;   // the last message as stored, reused
    std::string readBack; // and as read back from where it went, reused
    std::string lastError;
    std::string unfinished;
};

// The destination OUTPUT names for `kind` (Maildir or EmlFolder); none for the others (the
// mailbox file is t_UnixMail's own; an IMAP folder is MakeImapDestination's, with its login).
[[nodiscard]] std::unique_ptr<t_Destination> MakeDestination(DestinationKind kind,
                                                             const std::string &output);

} // namespace quillmor
