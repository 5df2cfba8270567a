#pragma once
// Uploads converted messages into a folder of an IMAP server, for a run to drive once the
// mailbox has been verified: Connect, then Append for each message, Finish, ReadBack, Logout.
//
// A message whose Message-ID the folder already holds is not uploaded again, so that a run that
// failed or was stopped halfway is simply run again. Appends are pipelined where the server
// offers LITERAL+ (the connection is kept busy: Append returns before the server has answered);
// each message's outcome reaches the result sink once, from within Append or Finish, on the
// caller's thread (a skipped one at once, an uploaded one when the server has answered). Everything
// runs on the caller's thread; waits look at StopRequested.

#include "imap/ImapConnection.h"
#include "imap/ImapText.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmor {

enum class ImapAppendOutcome {
    Uploaded,     // the server took it
    AlreadyThere, // the folder holds its Message-ID: not sent
    Refused,      // the server refused this message (too large, NO, BAD); the others go on
};

struct t_ImapAppendResult {
    uint64_t record = 0; // what the caller passed to Append
    ImapAppendOutcome outcome = ImapAppendOutcome::Uploaded;
    std::string reason; // the server's words, for a refused message
    uint32_t uid = 0;   // its UID in the folder, where the server says (UIDPLUS)
};

class t_ImapUploader {
public:
    using t_ResultSink = std::function<void(const t_ImapAppendResult &)>;
    explicit t_ImapUploader(t_ResultSink onResult = {});

    // Connects to `url` (imap://[USER@]HOST[:PORT]/FOLDER or imaps://...; `user` where not empty
    // wins over the address's), logs in over TLS, creates the folder where it is missing and
    // reads the Message-IDs it holds. False with the reason; LoginRefused() then tells whether
    // the user name or password was wrong. Nothing is uploaded before this succeeds.
    [[nodiscard]] bool Connect(const std::string &url, const std::string &user,
                               const std::string &password, const std::string &caCertFile,
                               std::string &error);
    // Uploads one message (RFC 5322, CRLF line ends) with the flag \Seen and the INTERNALDATE of
    // its date (`dateUtcSeconds`, shown in the zone `zoneMinutes` east of UTC), or skips it
    // where the folder holds `messageId` (one without a Message-ID is always uploaded). False only
    // where the connection was lost or the run stopped (`error` says so and how many were
    // uploaded); a refused message is a result.
    [[nodiscard]] bool Append(uint64_t record, std::string_view message, std::string_view messageId,
                              int64_t dateUtcSeconds, int zoneMinutes, std::string &error);
    // Waits for the server's answer to every message sent; false as Append.
    [[nodiscard]] bool Finish(std::string &error);
    // After a stop between two messages: waits, for at most `limit` and whatever the stop, for
    // the server's answers to the appends already handed to the connection, so that Uploaded()
    // counts every message that went up. False where some are still unanswered (Unanswered()).
    [[nodiscard]] bool Settle(std::chrono::milliseconds limit);
    // Appends sent or queued that the server has not answered yet.
    [[nodiscard]] size_t Unanswered() const { return waitingOrder.size(); }
    // Fetches what was uploaded in this session (by the UIDs of APPENDUID where the server has
    // UIDPLUS, else by Message-ID) and compares each message's size, Message-ID, INTERNALDATE
    // and \Seen with what was sent. False with the first difference, naming its record.
    [[nodiscard]] bool ReadBack(std::string &error);
    // Says goodbye to the server and closes the connection.
    void Logout();

    [[nodiscard]] bool LoginRefused() const { return loginRefused; }
    [[nodiscard]] size_t Uploaded() const { return uploaded; }
    [[nodiscard]] size_t AlreadyThere() const { return alreadyThere; }
    [[nodiscard]] size_t Refused() const { return refused; }
    // Messages with a Message-ID that the folder held when connecting.
    [[nodiscard]] size_t FoundInFolder() const { return foundInFolder; }
    // Whether appends go without waiting for the server (LITERAL+).
    [[nodiscard]] bool Pipelined() const { return literalPlus; }
    // Before Connect: false waits for the server's "+" before each message even where it has
    // LITERAL+, for the benchmark to compare.
    void SetPipelining(bool allowed) { pipeliningAllowed = allowed; }

private:
    struct t_Waiting {
        enum class Kind { Command, Append } kind = Kind::Command;
        uint64_t record = 0;
        size_t sentIndex = 0; // into `sentMessages` for an append
    };
    struct t_Sent {
        uint64_t record = 0;
        uint32_t uid = 0;
        size_t size = 0;
        std::string messageId;
        int64_t date = 0;
    };
    struct t_Fetched {
        uint32_t uid = 0;
        int64_t size = -1;
        std::optional<std::string> header;
        std::optional<int64_t> internalDate;
        bool seen = false;
    };

    [[nodiscard]] std::string NextTag();
    void Queue(std::string_view bytes) { queued.append(bytes); }
    [[nodiscard]] bool HasOutput() const { return !sending.empty() || !queued.empty(); }
    // Sends and receives what can go now; with `wait`, waits a little where nothing could.
    [[nodiscard]] bool Pump(bool wait, std::string &error);
    [[nodiscard]] bool Handle(const std::string &response, std::string &error);
    void HandleFetch(std::string_view response, size_t offset);
    // Runs one command to its end: its tagged status, or nullopt where the connection is lost.
    [[nodiscard]] std::optional<t_StatusResponse> Run(const std::string &command,
                                                      std::string &error);
    [[nodiscard]] bool Examine(std::string &error);
    [[nodiscard]] bool Lost(std::string &error, const std::string &why);

    t_ResultSink onResult;
    t_ImapConnection connection;
    t_ResponseSplitter splitter;
    std::string sending, queued;
    size_t sentOfSending = 0;
    uint64_t tagCount = 0;
    std::unordered_map<std::string, t_Waiting> waiting;
    std::deque<std::string> waitingOrder; // the tags of appends, oldest first
    std::unordered_map<std::string, t_StatusResponse> finished;
    std::unordered_set<std::string> capabilities;
    std::function<void(const t_Fetched &)> onFetch;
    std::unordered_set<std::string> idsInFolder;
    std::vector<t_Sent> sentMessages;
    std::string folder;     // quoted, in modified UTF-7
    std::string folderName; // as the user wrote it, for messages
    uint32_t uidValidity = 0;
    uint32_t exists = 0;
    bool listed = false;
    bool connected = false;
    bool settling = false; // waits go on after a stop (Settle)
    bool loginRefused = false;
    bool literalPlus = false;
    bool pipeliningAllowed = true;
    bool uidPlus = false;
    bool uidsKnown = true; // every upload got its UID from APPENDUID
    bool continuation = false;
    std::string bye;
    std::chrono::steady_clock::time_point lastProgress;
    size_t uploaded = 0, alreadyThere = 0, refused = 0, foundInFolder = 0;
};

} // namespace quillmor
