#include "app/MainWindow.h"

#include "app/ColumnsDialog.h"
#include "app/ErrorBox.h"
#include "app/PasswordBox.h"
#include "app/SettingsStore.h"
#include "debug/DebugOutput.h"
#include "run/ConversionRun.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

#include <optional>

using namespace quillmor;

namespace {

const QString ANALYZE_CAPTION = QStringLiteral("Open && &Analyze");
const QString STOP_CAPTION = QStringLiteral("&Stop");
const QString DONE_CAPTION = QStringLiteral("Done!");

QString FromUTF8(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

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
    connect(ui->OpenAnalyze, &QPushButton::clicked, this, [this] { ButtonClicked(); });
    connect(ui->BrowseCSV, &QPushButton::clicked, this, [this] { BrowseForCSV(); });
    connect(ui->BrowseOut, &QPushButton::clicked, this, [this] { BrowseForOutput(); });
    for (const t_OutputChoice &choice : OUTPUT_CHOICES)
        ui->outputKind->addItem(QString::fromUtf8(choice.label), static_cast<int>(choice.kind));
    connect(ui->outputKind, &QComboBox::currentIndexChanged, this, [this] { OutputKindChosen(); });
    connect(ui->Columns, &QPushButton::clicked, this,
            [this] { GuardHandler(this, [this] { ChooseColumns(); }); });
    ui->OpenAnalyze->installEventFilter(this);
    for (QObject *target :
         {static_cast<QObject *>(ui->CSVFilename), static_cast<QObject *>(ui->UnixOut),
          static_cast<QObject *>(ui->statusArea),
          static_cast<QObject *>(ui->statusArea->viewport())})
        target->installEventFilter(this);
    // The log is the run's: it can be read, selected and copied, not edited.
    ui->statusArea->setReadOnly(true);
    ui->statusArea->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    // The count of messages written, over the bar while it is busy (an export of unknown size).
    messageCount = new QLabel(ui->progressBar);
    messageCount->setObjectName(QStringLiteral("messageCount"));
    messageCount->setGeometry(ui->progressBar->rect());
    messageCount->setAlignment(Qt::AlignCenter);
    messageCount->setAttribute(Qt::WA_TransparentForMouseEvents);
    messageCount->hide();
    ui->OpenAnalyze->setFocus();
    // "Done!" keeps no letter for Alt+A, which would otherwise type an "a" into the name that
    // has the focus: while the button reads it, the key starts the next run from here.
    doneShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_A), this);
    doneShortcut->setEnabled(false);
    connect(doneShortcut, &QShortcut::activated, this, [this] { session->AnalyzeKey(Names()); });
    // Esc stops a run, as the button does during one.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { session->Stop(); });
    settings = std::make_unique<TWindowSettings>();
    // The run's thread asks for its reports to be delivered on this one.
    session =
        std::make_unique<t_WindowSession>(static_cast<t_WindowView &>(*this), *settings, [this] {
            QMetaObject::invokeMethod(
                this, [this] { session->Deliver(); }, Qt::QueuedConnection);
        });
    GuardHandler(this, [this] { ShowStoredNames(); });
}

MainWindow::~MainWindow() {
    // The run stops and rolls back before the window it reports to goes.
    session.reset();
}

void MainWindow::AddStatusLine(const QString &text) {
    ui->statusArea->appendPlainText(text);
}

void MainWindow::AddStatusLine(const std::string &line) {
    AddStatusLine(FromUTF8(line));
}

void MainWindow::SetProgress(const t_RunPosition &position) {
    // Where the export's size is unknown (a pipe) the bar is busy, and the count says how far
    // the run has come.
    if (position.percent) {
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(*position.percent);
        messageCount->hide();
        return;
    }
    ui->progressBar->setRange(0, 0);
    messageCount->setText(
        QStringLiteral("%1 written")
            .arg(position.messagesWritten == 1
                     ? QStringLiteral("1 message")
                     : QStringLiteral("%1 messages").arg(position.messagesWritten)));
    messageCount->show();
}

void MainWindow::SetCaption(ButtonCaption caption) {
    // Only one of the two bindings of Alt+A is on at a time, or Qt would call the key ambiguous.
    doneShortcut->setEnabled(caption == ButtonCaption::Done);
    ui->OpenAnalyze->setText(caption == ButtonCaption::Stop   ? STOP_CAPTION
                             : caption == ButtonCaption::Done ? DONE_CAPTION
                                                              : ANALYZE_CAPTION);
}

void MainWindow::SetRunning(bool running) {
    if (running) {
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(0);
        messageCount->hide();
    } else if (ui->progressBar->maximum() == 0) {
        // A run of unknown size that ended without finishing: the bar stops, the count stays.
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(0);
    }
    for (QWidget *input :
         {static_cast<QWidget *>(ui->CSVFilename), static_cast<QWidget *>(ui->UnixOut),
          static_cast<QWidget *>(ui->outputKind), static_cast<QWidget *>(ui->BrowseCSV),
          static_cast<QWidget *>(ui->Columns)})
        input->setEnabled(!running);
    ui->BrowseOut->setEnabled(!running && OutputChoiceOf(Names().format).browsable);
}

void MainWindow::OutputKindChosen() {
    const t_OutputChoice &choice = OutputChoiceOf(Names().format);
    ui->BrowseOut->setEnabled(choice.browsable && !session->Running());
    ui->UnixOut->setPlaceholderText(QString::fromUtf8(choice.cue));
}

void MainWindow::ShowError(const std::string &message) {
    ShowException(this, FromUTF8(message));
}

std::optional<std::string> MainWindow::AskPassword(const std::string &question) {
    const std::optional<QString> typed = ::AskPassword(this, FromUTF8(question));
    if (!typed)
        return std::nullopt;
    return typed->toStdString();
}

void MainWindow::CloseWindow() {
    close();
}

bool MainWindow::Running() const {
    return session->Running();
}

t_WindowNames MainWindow::Names() const {
    // The core takes names as UTF-8 on every system (QFile::encodeName would give Windows' ANSI
    // code page there, which cannot spell every name).
    return {ui->CSVFilename->text().toStdString(), ui->UnixOut->text().toStdString(),
            static_cast<DestinationKind>(ui->outputKind->currentData().toInt())};
}

void MainWindow::ShowNames(const t_WindowNames &names) {
    ui->CSVFilename->setText(FromUTF8(names.csv));
    ui->UnixOut->setText(FromUTF8(names.output));
    ui->outputKind->setCurrentIndex(ui->outputKind->findData(static_cast<int>(names.format)));
}

void MainWindow::ShowStoredNames() {
    ShowNames(session->LoadNames());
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
    if (!session->Running() && DroppedFile(event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event) {
    DropOn(DropTarget::Window, event);
}

void MainWindow::DropOn(DropTarget target, QDropEvent *event) {
    const std::optional<QString> file = DroppedFile(event->mimeData());
    if (!file)
        return;
    if (const std::optional<t_WindowNames> names =
            session->Dropped(Names(), file->toStdString(), target)) {
        ShowNames(*names);
        event->acceptProposedAction();
    }
}

// The names and the status area would take a dropped file as the text of its URL: a file
// dropped there is the window's, given to the name it was dropped on. Other drags into a name
// (a piece of text) stay the name's own; the status area takes none.
bool MainWindow::FilterDrop(QObject *watched, QEvent *event) {
    const bool onCSV = watched == ui->CSVFilename;
    const bool onOutput = watched == ui->UnixOut;
    const bool onStatus = watched == ui->statusArea || watched == ui->statusArea->viewport();
    if (!onCSV && !onOutput && !onStatus)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!DroppedFile(drag->mimeData()))
            return onStatus ? (drag->ignore(), true) : false;
        if (session->Running())
            drag->ignore();
        else
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!DroppedFile(drop->mimeData())) {
            if (!onStatus)
                return false;
            drop->ignore();
            return true;
        }
        DropOn(onCSV ? DropTarget::CSV : onOutput ? DropTarget::Output : DropTarget::Window, drop);
        return true;
    }
    default:
        return false;
    }
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Closed during a run: the run stops at the next message and leaves the mailbox as it was,
    // and then the session closes the window.
    if (!session->RequestClose(Names())) {
        event->ignore();
        return;
    }
    CloseDebugWindow();
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (FilterDrop(watched, event))
        return true;
    if (watched == ui->OpenAnalyze && event->type() == QEvent::MouseMove)
        PointerOverButton();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::PointerOverButton() {
    session->PointerOverButton();
}

void MainWindow::ButtonClicked() {
    session->PressButton(Names());
}

void MainWindow::Browse(BrowseTarget which, QLineEdit *target) {
    const t_BrowseDialog dialog =
        session->BrowseDialog(which, target->text().toStdString(), Names().format);
    fileChooser.Folder = dialog.folder;
    fileChooser.Filter = FromUTF8(dialog.filterName + "|" + dialog.filterPattern);
    fileChooser.FilterIndex = 1;
    fileChooser.InitialDir =
        dialog.initialDir.empty() ? QDir::homePath() : FromUTF8(dialog.initialDir);
    // The dialog starts at the name in the box, in the folder chosen above.
    fileChooser.FileName = QFileInfo(target->text()).fileName();
    fileChooser.Title = FromUTF8(dialog.title);
    // A cancelled dialog leaves both the name and the stored folder as they were.
    if (fileChooser.Choose(this)) {
        target->setText(fileChooser.FileName);
        session->BrowseChosen(which, fileChooser.FileName.toStdString());
    }
}

void MainWindow::BrowseForCSV() {
    GuardHandler(this, [this] { Browse(BrowseTarget::CSV, ui->CSVFilename); });
}

void MainWindow::BrowseForOutput() {
    GuardHandler(this, [this] { Browse(BrowseTarget::Output, ui->UnixOut); });
}

void MainWindow::ChooseColumns() {
    const std::optional<t_ColumnsDialog> shown = session->ColumnsDialog(Names());
    if (!shown)
        return;
    ColumnsDialog dialog(*shown, this);
    if (dialog.Run() != QDialog::Accepted)
        return;
    // A map that cannot be written is in the error box already, and the setting stays.
    (void)session->KeepColumnChoices(*shown, dialog.Choices(), ColumnMapFile().toStdString());
}
