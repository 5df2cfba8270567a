/*
 * Uploads messages into one IMAP folder over a single connection, and can then check that the
 * server holds what was sent. Connect comes first: it logs in, makes the folder if it is not
 * listed, opens it and gathers the Message-IDs in it, so that Append can skip those. Commands are
 * queued under a tag; Pump moves bytes both ways and passes whole responses to Handle, which looks
 * the tag up in `waiting` and reports an append's outcome through onResult. Callers loop on Pump
 * until their tag or backlog is gone. Finish drains what is outstanding, ReadBack compares, and
 * Logout closes.
 */
#include "imap/ImapUploader.h"

#include "platform/QuotedValue.h"
#include "platform/System.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace quillmor {

namespace {

// Bytes sent but not yet answered, and appends waiting for their answer, before Append waits:
// enough to keep a connection busy, little enough that a lost one costs only a re-run's check.
constexpr size_t MAX_UNANSWERED_BYTES = 4u << 20;
constexpr size_t MAX_UNANSWERED_APPENDS = 256;
constexpr int WAIT_MILLISECONDS = 100;
// A server that takes no byte and says nothing for this long while it owes answers is taken for
// lost: a run must not hang on a dead connection the system has not yet noticed.
constexpr std::chrono::seconds SILENCE_LIMIT{120};

// The whole text must be a number that fits 32 bits: "12" gives 12, while "", "12a" and
// "4294967296" give false. On false `value` may still have been written ("12a" leaves 12 there),
// so use it only after true.
bool ReadUnsigned(std::string_view text, uint32_t &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Only ASCII letters change, whatever the locale; IMAP keywords are compared in this form because
// a server may send them in any case.
std::string Upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return text;
}

// Puts a status back together for error texts: NO with code TRYCREATE and text "No folder" gives
// "NO [TRYCREATE] No folder".
std::string ServerWords(const t_StatusResponse &status) {
    std::string words = status.code.empty() ? "" : "[" + status.code + "] ";
    words += status.text;
    return status.status + (words.empty() ? "" : " " + words);
}

// Steps over one value (an atom, a string or a whole list) from `at`.
size_t SkipValue(const std::vector<t_ImapToken> &tokens, size_t at) {
    if (at >= tokens.size())
        return at;
    if (tokens[at].kind != t_ImapToken::Kind::ListStart)
        return at + 1;
    // Lists nest, so only the end that brings the depth back to 0 closes the value. A list that is
    // never closed yields tokens.size(), which ends the caller's loop.
    int depth = 0;
    for (; at < tokens.size(); ++at) {
        if (tokens[at].kind == t_ImapToken::Kind::ListStart)
            ++depth;
        else if (tokens[at].kind == t_ImapToken::Kind::ListEnd && --depth == 0)
            return at + 1;
    }
    return at;
}

} // namespace

// The sink may be empty. Otherwise it is called from inside Append or whichever call is pumping
// when an answer arrives; an append whose answer is lost with the connection gets no result.
t_ImapUploader::t_ImapUploader(t_ResultSink sink) : onResult(std::move(sink)) {}

// The count is not reset by Connect, so tags (Q1, Q2, ...) stay distinct over the object's life
// and a key in `waiting` is not reused.
std::string t_ImapUploader::NextTag() {
    return "Q" + std::to_string(++tagCount);
}

// Always returns false, so that a caller can write `return Lost(...)`. The count in the text
// covers only appends the server answered with OK; those still unanswered may or may not have
// arrived, which the Message-ID check of a new run settles.
bool t_ImapUploader::Lost(std::string &error, const std::string &why) {
    connected = false;
    connection.Close();
    error = why + "; " + std::to_string(uploaded) + " message" + (uploaded == 1 ? "" : "s") +
            " uploaded, and running again uploads the rest";
    return false;
}

// One round of traffic: send what the socket takes, read what is there, handle the whole
// responses, and with `wait` pause only if no byte moved. True means no more than that the
// connection is still usable, so callers test their own condition again after each round. False
// comes with `error` set.
bool t_ImapUploader::Pump(bool wait, std::string &error) {
    if (!connected) {
        error = "the connection to the IMAP server is closed";
        return false;
    }
    bool moved = false;
    while (HasOutput()) {
        // New commands go to `queued` while `sending` is being worked off, so sentOfSending stays
        // a valid offset into a buffer that does not grow. The two are swapped only once `sending`
        // is empty, which also keeps the byte order.
        if (sending.empty()) {
            sending.swap(queued);
            sentOfSending = 0;
        }
        std::string why;
        const int64_t n = connection.SendSome(sending.data() + sentOfSending,
                                              sending.size() - sentOfSending, why);
        if (n < 0)
            return Lost(error, why);
        // The connection takes no more for now; the rest stays in `sending` for a later round.
        if (n == 0)
            break;
        moved = true;
        sentOfSending += static_cast<size_t>(n);
        if (sentOfSending == sending.size()) {
            sending.clear();
            sentOfSending = 0;
        }
    }
    // TLS may hold decrypted bytes that the socket no longer shows: read until nothing comes.
    char block[64 * 1024];
    for (;;) {
        std::string why;
        const int64_t n = connection.ReceiveSome(block, sizeof block, why);
        if (n < 0) {
            // What came before the close is handled first: it may be the server's last word.
            std::string response;
            while (splitter.Take(response))
                if (!Handle(response, error))
                    return false;
            // The server's own BYE text says more than the transport's error, so it is preferred
            // where one was received.
            return Lost(error, bye.empty() ? why : "the IMAP server closed the connection: " + bye);
        }
        if (n == 0)
            break;
        moved = true;
        splitter.Add(block, static_cast<size_t>(n));
    }
    std::string response;
    while (splitter.Take(response))
        if (!Handle(response, error))
            return false;
    const auto now = std::chrono::steady_clock::now();
    if (moved)
        lastProgress = now;
    // A round that moved bytes returns at once, as what it handled may already be what the caller
    // waits for.
    if (wait && !moved) {
        // The connection stays open on a stop: Settle may still hear the answers on their way.
        if (StopRequested() && !settling) {
            error = "the upload was stopped; " + std::to_string(uploaded) + " message" +
                    (uploaded == 1 ? "" : "s") + " uploaded, and running again uploads the rest";
            return false;
        }
        if (now - lastProgress > SILENCE_LIMIT)
            return Lost(error, "the IMAP server has neither answered nor taken bytes for " +
                                   std::to_string(SILENCE_LIMIT.count()) + " seconds");
        (void)connection.Wait(HasOutput(), WAIT_MILLISECONDS);
    }
    return true;
}

// Takes one whole response and updates the state the waiting loops look at. False comes only from
// a tag that is not in `waiting`, since after that answers can no longer be matched to commands.
bool t_ImapUploader::Handle(const std::string &response, std::string &error) {
    if (response.rfind("+", 0) == 0) {
        continuation = true;
        return true;
    }
    const t_StatusResponse status = ReadStatusResponse(response);
    if (status.tag == "*") {
        if (status.status == "CAPABILITY") {
            std::vector<t_ImapToken> tokens;
            // 13 is the length of "* CAPABILITY ", so the tokens are the capability names alone.
            if (TokenizeResponse(response, 13, tokens))
                for (const t_ImapToken &token : tokens)
                    capabilities.insert(Upper(token.text));
        } else if (status.status == "BYE") {
            bye = ServerWords(status);
        } else if (status.status == "LIST") {
            listed = true;
        } else if (status.status == "OK" && status.code.rfind("UIDVALIDITY ", 0) == 0) {
            (void)ReadUnsigned(std::string_view(status.code).substr(12), uidValidity);
        } else {
            // "* N EXISTS", "* N FETCH (...)": a number, then what it counts.
            uint32_t number = 0;
            // For "* 12 FETCH (...)" the search from 2 finds the space at 4; the five characters
            // from 5 are "FETCH", and the data starts at 10, which is space + 6. "EXISTS" is cut
            // to "EXIST" by the same five characters.
            const size_t space = response.find(' ', 2);
            if (ReadUnsigned(status.status, number) && space != std::string::npos) {
                const std::string what = Upper(response.substr(space + 1, 5));
                if (what == "EXIST")
                    exists = number;
                else if (what == "FETCH")
                    HandleFetch(response, space + 6);
            }
        }
        return true;
    }
    const auto found = waiting.find(status.tag);
    if (found == waiting.end())
        return Lost(error, "the IMAP server answered a command that was not sent: " +
                               QuotedValue(response));
    // A copy, because the erase that follows invalidates the iterator. Removing the tag is what
    // ends the loops waiting for it.
    const t_Waiting command = found->second;
    waiting.erase(found);
    // Run collects the status from `finished`; appends have no caller waiting for a status and are
    // settled below.
    if (command.kind == t_Waiting::Kind::Command) {
        finished[status.tag] = status;
        return true;
    }
    waitingOrder.erase(std::find(waitingOrder.begin(), waitingOrder.end(), status.tag));
    t_Sent &sent = sentMessages[command.sentIndex];
    t_ImapAppendResult result;
    result.record = command.record;
    if (status.status == "OK") {
        ++uploaded;
        result.outcome = ImapAppendOutcome::Uploaded;
        // APPENDUID UIDVALIDITY UID (UIDPLUS, RFC 4315).
        const std::string code = Upper(status.code);
        uint32_t validity = 0;
        // With "APPENDUID 38505 3955" the search from 10 finds the space at 15, so the validity is
        // 38505 and the UID 3955. The UID counts only if that validity equals the one the folder
        // was opened with, as UIDs mean nothing across different validities.
        const size_t second = code.find(' ', 10);
        if (code.rfind("APPENDUID ", 0) == 0 && second != std::string::npos &&
            ReadUnsigned(std::string_view(code).substr(10, second - 10), validity) &&
            validity == uidValidity &&
            ReadUnsigned(std::string_view(code).substr(second + 1), sent.uid)) {
            result.uid = sent.uid;
        } else {
            // One accepted message without a usable UID is enough to make ReadBack look up all of
            // them by Message-ID.
            uidsKnown = false;
        }
    } else {
        ++refused;
        result.outcome = ImapAppendOutcome::Refused;
        result.reason = "the IMAP server refused the message: " + ServerWords(status);
        // Append entered the ID before the answer was known; without this a later message with the
        // same ID would be reported as already there.
        idsInFolder.erase(sent.messageId);
        sent.size = SIZE_MAX; // not to be read back
    }
    if (onResult)
        onResult(result);
    return true;
}

// Does nothing unless a caller has set onFetch, so FETCH data the server sends unasked at other
// times is dropped.
void t_ImapUploader::HandleFetch(std::string_view response, size_t offset) {
    std::vector<t_ImapToken> tokens;
    if (!onFetch || !TokenizeResponse(response, offset, tokens) || tokens.empty() ||
        tokens.front().kind != t_ImapToken::Kind::ListStart)
        return;
    t_Fetched fetched;
    // Walks name and value pairs, starting after the opening parenthesis. In (UID 7 FLAGS (\Seen))
    // `at` goes 1, 3, 7: SkipValue steps over the whole flag list, and at 7 only the closing
    // parenthesis is left, so the loop ends.
    for (size_t at = 1; at + 1 < tokens.size();) {
        const std::string name = Upper(tokens[at].text);
        const t_ImapToken &value = tokens[at + 1];
        if (name == "UID") {
            (void)ReadUnsigned(value.text, fetched.uid);
        } else if (name == "RFC822.SIZE") {
            uint32_t size = 0;
            if (ReadUnsigned(value.text, size))
                fetched.size = size;
        } else if (name == "INTERNALDATE") {
            fetched.internalDate = ReadInternalDate(value.text);
        } else if (name == "FLAGS") {
            // at + 2 is the first token after the flag list's own opening parenthesis.
            for (size_t i = at + 2;
                 i < tokens.size() && tokens[i].kind != t_ImapToken::Kind::ListEnd; ++i)
                fetched.seen = fetched.seen || Upper(tokens[i].text) == "\\SEEN";
        } else if (name.rfind("BODY[", 0) == 0) {
            // A NIL value still sets the header, to an empty text, so it differs from a response
            // that carried no header at all.
            fetched.header = value.kind == t_ImapToken::Kind::String ? value.text : "";
        }
        at = SkipValue(tokens, at + 1);
    }
    onFetch(fetched);
}

// Sends one command and pumps until its tagged answer is in; answers to earlier appends are
// handled on the way. nullopt means the connection failed or a stop was requested, while NO and
// BAD are returned for the caller to judge.
std::optional<t_StatusResponse> t_ImapUploader::Run(const std::string &command,
                                                    std::string &error) {
    const std::string tag = NextTag();
    waiting[tag] = t_Waiting{};
    Queue(tag + " " + command + "\r\n");
    while (waiting.count(tag) != 0)
        if (!Pump(true, error))
            return std::nullopt;
    const t_StatusResponse status = finished[tag];
    finished.erase(tag);
    return status;
}

// Opens the folder read-only. The untagged lines before the answer fill `exists` and uidValidity,
// so `exists` is cleared first lest a count from an earlier opening remain.
bool t_ImapUploader::Examine(std::string &error) {
    exists = 0;
    const auto examined = Run("EXAMINE " + folder, error);
    if (!examined)
        return false;
    if (examined->status != "OK") {
        error = "the IMAP folder '" + folderName + "' cannot be opened: " + ServerWords(*examined);
        return false;
    }
    return true;
}

bool t_ImapUploader::Connect(const std::string &url, const std::string &user,
                             const std::string &password, const std::string &caCertFile,
                             std::string &error) {
    loginRefused = false;
    const std::optional<t_ImapAddress> address = ReadImapAddress(url, error);
    if (!address)
        return false;
    // A user name passed in wins over the one in the address.
    const std::string login = user.empty() ? address->user : user;
    if (login.empty()) {
        error = "no IMAP user name: give one in the address (imap://USER@HOST/FOLDER)";
        return false;
    }
    folderName = address->folder;
    const std::optional<std::string> encoded = EncodeFolderName(address->folder);
    if (!encoded) {
        error = "the IMAP folder name is not UTF-8";
        return false;
    }
    // Encoded first, then quoted: this form goes into commands, while folderName keeps the
    // readable UTF-8 for error texts.
    folder = QuotedString(*encoded);
    switch (connection.Open(*address, login, password, caCertFile, error)) {
    case ImapOpenResult::Open:
        break;
    case ImapOpenResult::LoginRefused:
        loginRefused = true;
        return false;
    case ImapOpenResult::Failed:
        return false;
    }
    // Must be set before the first Run, because Pump refuses to work while it is false. The clock
    // starts here too, so that time before the connection opened does not count as silence.
    connected = true;
    lastProgress = std::chrono::steady_clock::now();
    capabilities.clear();
    const auto capability = Run("CAPABILITY", error);
    if (!capability)
        return false;
    // Without this, Append waits for the server's "+" and for the answer to each message it sends.
    literalPlus = pipeliningAllowed && capabilities.count("LITERAL+") != 0;
    uidPlus = capabilities.count("UIDPLUS") != 0;
    // A server answers LIST with OK even when nothing matches, so the folder's existence is told
    // by whether an untagged LIST line came, not by the status.
    listed = false;
    const auto list = Run("LIST \"\" " + folder, error);
    if (!list)
        return false;
    if (!listed) {
        const auto created = Run("CREATE " + folder, error);
        if (!created)
            return false;
        if (created->status != "OK") {
            error = "the IMAP folder '" + folderName +
                    "' does not exist and cannot be made: " + ServerWords(*created);
            return false;
        }
    }
    if (!Examine(error))
        return false;
    idsInFolder.clear();
    if (exists > 0) {
        onFetch = [this](const t_Fetched &fetched) {
            if (fetched.header) {
                std::string id = MessageIdOfHeader(*fetched.header);
                if (!id.empty())
                    idsInFolder.insert(std::move(id));
            }
        };
        // PEEK leaves the messages' \Seen flags as they are.
        const auto fetch = Run("UID FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", error);
        onFetch = nullptr;
        if (!fetch)
            return false;
        if (fetch->status != "OK") {
            error = "the Message-IDs of the IMAP folder '" + folderName +
                    "' cannot be read: " + ServerWords(*fetch);
            return false;
        }
    }
    // Messages without a Message-ID are not in this count.
    foundInFolder = idsInFolder.size();
    return true;
}

// True means the message was dealt with or is on its way, not that it was accepted: a refusal
// arrives through onResult. The duplicate check comes before the connection check, so a message
// already there succeeds even when the connection is closed. A message with an empty ID is not
// checked and is sent every time.
bool t_ImapUploader::Append(uint64_t record, std::string_view message, std::string_view messageId,
                            int64_t dateUtcSeconds, int zoneMinutes, std::string &error) {
    const std::string id(messageId);
    if (!id.empty() && idsInFolder.count(id) != 0) {
        ++alreadyThere;
        if (onResult)
            onResult({record, ImapAppendOutcome::AlreadyThere, {}, 0});
        return true;
    }
    if (!connected) {
        error = "the connection to the IMAP server is closed";
        return false;
    }
    // Entered before the answer, so that a second message with the same ID is skipped while the
    // first is still under way.
    if (!id.empty())
        idsInFolder.insert(id);
    const std::string tag = NextTag();
    std::string line = tag + " APPEND " + folder + " (\\Seen) \"" +
                       FormatInternalDate(dateUtcSeconds, zoneMinutes) + "\" {" +
                       std::to_string(message.size());
    // Pushed before the waiting entry is made, whose index is size() - 1. Handle finds the message
    // by that index, which stays right as more are added.
    sentMessages.push_back({record, 0, message.size(), id, dateUtcSeconds});
    waiting[tag] = t_Waiting{t_Waiting::Kind::Append, record, sentMessages.size() - 1};
    waitingOrder.push_back(tag);
    // With LITERAL+ the size is written as {1234+} and the message follows without the server's
    // leave, so many appends can be under way at once.
    if (literalPlus) {
        Queue(line + "+}\r\n");
        Queue(message);
        Queue("\r\n");
        if (!Pump(false, error))
            return false;
        // Holds the caller back while the backlog is too large: with 256 appends unanswered it
        // goes on, with 257 it pumps until one is answered. `sending` counts in full until its
        // last byte is gone.
        while (queued.size() + sending.size() > MAX_UNANSWERED_BYTES ||
               waitingOrder.size() > MAX_UNANSWERED_APPENDS)
            if (!Pump(true, error))
                return false;
        return true;
    }
    // A synchronising literal: the server says "+" before the message may follow.
    continuation = false;
    Queue(line + "}\r\n");
    // Ends on "+" or on a tagged answer. A server that refuses at once, for its size say, sends no
    // "+", and then the message must not follow, as its bytes would be read as commands.
    while (!continuation && waiting.count(tag) != 0)
        if (!Pump(true, error))
            return false;
    if (continuation) {
        Queue(message);
        Queue("\r\n");
    }
    while (waiting.count(tag) != 0)
        if (!Pump(true, error))
            return false;
    return true;
}

// Returns once all appends are answered and all bytes are sent. Refused messages do not make it
// fail.
bool t_ImapUploader::Finish(std::string &error) {
    while (!waitingOrder.empty() || HasOutput())
        if (!Pump(true, error))
            return false;
    return true;
}

// For use after a stop: `settling` keeps Pump from giving up on the stop request, so answers on
// their way are still counted. The limit is tested between rounds, errors are dropped, and the
// result says whether all appends were answered.
bool t_ImapUploader::Settle(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    settling = true;
    std::string error;
    while (connected && (!waitingOrder.empty() || HasOutput()) &&
           std::chrono::steady_clock::now() < until)
        if (!Pump(true, error))
            break;
    settling = false;
    return waitingOrder.empty();
}

// Compares size, Message-ID, date and read mark of the accepted messages with what the server
// returns. Finish runs first, because UIDs and refusals are known only from the answers.
bool t_ImapUploader::ReadBack(std::string &error) {
    if (!Finish(error))
        return false;
    std::vector<uint32_t> uids;
    std::unordered_map<uint32_t, size_t> byUid;
    std::unordered_map<std::string, size_t> byId;
    for (size_t i = 0; i < sentMessages.size(); ++i) {
        const t_Sent &sent = sentMessages[i];
        if (sent.size == SIZE_MAX)
            continue;
        uids.push_back(sent.uid);
        byUid[sent.uid] = i;
        byId[sent.messageId] = i;
    }
    if (uids.empty())
        return true;
    if (!Examine(error))
        return false;
    // UIDs are used only if the server offers UIDPLUS and gave a usable one for all accepted
    // messages; otherwise the whole folder is fetched and matched by Message-ID.
    const bool viaUids = uidPlus && uidsKnown;
    std::vector<bool> found(sentMessages.size(), false);
    std::string difference;
    onFetch = [&](const t_Fetched &fetched) {
        const std::string id = fetched.header ? MessageIdOfHeader(*fetched.header) : "";
        size_t index = 0;
        if (viaUids) {
            const auto at = byUid.find(fetched.uid);
            // A FETCH for a message that was not uploaded here is passed over.
            if (at == byUid.end())
                return;
            index = at->second;
        } else {
            const auto at = byId.find(id);
            if (at == byId.end() || id.empty())
                return;
            index = at->second;
        }
        const t_Sent &sent = sentMessages[index];
        // Marked even when a difference is already known; only the first difference is kept for
        // the error text.
        found[index] = true;
        if (!difference.empty())
            return;
        const std::string which =
            "record " + std::to_string(sent.record) + " (UID " + std::to_string(fetched.uid) + ")";
        if (fetched.size != static_cast<int64_t>(sent.size))
            difference = which + ": the server holds " + std::to_string(fetched.size) +
                         " bytes, where " + std::to_string(sent.size) + " were sent";
        else if (id != sent.messageId)
            difference = which + ": the server holds the Message-ID '" + id + "', where '" +
                         sent.messageId + "' was sent";
        else if (fetched.internalDate != sent.date)
            difference = which + ": the server's date of arrival is not the message's date";
        else if (!fetched.seen)
            difference = which + ": the server does not have it marked as read";
    };
    const auto fetch = Run("UID FETCH " + (viaUids ? UidSetOf(uids) : std::string("1:*")) +
                               " (UID RFC822.SIZE INTERNALDATE FLAGS "
                               "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                           error);
    // The callback refers to locals of this method, so it must be gone before any return below.
    onFetch = nullptr;
    if (!fetch)
        return false;
    if (fetch->status != "OK") {
        error = "the uploaded messages cannot be read back: " + ServerWords(*fetch);
        return false;
    }
    // Reached with an empty `difference` only if all that came back matched; then a message that
    // did not come back is the difference.
    for (size_t i = 0; i < sentMessages.size() && difference.empty(); ++i)
        if (sentMessages[i].size != SIZE_MAX && !found[i])
            difference = "record " + std::to_string(sentMessages[i].record) +
                         " is not in the IMAP folder after its upload";
    if (!difference.empty()) {
        error = "the IMAP folder read back is not what was uploaded: " + difference;
        return false;
    }
    return true;
}

// Appends still unanswered are not waited for, so Finish or Settle belongs before it.
void t_ImapUploader::Logout() {
    if (connected) {
        std::string ignored;
        // The answer is not waited for past a few rounds: the upload is done either way.
        const std::string tag = NextTag();
        Queue(tag + " LOGOUT\r\n");
        waiting[tag] = t_Waiting{};
        // At 100 ms a round, 20 rounds are about two seconds at most when the server is silent.
        for (int round = 0; round < 20 && connected && waiting.count(tag) != 0; ++round)
            if (!Pump(true, ignored))
                break;
    }
    connected = false;
    connection.Close();
}

} // namespace quillmor
