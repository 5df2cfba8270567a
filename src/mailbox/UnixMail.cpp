#include "mailbox/UnixMail.h"

#include "mailbox/DateText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The next "From " in [p, end), or end. Bodies are long and "From " is rare, so candidates are
// found sixteen bytes at a time by their first, second and fifth bytes.
const char *FindFrom(const char *p, const char *end) {
#if defined(__SSE2__)
    const __m128i f = _mm_set1_epi8('F');
    const __m128i r = _mm_set1_epi8('r');
    const __m128i blank = _mm_set1_epi8(' ');
    while (end - p >= 16 + 4) {
        const auto at = [p](int offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + offset));
        };
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), f), _mm_cmpeq_epi8(at(1), r)),
                          _mm_cmpeq_epi8(at(4), blank))));
        while (mask != 0) {
            const char *candidate = p + __builtin_ctz(mask);
            if (std::memcmp(candidate, "From ", 5) == 0)
                return candidate;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    const void *found = memmem(p, static_cast<size_t>(end - p), "From ", 5);
    return found ? static_cast<const char *>(found) : end;
}

// Header values never carry a line break: it would end the header, or start a separator line.
void AppendHeaderText(std::string &out, std::string_view text) {
    const size_t start = out.size();
    out.append(text);
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '\r' || out[i] == '\n')
            out[i] = ' ';
}

bool NeedsQuoting(std::string_view name) {
    return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

void AppendDisplayName(std::string &out, std::string_view name) {
    if (!NeedsQuoting(name)) {
        AppendHeaderText(out, name);
        return;
    }
    out.push_back('"');
    for (char c : name) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    out.push_back('"');
}

bool AppendAddress(std::string &out, const t_MailRecipient &recipient) {
    if (recipient.IsEmpty() || !recipient.Address())
        return false;
    const std::string &address = *recipient.Address();
    AppendDisplayName(out, recipient.Name() ? *recipient.Name() : address);
    out.append(" <");
    AppendHeaderText(out, address);
    out.push_back('>');
    return true;
}

// The separator line's sender must be one token, or mail readers take the line for text.
void AppendEnvelopeSender(std::string &out, const t_MailRecipient &sender) {
    if (!sender.Address() || sender.Address()->empty()) {
        out.append("MAILER-DAEMON");
        return;
    }
    for (char c : *sender.Address()) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte <= 0x20 || byte == 0x7F ? '-' : c);
    }
}

const char *const RECIPIENT_PREFIXES[] = {"To: ", "Cc: ", "Bcc: "};

} // namespace

t_UnixMail::t_UnixMail() : buffer(new char[BUFFER_SIZE]) {}

t_UnixMail::~t_UnixMail() {
    (void)Close();
}

bool t_UnixMail::Open(const std::string &path, int mode) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (mode == UM_APPEND)
        flags |= O_APPEND;
    else if (mode == UM_CREATE)
        flags |= O_TRUNC;
    else {
        lastError = std::strerror(EINVAL);
        return false;
    }
    const int opened = ::open(path.c_str(), flags, 0666);
    if (opened < 0) {
        lastError = std::strerror(errno);
        return false;
    }
    fd = opened;
    ownsDescriptor = true;
    isOpen = true;
    failed = false;
    used = 0;

    // Appended messages must start on a line of their own, after an empty line.
    if (mode == UM_APPEND) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const off_t size = reader >= 0 ? lseek(reader, 0, SEEK_END) : 0;
        char tail[2] = {'\n', '\n'};
        if (size >= 2)
            (void)!pread(reader, tail, 2, size - 2);
        else if (size == 1)
            (void)!pread(reader, tail + 1, 1, 0);
        if (reader >= 0)
            ::close(reader);
        if (size > 0 && tail[1] != '\n')
            Put("\n\n");
        else if (size > 0 && tail[0] != '\n')
            Put("\n");
    }
    return true;
}

bool t_UnixMail::OpenDescriptor(int descriptor) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    fd = descriptor;
    ownsDescriptor = false;
    isOpen = true;
    failed = false;
    used = 0;
    return true;
}

bool t_UnixMail::Close() {
    if (!isOpen)
        return true;
    bool ok = Flush() && !failed;
    if (ownsDescriptor && ::close(fd) != 0 && ok) {
        Fail(errno);
        ok = false;
    }
    fd = -1;
    isOpen = false;
    return ok;
}

void t_UnixMail::Fail(int error) {
    if (!failed)
        lastError = std::strerror(error);
    failed = true;
}

bool t_UnixMail::WriteAll(const char *data, size_t size) {
    while (size > 0 && !failed) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno != EINTR)
                Fail(errno);
            continue;
        }
        if (n == 0) {
            Fail(EIO);
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return !failed;
}

bool t_UnixMail::Flush() {
    const bool ok = WriteAll(buffer.get(), used);
    used = 0;
    return ok;
}

void t_UnixMail::Put(const char *data, size_t size) {
    if (used + size > BUFFER_SIZE) {
        Flush();
        if (size >= BUFFER_SIZE) {
            WriteAll(data, size);
            return;
        }
    }
    std::memcpy(buffer.get() + used, data, size);
    used += size;
}

void t_UnixMail::PutBody(std::string_view body) {
    // mboxrd: a line of the body that reads ">>From " or "From " gets one more ">", so that no
    // body line is taken for a separator and readers can undo the quoting exactly.
    const char *const start = body.data();
    const char *const end = start + body.size();
    const char *written = start;
    const char *search = start;
    for (const char *from; (from = FindFrom(search, end)) != end;) {
        const char *lineStart = from;
        while (lineStart > start && lineStart[-1] == '>')
            --lineStart;
        if (lineStart == start || lineStart[-1] == '\n') {
            Put(written, static_cast<size_t>(lineStart - written));
            Put(">", 1);
            written = lineStart;
        }
        search = from + 5;
    }
    Put(written, static_cast<size_t>(end - written));
    if (body.empty() || body.back() != '\n')
        Put("\n", 1);
    Put("\n", 1); // the empty line that ends every message
}

void t_UnixMail::UpdateTimeOfWriting() {
    const time_t now = time(nullptr);
    if (now == secondOfWriting)
        return;
    secondOfWriting = now;
    struct tm local {};
    localtime_r(&now, &local);
    const TDateTime value = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
                            EncodeTime(local.tm_hour, local.tm_min, local.tm_sec);
    const t_CivilTime civil = DecodeDateTime(value);
    separatorTime.clear();
    AppendDateTime(separatorTime, SEPARATOR_DATE_FORMAT, civil);
    headerTime.clear();
    AppendDateTime(headerTime, HEADER_DATE_FORMAT, civil);
    AppendZone(headerTime, static_cast<int>(local.tm_gmtoff));
}

std::optional<std::string> t_UnixMail::FormatAddress(const t_MailRecipient *recipient) {
    std::string text;
    if (!recipient || !AppendAddress(text, *recipient))
        return std::nullopt;
    return text;
}

std::string t_UnixMail::FormatDate(TDateTime dateTime, bool separatorForm) {
    std::string text;
    const t_CivilTime civil = DecodeDateTime(dateTime);
    if (separatorForm) {
        AppendDateTime(text, SEPARATOR_DATE_FORMAT, civil);
    } else {
        AppendDateTime(text, HEADER_DATE_FORMAT, civil);
        AppendZone(text, zone.OffsetAt(dateTime));
    }
    return text;
}

t_WriteResult t_UnixMail::WriteMessage(const t_Message &message) {
    t_WriteResult result;
    if (!isOpen) {
        result.status = WriteStatus::NotOpen;
        return result;
    }
    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    UpdateTimeOfWriting();

    // The date is read before anything is written, so a bad one never leaves half a message.
    std::optional<TDateTime> date;
    if (message.dateText) {
        t_DateConversion parsed = ParseDateTime(*message.dateText, CSV_DATE_FORMAT);
        date = parsed.value;
        if (!date) {
            result.status = WriteStatus::DateRejected;
            result.detail = std::move(parsed.error);
        }
    }

    std::string &h = header;
    h.clear();
    h.append("From ");
    AppendEnvelopeSender(h, message.From());
    h.append("  ").append(separatorTime).append("\nFrom: ");
    AppendAddress(h, message.From());
    h.push_back('\n');
    for (RecipientKind kind = RECIPIENT_TO; kind <= RECIPIENT_BCC; ++kind) {
        const auto &recipients = message.Recipients(kind);
        if (recipients.empty())
            continue;
        h.append(RECIPIENT_PREFIXES[kind]);
        bool first = true;
        for (const t_MailRecipient &recipient : recipients) {
            if (!first)
                h.append(", ");
            first = false;
            AppendAddress(h, recipient);
        }
        h.push_back('\n');
    }
    h.append("Subject: ");
    AppendHeaderText(h, message.subject);
    h.append("\nDate: ");
    if (date) {
        AppendDateTime(h, HEADER_DATE_FORMAT, DecodeDateTime(*date));
        AppendZone(h, zone.OffsetAt(*date));
    } else {
        h.append(headerTime);
    }
    h.append("\n\n");
    Put(h);
    PutBody(message.body);

    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
    }
    return result;
}
