/*
 * Uploads messages to an IMAP folder through a t_ImapUploader, behind the same calls as the folder
 * stores. Prepare logs in, Put converts line ends and hands the message over, and Publish has the
 * uploader finish and then read the server's copies back. Answers arrive in Heard, which passes
 * refusals on to the caller's callbacks. Nothing is deleted on the server: Withdraw only reports
 * what stays there.
 */
#include "destination/ImapStore.h"

#include "imap/ImapText.h"
#include "imap/ImapUploader.h"
#include "platform/FolderFiles.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace quillmor {

namespace {

// The Message-ID line's value of a message's header (LF line ends), as the folder's are read.
std::string_view MessageIdIn(std::string_view message) {
    // Goes line by line and stops at the empty line that ends the header, so a "Message-ID:"
    // quoted in the body is not taken. The first match wins, and the result is a view into
    // `message`.
    for (size_t at = 0; at < message.size();) {
        size_t end = message.find('\n', at);
        end = end == std::string_view::npos ? message.size() : end;
        const std::string_view line = message.substr(at, end - at);
        if (line.empty() || line == "\r")
            break;
        constexpr std::string_view NAME = "message-id:";
        bool named = line.size() > NAME.size();
        // Setting bit 0x20 lowers ASCII capitals and leaves '-' and ':' as they are, since both
        // have that bit already; "Message-ID:" and "MESSAGE-ID:" thus both match.
        for (size_t i = 0; named && i < NAME.size(); ++i)
            named = (line[i] | 0x20) == NAME[i];
        if (named) {
            std::string_view value = line.substr(NAME.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.remove_suffix(1);
            return value;
        }
        at = end + 1;
    }
    return {};
}

// How long a stop waits for the answers to appends already sent.
constexpr std::chrono::seconds SETTLE_LIMIT{10};

class t_ImapStore : public t_DestinationStore {
public:
    t_ImapStore(t_ImapTarget target_, std::function<void(bool, const std::string &)> say_,
                std::function<void(int64_t, const std::string &)> refused_)
        : target(std::move(target_)), say(std::move(say_)), refused(std::move(refused_)),
          uploader([this](const t_ImapAppendResult &result) { Heard(result); }) {
        std::string error;
        // An address that cannot be read does not fail the constructor; Problem parses it again
        // and gives the reason.
        if (const auto address = ReadImapAddress(target.url, error))
            name = "the IMAP folder " + address->folder + " on " + address->host;
        else
            name = "the IMAP folder " + target.url;
    }
    ~t_ImapStore() override {
        uploader.Logout();
        target.password.assign(target.password.size(), '\0');
    }

    [[nodiscard]] std::string Name() const override { return name; }
    [[nodiscard]] std::string Problem(bool) const override {
        std::string error;
        return ReadImapAddress(target.url, error) ? std::string() : error;
    }
    [[nodiscard]] bool Prepare(bool, std::string &error) override {
        // The login comes first: a wrong password uploads nothing.
        if (!uploader.Connect(target.url, "", target.password, target.caCertFile, error))
            return false;
        if (uploader.FoundInFolder() > 0)
            say(false, std::to_string(uploader.FoundInFolder()) + " messages are in " + name +
                " already: those of the export among them are not uploaded again");
        return true;
    }
    // Each call counts up and so names a different file, even for two stores in one process; a
    // caller has to keep the path it got.
    [[nodiscard]] std::string StagingPath() const override {
        // The messages are made into a mailbox of our own first, read back, then uploaded.
        static std::atomic<int> count{0};
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
        return (folder / (".quillmor-imap-" + std::to_string(ProcessNumber()) + "-" +
                          std::to_string(count++) + ".mbox"))
            .string();
    }
    [[nodiscard]] bool Put(const t_DestinationMessage &message, std::string &stored,
                           std::string &error) override {
        stored.clear();
        stored.reserve(message.bytes.size() + message.bytes.size() / 32);
        // Expects bare LF line ends: each LF gets a CR without a look at the byte before it, so
        // "a\nb" becomes "a\r\nb", while CR LF would come out as CR CR LF.
        for (const char c : message.bytes) {
            if (c == '\n')
                stored.push_back('\r');
            stored.push_back(c);
        }
        // Points at the caller's string, not a copy: that string has to stay alive and unchanged
        // until ReadLast has run.
        last = &stored;
        return uploader.Append(static_cast<uint64_t>(message.record), stored,
                               MessageIdIn(message.bytes), message.utcSeconds,
                               message.zoneMinutes, error);
    }
    [[nodiscard]] bool ReadLast(const std::function<void(std::string_view)> &piece,
                                std::string &) override {
        // What the server holds is read back once the upload is done (Publish); a message on
        // its way is what was sent.
        if (last)
            piece(*last);
        return true;
    }
    [[nodiscard]] bool Publish(std::string &error) override {
        // ReadBack runs only when Finish has succeeded. Once both have, the result is true even
        // with refusals, which the line below counts.
        if (!uploader.Finish(error) || !uploader.ReadBack(error))
            return false;
        say(false, std::to_string(uploader.Uploaded()) + " uploaded, " +
            std::to_string(uploader.AlreadyThere()) + " already in " + name +
            (uploader.Refused() > 0
                 ? ", " + std::to_string(uploader.Refused()) + " refused by the server"
                 : std::string()) +
            "; each uploaded message read back from the server (its size, Message-ID, date and "
            "flags)");
        return true;
    }
    [[nodiscard]] int64_t Kept(int64_t, bool) const override {
        return static_cast<int64_t>(uploader.Uploaded());
    }
    [[nodiscard]] std::string Delivered(int64_t, bool) const override { return {}; }
    bool Withdraw(std::string &left) override {
        // What went up cannot be taken back; what is on its way is let arrive, so that the count
        // says what the folder holds.
        const bool settled = uploader.Settle(SETTLE_LIMIT);
        // Settling comes before the counts are read, as late answers can still change them. With 3
        // uploaded and 2 unanswered at the limit, the text says 3 were uploaded and up to 2 more
        // were on their way. Only a settled count of 0 returns true.
        if (uploader.Uploaded() == 0 && settled)
            return true;
        left = std::to_string(uploader.Uploaded()) + " messages were uploaded to " + name +
               (settled ? std::string()
                        : " (and up to " + std::to_string(uploader.Unanswered()) +
                              " more were on their way)") +
               "; running the conversion again uploads the rest, and none twice";
        return false;
    }

private:
    void Heard(const t_ImapAppendResult &result) {
        if (result.outcome != ImapAppendOutcome::Refused)
            return;
        say(true, "Record " + std::to_string(result.record) + ": " + result.reason +
                      " - the others go on");
        // May be empty, and calling an empty std::function throws; `say` has no such test, so it
        // must be given.
        if (refused)
            refused(static_cast<int64_t>(result.record), result.reason);
    }

    t_ImapTarget target;
    std::function<void(bool, const std::string &)> say;
    std::function<void(int64_t, const std::string &)> refused;
    // Declared after the callbacks, so it is built after them and destroyed before them: an answer
    // that arrives while it closes down still finds them alive.
    t_ImapUploader uploader;
    std::string name;
    const std::string *last = nullptr;
};

} // namespace

std::unique_ptr<t_Destination>
MakeImapDestination(t_ImapTarget target, std::function<void(bool, const std::string &)> say,
                    std::function<void(int64_t, const std::string &)> refused) {
    return std::make_unique<t_Destination>(std::make_unique<t_ImapStore>(
        std::move(target), std::move(say), std::move(refused)));
}

} // namespace quillmor
