#include "session/WindowSession.h"

#include "csv/HeadingTables.h"
#include "csv/HeadingWords.h"
#include "imap/ImapPassword.h"
#include "imap/ImapText.h"
#include "platform/Blanks.h"
#include "platform/System.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quillmor {

namespace {

// Nested under itself, as the window of old stored it: stored settings depend on the place.
const std::string OUTPUT_KEY = std::string(SETTINGS_KEY) + "\\" + SETTINGS_KEY;

// A heading as a line of a column map names it: on one line, and never read as a comment;
// empty where no line can name it.
std::string MapHeading(const std::string &heading) {
    std::string text = heading;
    for (char &c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    text = std::string(TrimBlanks(text));
    if (!text.empty() && text.front() == '#')
        text = FoldHeading(text);
    return text.empty() || text.front() == '#' ? std::string() : text;
}

std::string Lowered(std::string text) {
    for (char &c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

const char *FolderSetting(BrowseTarget target) {
    return target == BrowseTarget::CSV ? "CSV Directory" : "Output Directory";
}

// The run's progress as the window shows it: kept here, and the window woken for it a few times
// a second at most, and at once at the end. The bar goes by the share of the export read (and
// for a destination, the messages put in it: PercentDone), which the per-message steps of the
// core's indicator do not show.
class t_SessionProgress : public t_ProgressIndicator {
public:
    explicit t_SessionProgress(std::function<void(const t_RunPosition &)> report_)
        : report(std::move(report_)) {}

    void SetPosition(int) override {}
    void AdvanceOneStep() override {}
    void Finish() override {
        position.percent = 100;
        report(position);
    }
    // After every record, on the run's thread.
    void Record(const t_RunProgress &progress) {
        position.percent = PercentDone(progress);
        position.messagesWritten = progress.messagesWritten;
        const auto now = std::chrono::steady_clock::now();
        if (now - shown >= std::chrono::milliseconds(50)) {
            shown = now;
            report(position);
        }
    }

private:
    std::function<void(const t_RunPosition &)> report;
    std::chrono::steady_clock::time_point shown{};
    t_RunPosition position{0, 0};
};

} // namespace

const t_OutputChoice &OutputChoiceOf(DestinationKind kind) {
    for (const t_OutputChoice &choice : OUTPUT_CHOICES)
        if (choice.kind == kind)
            return choice;
    return OUTPUT_CHOICES[0];
}

std::string FolderOf(const std::string &path, bool windowsNames) {
    const size_t at = windowsNames ? path.find_last_of("\\/:") : path.rfind('/');
    if (at == std::string::npos)
        return {};
    // A root keeps its separator: "/" here, "C:\", "\" or a bare drive "C:" there.
    const bool root = at == 0 || (windowsNames && path.size() > 1 && path[1] == ':' && at <= 2);
    return path.substr(0, root ? at + 1 : at);
}

std::string ErrorBoxText(const std::string &message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

t_WindowSession::t_WindowSession(t_WindowView &view_, t_WindowSettings &settings_,
                                 std::function<void()> wake_)
    : view(view_), settings(settings_), wake(std::move(wake_)) {}

t_WindowSession::~t_WindowSession() {
    if (worker.joinable()) {
        RequestStop(STOP_BY_WINDOW);
        worker.join();
    }
}

std::optional<std::string> t_WindowSession::ReadSetting(const std::string &key,
                                                        const std::string &name) {
    std::optional<std::string> value;
    std::string error;
    if (!settings.Read(key, name, value, error)) {
        view.ShowError(error);
        return std::nullopt;
    }
    return value;
}

t_WindowNames t_WindowSession::LoadNames() {
    // The first setting that cannot be read ends the reading: the window opens with no names.
    t_WindowNames names;
    std::optional<std::string> value;
    std::string error;
    if (!settings.Read(SETTINGS_KEY, "CSV File", value, error)) {
        view.ShowError(error);
        return names;
    }
    names.csv = value.value_or("");
    if (!settings.Read(OUTPUT_KEY, "UnixMail Output File", value, error)) {
        view.ShowError(error);
        return {};
    }
    names.output = value.value_or("");
    // Users write this one by hand: a value that is none of the choices is said, and the window
    // starts with a mailbox file.
    if (!settings.Read(SETTINGS_KEY, "Output Format", value, error)) {
        view.ShowError(error);
        return names;
    }
    const std::string format = Lowered(std::string(TrimBlanks(value.value_or(""))));
    bool known = format.empty();
    for (const t_OutputChoice &choice : OUTPUT_CHOICES)
        if (format == choice.settingName) {
            names.format = choice.kind;
            known = true;
        }
    if (!known)
        view.ShowError("The setting \"Output Format\" is '" + format +
                       "', not mbox, maildir, eml or imap: \"Unixmail Out:\" is a mailbox file");
    return names;
}

void t_WindowSession::SaveNames(const t_WindowNames &names) {
    std::string error;
    if (!settings.Write(SETTINGS_KEY, "CSV File", names.csv, error) ||
        !settings.Write(OUTPUT_KEY, "UnixMail Output File", names.output, error) ||
        !settings.Write(SETTINGS_KEY, "Output Format", OutputChoiceOf(names.format).settingName,
                        error))
        view.ShowError(error);
}

std::optional<t_RunRequest> t_WindowSession::MakeRequest(const t_WindowNames &names) {
    t_RunRequest request(names.csv, names.output);
    const auto trimmed = [](const std::string &text) { return std::string(TrimBlanks(text)); };
    request.inputCharset = trimmed(ReadSetting(SETTINGS_KEY, "Input Charset").value_or(""));
    request.columnMapPath = trimmed(ReadSetting(SETTINGS_KEY, "Column Map").value_or(""));
    // Empty: found from the headings. Not trimmed, since it may be a tab.
    const std::string separator = ReadSetting(SETTINGS_KEY, "Separator").value_or("");
    if (!separator.empty()) {
        const std::optional<char> named = SeparatorFromName(separator);
        if (!named) {
            view.AddStatusLine("Error: the setting \"Separator\" is '" + separator +
                               "', not one character such as ; or tab - nothing was converted");
            return std::nullopt;
        }
        request.separator = *named;
    }
    // Reading the mailbox back is on unless the setting "Verify" says no.
    const std::string verify = Lowered(trimmed(ReadSetting(SETTINGS_KEY, "Verify").value_or("")));
    if (verify == "0" || verify == "no" || verify == "false" || verify == "off") {
        request.verify = false;
    } else if (!verify.empty() && verify != "1" && verify != "yes" && verify != "true" &&
               verify != "on") {
        view.AddStatusLine("Error: the setting \"Verify\" is '" + verify +
                           "', not yes or no - nothing was converted");
        return std::nullopt;
    }
    // An IMAP folder is named by its address, which says it is one whatever the choice says.
    request.format = names.format == DestinationKind::Imap ? DestinationKind::MailboxFile
                                                           : names.format;
    if (names.format == DestinationKind::Imap && !IsImapAddress(names.output)) {
        view.AddStatusLine("Error: an IMAP folder is named by its address in \"Unixmail Out:\", "
                           "imaps://USER@HOST/FOLDER or imap://USER@HOST/FOLDER - nothing was "
                           "converted");
        return std::nullopt;
    }
    request.caCertFile = trimmed(ReadSetting(SETTINGS_KEY, "CA Certificate").value_or(""));
    request.reportPath = trimmed(ReadSetting(SETTINGS_KEY, "Report File").value_or(""));
    request.charsetSetting = "the setting \"Input Charset\"";
    request.columnsSetting = "the setting \"Column Map\"";
    request.showColumnsSetting = "quillmor-cli --show-columns";
    request.reportSummary = true;
    return request;
}

void t_WindowSession::PressButton(const t_WindowNames &names) {
    if (worker.joinable())
        Stop();
    else
        Start(names);
}

bool t_WindowSession::FindPassword(t_RunRequest &request) {
    if (!IsImapAddress(request.outputPath))
        return true;
    std::string error;
    const std::optional<t_ImapAddress> address = ReadImapAddress(request.outputPath, error);
    if (!address) {
        view.AddStatusLine("Error: " + error + " - nothing was converted");
        return false;
    }
    if (const char *value = std::getenv(IMAP_PASSWORD_VARIABLE); value != nullptr && *value) {
        request.imapPassword = value;
        return true;
    }
    // Asked before anything is read, as the command line does, so that a wrong one costs nothing.
    const std::string whose = address->user.empty() ? address->host : address->user + " at " +
                                                                          address->host;
    std::optional<std::string> password = view.AskPassword("IMAP password for " + whose + ":");
    if (!password || password->empty()) {
        view.AddStatusLine("No IMAP password was given - nothing was converted");
        return false;
    }
    request.imapPassword = std::move(*password);
    return true;
}

void t_WindowSession::Start(const t_WindowNames &names) {
    std::optional<t_RunRequest> request = MakeRequest(names);
    if (!request || !FindPassword(*request))
        return;
    RequestStop(0); // a stop of an earlier run is forgotten
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.clear();
        progress.reset();
        ended.reset();
    }
    caption = ButtonCaption::Stop;
    view.SetCaption(caption);
    view.SetRunning(true);
    worker = std::thread([this, request = std::move(*request)] {
        t_SessionProgress bar([this](const t_RunPosition &position) { ReportProgress(position); });
        const t_RunSummary summary = RunConversion(
            request, [this](StatusKind, const std::string &line) { Report(line); }, &bar,
            [&bar](const t_RunProgress &done) { bar.Record(done); });
        Queue([&] { ended = summary; });
    });
}

void t_WindowSession::Queue(const std::function<void()> &change) {
    bool call = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        change();
        // One wake until the window has delivered: a run may report faster than it delivers.
        call = !std::exchange(wakePending, true);
    }
    changed.notify_all();
    if (call)
        wake();
}

void t_WindowSession::Report(const std::string &line) {
    Queue([&] { lines.push_back(line); });
}

void t_WindowSession::ReportProgress(const t_RunPosition &position) {
    Queue([&] { progress = position; });
}

void t_WindowSession::Stop() {
    if (worker.joinable())
        RequestStop(STOP_BY_WINDOW);
}

bool t_WindowSession::RequestClose(const t_WindowNames &names) {
    if (!worker.joinable()) {
        SaveNames(names);
        return true;
    }
    closeAfterRun = true;
    Stop();
    return false;
}

void t_WindowSession::PointerOverButton() {
    if (caption == ButtonCaption::Done) {
        caption = ButtonCaption::Analyze;
        view.SetCaption(caption);
    }
}

void t_WindowSession::AnalyzeKey(const t_WindowNames &names) {
    if (!worker.joinable())
        Start(names);
}

void t_WindowSession::Deliver() {
    std::vector<std::string> taken;
    std::optional<t_RunPosition> position;
    std::optional<t_RunSummary> summary;
    {
        std::lock_guard<std::mutex> hold(lock);
        taken.swap(lines);
        std::swap(position, progress);
        summary = std::exchange(ended, std::nullopt);
        wakePending = false;
    }
    for (const std::string &line : taken)
        view.AddStatusLine(line);
    if (position)
        view.SetProgress(*position);
    if (!summary)
        return;
    if (worker.joinable())
        worker.join();
    // Only a run that wrote its mailbox is done: a failed or stopped one did nothing, and the
    // button asks again.
    caption = summary->finished && !summary->interrupted && !summary->failed
                  ? ButtonCaption::Done
                  : ButtonCaption::Analyze;
    view.SetCaption(caption);
    view.SetRunning(false);
    if (closeAfterRun) {
        closeAfterRun = false;
        view.CloseWindow(); // which asks again, and saves the names it has then
    }
}

void t_WindowSession::WaitForRun() {
    if (!worker.joinable())
        return;
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return ended.has_value(); });
    }
    Deliver();
}

t_BrowseDialog t_WindowSession::BrowseDialog(BrowseTarget target, const std::string &current,
                                             DestinationKind format) {
    t_BrowseDialog dialog;
    if (target == BrowseTarget::CSV) {
        dialog = {"CSV files (*.csv)", "*.CSV", "Select CSV file to process", false, ""};
    } else if (format == DestinationKind::Maildir) {
        dialog = {"", "", "Select the Maildir folder for output", true, ""};
    } else if (format == DestinationKind::EmlFolder) {
        dialog = {"", "", "Select the folder for the .eml files", true, ""};
    } else {
        dialog = {"All files (*.*)", "*.*", "Select file for output", false, ""};
    }
    // The name in the box says best where the user is working; the folder of the last choice
    // stands in where it names none that exists.
    const std::string folder = FolderOf(current, WindowsFileNames());
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_directory(PathFromUTF8(folder), error))
        dialog.initialDir = folder;
    else
        dialog.initialDir = ReadSetting(SETTINGS_KEY, FolderSetting(target)).value_or("");
    return dialog;
}

void t_WindowSession::BrowseChosen(BrowseTarget target, const std::string &file) {
    std::string error;
    if (!settings.Write(SETTINGS_KEY, FolderSetting(target), FolderOf(file, WindowsFileNames()),
                        error))
        view.ShowError(error);
}

std::optional<t_WindowNames> t_WindowSession::Dropped(const t_WindowNames &names,
                                                      const std::string &file,
                                                      DropTarget target) const {
    if (worker.joinable())
        return std::nullopt;
    t_WindowNames dropped = names;
    if (target == DropTarget::Output) {
        dropped.output = file;
        return dropped;
    }
    dropped.csv = file;
    if (dropped.output.empty() && dropped.format != DestinationKind::Imap) {
        const size_t folder = file.find_last_of("\\/");
        const size_t dot = file.rfind('.');
        const bool extension =
            dot != std::string::npos && (folder == std::string::npos || dot > folder + 1);
        dropped.output = extension ? file.substr(0, dot) : file;
        // A folder takes the export's name where it has an extension to leave off, else one
        // that cannot be the export's own.
        if (dropped.format == DestinationKind::MailboxFile)
            dropped.output += ".mbox";
        else if (!extension)
            dropped.output += dropped.format == DestinationKind::Maildir ? "-maildir" : "-eml";
    }
    return dropped;
}

} // namespace quillmor

namespace quillmor {

std::optional<t_ColumnsDialog> t_WindowSession::ColumnsDialog(const t_WindowNames &names) {
    if (worker.joinable())
        return std::nullopt;
    if (names.csv.empty()) {
        view.ShowError("Choose the export in \"CSV In:\" first");
        return std::nullopt;
    }
    // A pipe is read once: the dialog would take the records its run is to convert, and wait on
    // the window's thread for a writer.
    std::error_code status;
    const auto type = std::filesystem::status(PathFromUTF8(names.csv), status).type();
    if (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket ||
        type == std::filesystem::file_type::character) {
        view.ShowError(names.csv +
                       " can be read only once (a pipe): the Columns dialog needs a file");
        return std::nullopt;
    }
    const std::optional<t_RunRequest> request = MakeRequest(names);
    if (!request)
        return std::nullopt;
    std::string error;
    const std::optional<t_ColumnListing> listing = ListColumns(*request, error);
    if (!listing) {
        view.ShowError(error);
        return std::nullopt;
    }
    // The map's roles, where it names the column: shown as chosen even where no message is found
    // and the run gives no column a role.
    std::optional<t_UserMap> map;
    if (!request->columnMapPath.empty())
        map = ReadUserMap(request->columnMapPath, error);
    t_ColumnsDialog dialog;
    for (size_t column = 0; column < listing->columns.size(); ++column) {
        const t_ListedColumn &listed = listing->columns[column];
        t_ColumnChoice choice;
        choice.heading = listed.heading.value_or("column " + std::to_string(column + 1));
        choice.sample = listed.sample;
        choice.role = listed.role ? RoleName(*listed.role) : std::string();
        choice.reason = listed.reason;
        if (!listed.role && !listed.values.empty())
            choice.reason +=
                (choice.reason.empty() ? "its values: " : "; its values: ") + listed.values;
        choice.weak = listed.weak;
        if (listed.byUserMap)
            choice.mapped = listed.role;
        else if (map && listed.heading)
            for (const auto &[heading, role] : *map)
                if (heading == FoldHeading(*listed.heading))
                    choice.mapped = role;
        choice.choosable = listed.heading.has_value() && !MapHeading(*listed.heading).empty();
        dialog.columns.push_back(std::move(choice));
    }
    for (const t_Role &role : ROLES)
        dialog.roles.emplace_back(role.kind, std::string(role.name));
    return dialog;
}

bool t_WindowSession::KeepColumnChoices(const t_ColumnsDialog &shown,
                                        const std::vector<std::optional<HeadingKind>> &chosen,
                                        const std::string &mapFile) {
    // The map as it was, its headings folded as ReadUserMap gives them.
    std::vector<std::pair<std::string, HeadingKind>> entries;
    const std::string oldMap(TrimBlanks(ReadSetting(SETTINGS_KEY, "Column Map").value_or("")));
    std::string error;
    if (!oldMap.empty()) {
        const std::optional<t_UserMap> read = ReadUserMap(oldMap, error);
        if (!read) {
            view.ShowError(error);
            return false;
        }
        entries.assign(read->begin(), read->end());
    }
    bool anyChange = false;
    for (size_t column = 0; column < shown.columns.size() && column < chosen.size(); ++column) {
        const t_ColumnChoice &choice = shown.columns[column];
        if (!choice.choosable || chosen[column] == choice.mapped)
            continue;
        anyChange = true;
        const std::string heading = MapHeading(choice.heading);
        const std::string folded = FoldHeading(heading);
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [&](const auto &line) { return FoldHeading(line.first) == folded; }),
            entries.end());
        if (chosen[column])
            entries.emplace_back(heading, *chosen[column]);
    }
    if (!anyChange)
        return true;
    std::string text = "# The window's column map (HEADING = ROLE), as quillmor-cli --columns "
                       "reads it\n";
    for (const auto &[heading, role] : entries)
        text += heading + " = " + RoleName(role) + "\n";
    const std::string folder = FolderOf(mapFile, WindowsFileNames());
    std::error_code made;
    if (!folder.empty())
        std::filesystem::create_directories(PathFromUTF8(folder), made);
    std::ofstream file(PathFromUTF8(mapFile), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
        view.ShowError("Failed to write the column map " + mapFile);
        return false;
    }
    if (!settings.Write(SETTINGS_KEY, "Column Map", mapFile, error)) {
        view.ShowError(error);
        return false;
    }
    return true;
}

} // namespace quillmor
