#include "app/MainWindow.h"

#include "app/ErrorBox.h"
#include "app/SettingsStore.h"
#include "debug/DebugOutput.h"
#include "run/ConversionRun.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <optional>

using namespace quillmor;

MainWindow *mainWindow = nullptr;

namespace {

const QString ANALYZE_CAPTION = QStringLiteral("Open && &Analyze");
const QString DONE_CAPTION = QStringLiteral("Done!");

// The window's bar as the run's progress indicator. A run holds the user-interface thread, so
// the bar and the status area are painted from here, a few times a second, with user input
// held back until the run is over.
class TBarProgress : public t_ProgressIndicator {
public:
    explicit TBarProgress(QProgressBar *bar) : progressBar(bar) { shown.start(); }

    // A record puts the bar at 0 and then steps it; it is painted after a step, so that a
    // snapshot shows how far a record got rather than its start.
    void SetPosition(int value) override { position = value; }
    void StepIt() override {
        position = std::min(position + 10, progressBar->maximum());
        Refresh(false);
    }
    void Finish() override {
        position = progressBar->maximum();
        Refresh(true);
    }

private:
    void Refresh(bool now) {
        if (!now && shown.elapsed() < 50)
            return;
        shown.restart();
        progressBar->setValue(position);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    QProgressBar *progressBar;
    QElapsedTimer shown;
    int position = 0;
};

} // namespace

void ShowStatus(const QString &text) {
    if (mainWindow)
        mainWindow->AddStatusLine(text);
}

MainWindow::MainWindow(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::MainWindow>()) {
    Q_INIT_RESOURCE(quillmor);
    ui->setupUi(this);
    // The captions are placed for a narrow 11-pixel sans serif; the first of these families that
    // the system has keeps them inside their places.
    QFont captions = font();
    captions.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                          QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
    captions.setPixelSize(11);
    setFont(captions);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    // The layout has one size, on every system.
    setFixedSize(size());
    setAcceptDrops(true);
    connect(ui->OpenAnalyze, &QPushButton::clicked, this, [this] { OpenAnalyzeClick(); });
    connect(ui->BrowseCSV, &QPushButton::clicked, this, [this] { BrowseCSVClick(); });
    connect(ui->BrowseOut, &QPushButton::clicked, this, [this] { BrowseOutClick(); });
    ui->OpenAnalyze->installEventFilter(this);
    ui->OpenAnalyze->setFocus();
    GuardHandler(this, [this] { FormCreate(); });
}

MainWindow::~MainWindow() {
    if (mainWindow == this)
        mainWindow = nullptr;
}

void MainWindow::AddStatusLine(const QString &text) {
    ui->statusArea->appendPlainText(text);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::FormCreate() {
    TSettingsStore registry;
    if (registry.KeyExists(SETTINGS_KEY)) {
        registry.OpenKey(SETTINGS_KEY, false);
        ui->CSVFilename->setText(registry.ReadString(QStringLiteral("CSV File")));
        if (registry.KeyExists(SETTINGS_KEY)) { // the nested key of the same name
            registry.OpenKey(SETTINGS_KEY, false);
            ui->UnixOut->setText(registry.ReadString(QStringLiteral("UnixMail Output File")));
        }
    }
}

void MainWindow::FormClose() {
    // Settings that cannot be written are reported, and the window closes all the same.
    GuardHandler(this, [this] {
        TSettingsStore registry;
        registry.OpenKey(SETTINGS_KEY, true);
        registry.WriteString(QStringLiteral("CSV File"), ui->CSVFilename->text());
        registry.OpenKey(SETTINGS_KEY, true);
        registry.WriteString(QStringLiteral("UnixMail Output File"), ui->UnixOut->text());
    });
    CloseDebugWindow();
}

namespace {

// The one local file a drag holds, if it holds exactly one.
std::optional<QString> DroppedFile(const QMimeData *data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().first().isLocalFile())
        return std::nullopt;
    return QDir::toNativeSeparators(data->urls().first().toLocalFile());
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent *event) {
    if (!running && DroppedFile(event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event) {
    const std::optional<QString> file = DroppedFile(event->mimeData());
    if (running || !file)
        return;
    ui->CSVFilename->setText(*file);
    // An empty output is given the export's name with .mbox in place of its extension.
    if (ui->UnixOut->text().isEmpty()) {
        const QFileInfo info(*file);
        ui->UnixOut->setText(
            QDir::toNativeSeparators(info.dir().filePath(info.completeBaseName() + ".mbox")));
    }
    event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Closed during a run: the run stops at the next message and leaves the mailbox as it was,
    // and then the window closes.
    if (running) {
        closeAfterRun = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ui->OpenAnalyze && event->type() == QEvent::MouseMove)
        OpenAnalyzeMouseMove();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::OpenAnalyzeMouseMove() {
    if (ui->OpenAnalyze->text() == DONE_CAPTION)
        ui->OpenAnalyze->setText(ANALYZE_CAPTION);
}

void MainWindow::OpenAnalyzeClick() {
    if (running)
        return;
    running = true;
    GuardHandler(this, [this] {
        t_RunRequest request;
        // The core takes names as UTF-8 on every system (QFile::encodeName would give Windows'
        // ANSI code page there, which cannot spell every name).
        request.csvPath = ui->CSVFilename->text().toStdString();
        request.outputPath = ui->UnixOut->text().toStdString();
        TSettingsStore registry;
        if (registry.KeyExists(SETTINGS_KEY)) {
            registry.OpenKey(SETTINGS_KEY, false);
            request.inputCharset =
                registry.ReadString(QStringLiteral("Input Charset")).trimmed().toStdString();
            request.columnMapPath =
                registry.ReadString(QStringLiteral("Column Map")).trimmed().toStdString();
            // Empty: found from the headings. Not trimmed, since it may be a tab.
            const QString separator = registry.ReadString(QStringLiteral("Separator"));
            if (!separator.isEmpty()) {
                const std::optional<char> named = SeparatorFromName(separator.toStdString());
                if (!named) {
                    ShowStatus(QStringLiteral("Error: the setting \"Separator\" is '%1', not one "
                                              "character such as ; or tab - nothing was converted")
                                   .arg(separator));
                    return;
                }
                request.separator = *named;
            }
        }
        request.charsetSetting = "the setting \"Input Charset\"";
        request.stopRequested = [this] { return closeAfterRun ? 1 : 0; };
        request.reportSummary = true;
        TBarProgress progress(ui->progressBar);
        const t_RunSummary summary = RunConversion(
            request,
            [](StatusKind, const std::string &line) {
                ShowStatus(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
            },
            &progress);
        if (summary.finished)
            ui->OpenAnalyze->setText(DONE_CAPTION);
    });
    running = false;
    if (closeAfterRun) {
        closeAfterRun = false;
        close();
    }
}

void MainWindow::Browse(const QString &filter, const QString &title, const QString &directoryValue,
                        QLineEdit *target) {
    OpenDlg.Filter = filter;
    OpenDlg.FilterIndex = 1;
    TSettingsStore registry;
    if (registry.KeyExists(SETTINGS_KEY)) {
        registry.OpenKey(SETTINGS_KEY, false);
        OpenDlg.InitialDir = registry.ReadString(directoryValue);
    }
    OpenDlg.Title = title;
    // A cancelled dialog leaves both the name and the stored folder as they were.
    if (OpenDlg.Execute(this)) {
        target->setText(OpenDlg.FileName);
        registry.OpenKey('\\' + SETTINGS_KEY, true);
        registry.WriteString(directoryValue, ExtractFileDir(OpenDlg.FileName));
    }
}

void MainWindow::BrowseCSVClick() {
    GuardHandler(this, [this] {
        Browse(QStringLiteral("CSV files (*.csv)|*.CSV"),
               QStringLiteral("Select CSV file to process"), QStringLiteral("CSV Directory"),
               ui->CSVFilename);
    });
}

void MainWindow::BrowseOutClick() {
    GuardHandler(this, [this] {
        Browse(QStringLiteral("All files (*.*)|*.*"), QStringLiteral("Select file for output"),
               QStringLiteral("Output Directory"), ui->UnixOut);
    });
}
