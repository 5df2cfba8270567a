// One input through the whole conversion as the programs run it (RunConversion: headings in
// every language, the code page they name, the reader's ASCII shortcut and read-ahead, both
// threads), and an oracle that reads the mailbox back: one separator line per message, one From,
// Subject and Date header each (a raw message written as it is may lack a Subject), every header
// line within its limit and free of control characters, and every body the same bytes as its
// message after the transfer encoding (or, for a raw message, the mboxrd quoting) is undone; every
// status line is free of control characters, and a run that fails leaves no mailbox. libFuzzer
// calls the entry point; the ordinary tests replay the corpus through it.

#include "ConversionFuzz.h"

#include "csv/Roles.h"
#include "message/OriginalHeaders.h"
#include "message/TextDecoder.h"
#include "run/ConversionRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

[[noreturn]] void Broken(const std::string &what, const std::string &mailbox) {
    std::fprintf(stderr, "oracle: %s\n--- mailbox ---\n%s\n---\n", what.c_str(), mailbox.c_str());
    std::abort();
}

std::string ScratchFile(const char *name) {
    static const std::filesystem::path folder = [] {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto made = std::filesystem::temp_directory_path() /
                              ("quillmor-fuzz-" + std::to_string(random()));
            if (std::filesystem::create_directory(made))
                return made;
        }
        std::abort();
    }();
    return (folder / name).string();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// RFC 2045 quoted-printable, as strictly as our encoder writes it.
std::string DecodeQuotedPrintable(const std::string &text, const std::string &mailbox) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i; // a soft line break
            continue;
        }
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
            Broken("a bad quoted-printable escape", mailbox);
        out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
        i += 2;
    }
    return out;
}

// What a message's body must read back as, and whether it was a raw message's.
struct t_Expected {
    std::string body;
    bool raw = false;
};

// A raw message's body as the mailbox holds it, mboxrd quoting undone: its lines in LF ends.
std::string RawBodyWritten(const std::string &raw) {
    const std::string_view body = SplitRawMessage(raw).body;
    std::string lines;
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        end = end == std::string_view::npos ? body.size() : end;
        std::string_view line = body.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.append(line).push_back('\n');
        at = end + 1;
    }
    return lines;
}

std::string UndoMboxrdQuoting(const std::string &body) {
    std::string out;
    for (size_t at = 0; at < body.size();) {
        const size_t end = std::min(body.find('\n', at), body.size());
        const std::string_view line(body.data() + at, end - at);
        const size_t quotes = line.find_first_not_of('>');
        const bool quoted =
            quotes != std::string_view::npos && quotes > 0 && line.substr(quotes, 5) == "From ";
        out.append(quoted ? line.substr(1) : line);
        if (end < body.size())
            out.push_back('\n');
        at = end + 1;
    }
    return out;
}

// Whether a header line is the field `name` (names compared without regard to case).
bool IsField(const std::string &line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           SameFieldName(std::string_view(line).substr(0, name.size()), name);
}

void CheckMailbox(const std::string &mailbox, const std::vector<t_Expected> &bodies) {
    // No body line may read as a separator, so every line starting "From " is one.
    std::vector<size_t> starts;
    for (size_t at = 0; at < mailbox.size();) {
        if (mailbox.compare(at, 5, "From ") == 0)
            starts.push_back(at);
        const size_t end = mailbox.find('\n', at);
        if (end == std::string::npos)
            Broken("the mailbox does not end with a line end", mailbox);
        at = end + 1;
    }
    if (starts.size() != bodies.size())
        Broken(std::to_string(starts.size()) + " separator lines for " +
                   std::to_string(bodies.size()) + " messages",
               mailbox);
    for (size_t m = 0; m < starts.size(); ++m) {
        const size_t end = m + 1 < starts.size() ? starts[m + 1] : mailbox.size();
        const std::string message = mailbox.substr(starts[m], end - starts[m]);
        const size_t separatorEnd = message.find('\n');
        for (size_t i = 0; i < separatorEnd; ++i)
            if (static_cast<unsigned char>(message[i]) >= 0x80 || message[i] < 0x20)
                Broken("a separator line that is not printable ASCII", mailbox);
        const size_t headerEnd = message.find("\n\n");
        if (headerEnd == std::string::npos)
            Broken("a message without the empty line after its headers", mailbox);
        std::istringstream headers(message.substr(separatorEnd + 1, headerEnd - separatorEnd));
        int from = 0, subject = 0, date = 0;
        std::string encoding;
        for (std::string line; std::getline(headers, line);) {
            if (line.size() > 998)
                Broken("a header line over 998 characters", mailbox);
            for (char c : line)
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                    Broken("a control character in a header", mailbox);
            from += IsField(line, "From");
            subject += IsField(line, "Subject");
            date += IsField(line, "Date");
            if (line.rfind("Content-Transfer-Encoding: ", 0) == 0)
                encoding = line.substr(27);
        }
        const bool raw = bodies[m].raw;
        if (from != 1 || (raw ? subject > 1 : subject != 1) || date != 1)
            Broken("not one From, Subject and Date header each", mailbox);
        // The body, and the empty line that ends every message.
        std::string body = message.substr(headerEnd + 2);
        if (body.size() < 2 || body.compare(body.size() - 2, 2, "\n\n") != 0)
            Broken("a message that does not end with an empty line", mailbox);
        body.pop_back();
        if (raw)
            body = UndoMboxrdQuoting(body); // its own encoding, whatever it is, stays
        else if (encoding == "quoted-printable")
            body = DecodeQuotedPrintable(body, mailbox);
        else if (encoding != "7bit" && encoding != "8bit")
            Broken("no known transfer encoding", mailbox);
        std::string expected = bodies[m].body;
        if (expected.empty() || expected.back() != '\n')
            expected.push_back('\n');
        if (body != expected)
            Broken("a body that does not come back as it was", mailbox);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = ScratchFile("input.csv");
    const std::string output = ScratchFile("output.mbox");
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    std::filesystem::remove(output);
    t_RunRequest request(input, output);
    request.maxFieldSize = 1 << 20;
    // The heading tables know no column of the original message; where an input has one of
    // their English headings, a map names them, so that the fuzzer reaches them too.
    {
        std::string map;
        const std::string_view text(reinterpret_cast<const char *>(data), size);
        const std::string_view headings = text.substr(0, text.find('\n'));
        for (const t_Role &role : ROLES)
            if ((role.use == RoleUse::RawMessage || role.use == RoleUse::HeaderBlock ||
                 role.form == HeaderForm::MessageId || role.form == HeaderForm::IdList) &&
                headings.find(role.heading) != std::string_view::npos)
                map.append(role.heading).append(" = ").append(role.name).push_back('\n');
        if (!map.empty()) {
            request.columnMapPath = ScratchFile("columns.map");
            std::ofstream file(request.columnMapPath, std::ios::binary | std::ios::trunc);
            file << map;
        }
    }
    std::vector<t_Expected> bodies;
    request.onMessage = [&bodies](const t_Message &message) {
        if (!message.rawMessage.empty()) {
            bodies.push_back({RawBodyWritten(message.rawMessage), true});
            return;
        }
        if (!IsValidUTF8(message.body))
            std::abort(); // the decoder promises UTF-8
        bodies.push_back({message.body, false});
    };
    std::string lines;
    const t_RunSummary summary = RunConversion(
        request,
        [&lines](StatusKind, const std::string &line) {
            for (char c : line)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    Broken("a control character in a status line: " + line, lines);
            lines += line + "\n";
        },
        nullptr);
    if (!summary.finished && !summary.failed)
        Broken("a run that neither finished nor failed", lines);
    if (summary.failed) {
        if (std::filesystem::exists(output))
            Broken("a failed run that left a mailbox", lines);
        // Nothing changes the file here: a difference the read-back finds is the writer's or the
        // reader's fault.
        // The run's own error line, at the start of a line: status lines quote the input,
        // which may hold the same words.
        const std::string_view readBackError = "Error: the mailbox read back is not what was";
        if (lines.compare(0, readBackError.size(), readBackError) == 0 ||
            lines.find("\n" + std::string(readBackError)) != std::string::npos)
            Broken("the read-back found the mailbox unlike what was made", lines);
        return 0;
    }
    std::ifstream file(output, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    CheckMailbox(text.str(), bodies);
    return 0;
}
