#include "session/WindowSession.h"

#include "platform/Blanks.h"
#include "platform/System.h"

#include <algorithm>
#include <chrono>

namespace quillmor {

namespace {

// Nested under itself, as the window of old stored it: stored settings depend on the place.
const std::string OUTPUT_KEY = std::string(SETTINGS_KEY) + "\\" + SETTINGS_KEY;

const char *FolderSetting(BrowseTarget target) {
    return target == BrowseTarget::CSV ? "CSV Directory" : "Output Directory";
}

// The run's progress indicator: the position is kept for the window, which is woken for it a
// few times a second at most, and at once at the end.
class t_SessionProgress : public t_ProgressIndicator {
public:
    explicit t_SessionProgress(std::function<void(int)> report_) : report(std::move(report_)) {}

    void SetPosition(int value) override { position = value; }
    void StepIt() override {
        position = std::min(position + 10, 100);
        const auto now = std::chrono::steady_clock::now();
        if (now - shown >= std::chrono::milliseconds(50)) {
            shown = now;
            report(position);
        }
    }
    void Finish() override {
        position = 100;
        report(position);
    }

private:
    std::function<void(int)> report;
    std::chrono::steady_clock::time_point shown{};
    int position = 0;
};

} // namespace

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
    return names;
}

void t_WindowSession::SaveNames(const t_WindowNames &names) {
    std::string error;
    if (!settings.Write(SETTINGS_KEY, "CSV File", names.csv, error) ||
        !settings.Write(OUTPUT_KEY, "UnixMail Output File", names.output, error))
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
    std::string verify = trimmed(ReadSetting(SETTINGS_KEY, "Verify").value_or(""));
    for (char &c : verify)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (verify == "0" || verify == "no" || verify == "false" || verify == "off") {
        request.verify = false;
    } else if (!verify.empty() && verify != "1" && verify != "yes" && verify != "true" &&
               verify != "on") {
        view.AddStatusLine("Error: the setting \"Verify\" is '" + verify +
                           "', not yes or no - nothing was converted");
        return std::nullopt;
    }
    // What "Unixmail Out:" names: a mailbox file (empty or "mbox"), a Maildir ("maildir") or a
    // folder of .eml files ("eml"); the key is a settings name users write, so it stays.
    std::string format = trimmed(ReadSetting(SETTINGS_KEY, "Output Format").value_or(""));
    for (char &c : format)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!format.empty()) {
        const std::optional<DestinationKind> kind = DestinationKindFromName(format);
        if (!kind) {
            view.AddStatusLine("Error: the setting \"Output Format\" is '" + format +
                               "', not mbox, maildir or eml - nothing was converted");
            return std::nullopt;
        }
        request.format = *kind;
    }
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

void t_WindowSession::Start(const t_WindowNames &names) {
    std::optional<t_RunRequest> request = MakeRequest(names);
    if (!request)
        return;
    RequestStop(0); // a stop of an earlier run is forgotten
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.clear();
        progress = -1;
        ended.reset();
    }
    caption = ButtonCaption::Stop;
    view.SetCaption(caption);
    view.SetRunning(true);
    worker = std::thread([this, request = std::move(*request)] {
        t_SessionProgress bar([this](int position) { ReportProgress(position); });
        const t_RunSummary summary = RunConversion(
            request, [this](StatusKind, const std::string &line) { Report(line); }, &bar);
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

void t_WindowSession::ReportProgress(int position) {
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

void t_WindowSession::Deliver() {
    std::vector<std::string> taken;
    int position = -1;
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
    if (position >= 0)
        view.SetProgress(position);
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

t_BrowseDialog t_WindowSession::BrowseDialog(BrowseTarget target) {
    t_BrowseDialog dialog;
    if (target == BrowseTarget::CSV) {
        dialog = {"CSV files (*.csv)", "*.CSV", "Select CSV file to process", ""};
    } else {
        dialog = {"All files (*.*)", "*.*", "Select file for output", ""};
    }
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
                                                      const std::string &file) const {
    if (worker.joinable())
        return std::nullopt;
    t_WindowNames dropped = names;
    dropped.csv = file;
    if (dropped.output.empty()) {
        const size_t folder = file.find_last_of("\\/");
        const size_t dot = file.rfind('.');
        const bool extension =
            dot != std::string::npos && (folder == std::string::npos || dot > folder + 1);
        dropped.output = (extension ? file.substr(0, dot) : file) + ".mbox";
    }
    return dropped;
}

} // namespace quillmor
