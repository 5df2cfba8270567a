// The main window under the offscreen platform, with a settings folder of its own, dialogs
// answered by the test and error boxes collected instead of shown.

#include "app/MainWindow.h"
#include "app/ColumnsDialog.h"
#include "app/ErrorBox.h"
#include "app/OpenDialog.h"
#include "app/PasswordBox.h"
#include "debug/DebugOutput.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace quillmor;

// Drives a real main window through its named child widgets and judges it by its status lines, the
// stored settings and the output on disk. The file, password and columns dialogs go to runners
// installed once before the first test. They answer from member variables that a test sets before
// its click, and record there what they were shown for the test to read afterwards. Those members
// and the settings folder are reset before each test, while other files in the scratch folder stay
// until the end. A conversion works on its own thread, so a test has to wait for it before reading
// results.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    // Messages of the error box in the order they came. Tests compare the whole list, so an
    // unexpected extra message fails them too.
    QStringList errors;
    // A copy of the last file dialog asked for; empty means that none was opened since the test
    // began.
    std::optional<TOpenDialog> lastDialog;
    // What the file dialog returns. Empty stands for Cancel, and a value is given again for each
    // dialog until the test changes it.
    std::optional<QString> dialogAnswer;

    QString SettingsFolder() const { return scratch.filePath("settings"); }
    // QSettings puts a user's ini file at folder/organization/application.ini, so this path has to
    // agree with the folder set in init() and with the names the program gives itself.
    QString SettingsFile() const { return SettingsFolder() + "/Brevant/Quillmor.ini"; }

    std::unique_ptr<MainWindow> MakeWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        // QVERIFY leaves its function with a plain return, which does not compile in a function
        // that returns a value, hence the lambda around it. A failure is recorded, but the window
        // is still handed back.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(window.get())); }();
        return window;
    }

    // Looks through the whole tree below the window, matching both type and object name. A missing
    // control ends the test program through qFatal, so callers use the result without a null
    // check. The window itself is not among its own children and cannot be found this way.
    template <typename T> static T *Find(QWidget *window, const char *name) {
        T *child = window->findChild<T *>(name);
        if (!child)
            qFatal("no control named %s", name);
        return child;
    }

    // Blank lines are dropped, so the line counts in the tests are counts of lines with text.
    QStringList StatusLines(QWidget *window) {
        return Find<QPlainTextEdit>(window, "statusArea")
            ->toPlainText()
            .split('\n', Qt::SkipEmptyParts);
    }

    // Gives a fresh object over the ini file each time. QSettings can be neither copied nor moved,
    // so this return needs C++17's guaranteed elision. Used as a temporary, it is gone at the end
    // of the statement, and a value set through it is in place before the next window is made.
    QSettings Stored() { return QSettings(SettingsFile(), QSettings::IniFormat); }

    // The run goes on its own thread; this waits, handling the window's events, until it is over.
    static void WaitForRun(MainWindow *window) {
        // A timeout is recorded as a failure but returns only from this helper; the calling test
        // goes on to its next line.
        QTRY_VERIFY_WITH_TIMEOUT(!window->Running(), 60000);
    }

    // Fills in the two names, presses "Open & Analyze" and gives the status lines after the run.
    QStringList RunFromTheButton(MainWindow *window, const QString &csv, const QString &out) {
        // The log is not cleared between runs, so a second call on the same window also returns
        // the lines of the first. Tests that run twice look at the last line or count the lines.
        Find<QLineEdit>(window, "CSVFilename")->setText(csv);
        Find<QLineEdit>(window, "UnixOut")->setText(out);
        QTest::mouseClick(Find<QPushButton>(window, "OpenAnalyze"), Qt::LeftButton);
        WaitForRun(window);
        return StatusLines(window);
    }

    // A small file of the test's, its bytes as given.
    static void WriteBytes(const QString &path, const QByteArray &bytes) {
        // Opening for writing truncates, so a file left by an earlier test or round is replaced.
        // The bytes are on disk when the function returns, because the QFile is closed as it goes
        // out of scope.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // An export large enough that a run of it is still going when the test acts, and a mailbox
    // that the run must leave as it was.
    void WriteBigExport(const QString &csv, const QString &out) {
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Subject,Body\r\n");
        // Each body is 2024 bytes with its quotes and line ends (21 + 2000 + 3), so 100000 records
        // make a little over 200 MB. The quoted line break also spreads each record over two lines
        // of the file.
        const QByteArray body =
            "\"a line of the body\r\n" + QByteArray("more text ").repeated(200) + "\"\r\n";
        for (int i = 0; i < 100000; ++i)
            file.write("s" + QByteArray::number(i) + "," + body);
        WriteBytes(out, OLD_MAILBOX);
    }
    // Compared byte for byte after a run that was stopped, so a single added or lost newline
    // counts as a change.
    static constexpr const char *OLD_MAILBOX = "From old  Mon Jan  1 00:00:00 2001\n\nold\n\n";

    // The mailbox as it was before the run, and no file of the run left beside it.
    void CheckRolledBack(const QString &out) {
        // The mailbox has to lie directly in the scratch folder, since only that folder is
        // searched for leftovers. For kept.mbox the pattern is ".kept.mbox*", and names that begin
        // with a dot are listed only with QDir::Hidden.
        QFile kept(out);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray(OLD_MAILBOX));
        const QString hidden = "." + QFileInfo(out).fileName() + "*";
        QCOMPARE(QDir(scratch.path()).entryList(QStringList{hidden}, QDir::Hidden | QDir::Files),
                 QStringList());
    }

    // What the Columns dialog showed when the test answered it.
    struct ShownColumns {
        // Four lists in step, one entry per column of the export. They are filled before the test
        // types anything, so the choices are those the dialog opened with.
        QStringList headings, roles, reasons, choices;
    };
    // Stays empty when no dialog was shown, which is how a test tells a refused dialog from one
    // with an empty table.
    std::optional<ShownColumns> shownColumns;
    // How the test answers it: the roles to choose by typing their names into each column's
    // choice (empty: left as it is), and whether it presses OK.
    QStringList typedRoles;
    bool pressOK = true;
    // The password box: what it asked and how it hid the text, and what the test types (none:
    // Cancel).
    QStringList passwordQuestions;
    std::optional<QString> typedPassword;

    // Chooses the output's kind by its label, as a person picks it from the list.
    static void ChooseKind(MainWindow *window, const QString &label) {
        // findText gives -1 for a label that is not in the list; the check then fails and the
        // choice stays as it was.
        auto *kinds = Find<QComboBox>(window, "outputKind");
        const int index = kinds->findText(label);
        QVERIFY2(index >= 0, qPrintable(label));
        kinds->setCurrentIndex(index);
    }

private slots:
    // QtTest calls this once, before the first test. The handlers are not replaced later, so a
    // test changes their behaviour through the members they read.
    void initTestCase() {
        QVERIFY(scratch.isValid());
        QApplication::setApplicationDisplayName("Quillmor");
        SetErrorBoxHandler([this](const QString &message) { errors << message; });
        // The dialog is copied because the reference is promised only for the length of the call,
        // while the tests look at the title, filter and folder after it.
        TOpenDialog::SetRunner([this](const TOpenDialog &dialog, QWidget *) {
            lastDialog = dialog;
            return dialogAnswer;
        });
        // The box is shown rather than executed, so no nested event loop waits for a person. Keys
        // and clicks sent by QTest are handled before the call returns, and the result can be read
        // straight away.
        SetPasswordBoxRunner([this](QInputDialog &box) {
            box.show();
            auto *edit = box.findChild<QLineEdit *>();
            // Two entries are added per box, the question and then how the text was shown, so two
            // boxes in one test leave four entries.
            passwordQuestions << box.labelText()
                              << (edit && edit->echoMode() == QLineEdit::Password ? "hidden"
                                                                                  : "shown");
            // Without a password the box is rejected, which the caller sees as Cancel.
            if (!typedPassword) {
                box.reject();
                return box.result();
            }
            QTest::keyClicks(edit, *typedPassword);
            // Return presses the dialog's default button, so the box is accepted the way a person
            // would do it from the keyboard.
            QTest::keyClick(edit, Qt::Key_Return);
            return box.result();
        });
        ColumnsDialog::SetRunner([this](ColumnsDialog &dialog) {
            dialog.show();
            auto *table = dialog.findChild<QTableWidget *>("columns");
            ShownColumns shown;
            // Column 1 of the table is not recorded. Without a table named "columns" the loop does
            // not start and the lists stay empty, so the test's comparison fails instead of the
            // runner crashing.
            for (int row = 0; table && row < table->rowCount(); ++row) {
                shown.headings << table->item(row, 0)->text();
                shown.roles << table->item(row, 2)->text();
                shown.reasons << table->item(row, 3)->text();
                shown.choices << dialog.Choice(row)->currentText();
            }
            shownColumns = shown;
            // Entry n goes to column n, and columns past the end of the list keep their choice.
            // With "Subject" and "Body" typed for an export of three columns, the third is left
            // alone. The list must not be longer than the table, since each index with a name is
            // passed to Choice().
            for (int row = 0; row < typedRoles.size(); ++row)
                if (!typedRoles[row].isEmpty())
                    QTest::keyClicks(dialog.Choice(row), typedRoles[row]);
            auto *box = dialog.findChild<QDialogButtonBox *>();
            // The click closes the dialog before it returns, so the result read next is already
            // that of the button pressed.
            QTest::mouseClick(
                box->button(pressOK ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                Qt::LeftButton);
            return dialog.result();
        });
    }

    // QtTest calls this before each test function and before each row of a data-driven one. Here
    // every answer goes back to its default: Cancel for the file and password dialogs, OK without
    // typed roles for the columns.
    void init() {
        passwordQuestions.clear();
        typedPassword.reset();
        // Set again each time because one test points the path at a place that cannot be written.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolder());
        // With the folder gone, each test begins like a first start on a new machine and sees no
        // names, kinds or folders stored by the test before it.
        QDir(SettingsFolder()).removeRecursively();
        errors.clear();
        lastDialog.reset();
        dialogAnswer.reset();
        shownColumns.reset();
        typedRoles.clear();
        pressOK = true;
    }

    void firstStartWithoutSettings() {
        auto window = MakeWindow();
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), QString());
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), QString());
        QCOMPARE(window->windowTitle(), QString("Quillmor"));
        QCOMPARE(window->size(), QSize(527, 202));
        QCOMPARE(window->minimumSize(), window->maximumSize()); // a fixed border
        // The focus starts on the button, not on the first name box, even though that box is where
        // the tab order test begins.
        QCOMPARE(window->focusWidget(), Find<QPushButton>(window.get(), "OpenAnalyze"));
        QCOMPARE(Find<QPlainTextEdit>(window.get(), "statusArea")->toolTip(),
                 QString("Status area"));
        QCOMPARE(Find<QProgressBar>(window.get(), "progressBar")->value(), 0);
        QVERIFY(!QFile::exists(SettingsFile())); // nothing written before a close
        QVERIFY(errors.isEmpty());
    }

    void closeAndRestartKeepsTheNamesExactly() {
        // A hard case for an ini file: spaces at both ends could be trimmed, the comma could split
        // the value into a list, and the accented letter needs escaping or an encoding.
        const QString csv = " /no such/folder/Exp\u00f6rt, 2024.csv ";
        const QString out = "relative/out file.mbox";
        {
            // The block destroys the first window before the store is read, so the names found
            // later can only have come through the settings.
            auto window = MakeWindow();
            Find<QLineEdit>(window.get(), "CSVFilename")->setText(csv);
            Find<QLineEdit>(window.get(), "UnixOut")->setText(out);
            QVERIFY(window->close());
        }
        QCOMPARE(Stored().value("CSV File").toString(), csv);
        QCOMPARE(Stored().value("Software/Brevant/Quillmor/UnixMail Output File").toString(), out);
        auto window = MakeWindow();
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), csv);
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), out);

        // Empty names are written too, and come back empty.
        Find<QLineEdit>(window.get(), "CSVFilename")->clear();
        Find<QLineEdit>(window.get(), "UnixOut")->clear();
        QVERIFY(window->close());
        auto again = MakeWindow();
        QCOMPARE(Find<QLineEdit>(again.get(), "CSVFilename")->text(), QString());
        // A missing key also reads as an empty string, so only contains() shows that the empty
        // name was really written.
        QVERIFY(Stored().contains("CSV File"));
        QVERIFY(errors.isEmpty());
    }

    void csvFileWithoutNestedKey() {
        // Only one of the two names is stored. The other key is absent, as after a partly written
        // file, and has to give an empty box without disturbing the first.
        Stored().setValue("CSV File", "in.csv");
        auto window = MakeWindow();
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), QString("in.csv"));
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), QString());
    }

    void valueOfTheWrongTypeIsReportedAndTheWindowOpens() {
        // Stored as a list, the value comes back as a list and not as a string, which is the wrong
        // type for a file name.
        Stored().setValue("CSV File", QStringList{"a", "b"});
        Stored().setValue("Software/Brevant/Quillmor/UnixMail Output File", "out.mbox");
        auto window = MakeWindow();
        QCOMPARE(errors, QStringList{"Invalid data type for 'CSV File'"});
        QVERIFY(window->isVisible());
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), QString());
        // The second value is a good string, yet its box stays empty: the wrong type of the first
        // ends the reading of the names. The comparison above also shows that just one message is
        // given.
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), QString());
    }

    void settingsThatCannotBeWrittenStillLetTheWindowClose() {
        auto window = MakeWindow();
        // A plain file stands where the settings path needs a folder. That stops the write for
        // every user, including root, whom folder permissions would not stop.
        QFile blocker(scratch.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Moved only after the window is open, so reading at the start is not affected and the
        // failure falls on the save at closing.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, blocker.fileName() + "/x");
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        // Two names are due to be saved but one message is expected, so the first failure ends the
        // saving.
        QCOMPARE(errors, QStringList{"Failed to set data for 'CSV File'"});
    }

    void runFromTheButton() {
        auto window = MakeWindow();
        const QString out = scratch.filePath("out.mbox");
        Find<QLineEdit>(window.get(), "CSVFilename")
            ->setText(QString(TEST_DATA_DIR) + "/clean.csv");
        Find<QLineEdit>(window.get(), "UnixOut")->setText(out);
        auto *button = Find<QPushButton>(window.get(), "OpenAnalyze");
        QTest::mouseClick(button, Qt::LeftButton);
        WaitForRun(window.get());
        // The whole log is compared, order included. The read-back comes before both files are
        // reported closed, and the summary before "Done!".
        QCOMPARE(StatusLines(window.get()),
                 (QStringList{"CSV file open... Processing...", "Unix mail file open.",
                              "Read back: 3 messages, every subject, address, date and body as "
                              "in the export",
                              "Closing unix mail file", "Closing CSV file",
                              "3 messages written, 0 records skipped, 0 warnings; 1 without a "
                              "date, dated with the time of writing",
                              "Done!"}));
        QCOMPARE(Find<QProgressBar>(window.get(), "progressBar")->value(), 100);
        QCOMPARE(button->text(), QString("Done!"));
        QFile mailbox(out);
        QVERIFY(mailbox.open(QIODevice::ReadOnly));
        // The newline in front ties the match to the start of a line, so the word inside a body
        // line or another header is not counted.
        QCOMPARE(mailbox.readAll().count("\nSubject: "), 3);

        // Sent straight to the button, so the test does not depend on where the pointer is. The
        // first move over the button turns "Done!" back into its own caption; the second shows
        // that further moves leave it alone.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &move);
        // In a Qt caption "&&" shows one ampersand, and "&A" makes A the accelerator.
        QCOMPARE(button->text(), QString("Open && &Analyze"));
        QApplication::sendEvent(button, &move);
        QCOMPARE(button->text(), QString("Open && &Analyze"));

        // A second run adds its lines below the first.
        QTest::mouseClick(button, Qt::LeftButton);
        WaitForRun(window.get());
        // Seven lines per run, so two runs give 14; a cleared log would give 7.
        QCOMPARE(StatusLines(window.get()).size(), 14);
        QVERIFY(!debugWindowActive);
    }

    void closingDuringARunLeavesTheMailboxAsItWas() {
        const QString csv = scratch.filePath("big.csv");
        const QString out = scratch.filePath("kept.mbox");
        WriteBigExport(csv, out);
        auto window = MakeWindow();
        Find<QLineEdit>(window.get(), "CSVFilename")->setText(csv);
        Find<QLineEdit>(window.get(), "UnixOut")->setText(out);
        // Closed once the run has opened the mailbox.
        auto *memo = Find<QPlainTextEdit>(window.get(), "statusArea");
        // The mailbox line is the sign to act, since by then the run has the output open and there
        // is something to roll back. The close is queued with a zero timer, so it does not happen
        // inside the text change that announced it.
        connect(memo, &QPlainTextEdit::textChanged, window.get(), [&] {
            if (memo->toPlainText().contains("Unix mail file open."))
                QTimer::singleShot(0, window.get(), [&] { window->close(); });
        });
        QTest::mouseClick(Find<QPushButton>(window.get(), "OpenAnalyze"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 60000);
        // Once the window is hidden the run has to be over already: closing waits for the rollback
        // and does not leave the thread working behind a closed window.
        QVERIFY(!window->Running());
        // Closing only hides the window; the test still owns the object, so its log can be read
        // here.
        QVERIFY2(StatusLines(window.get())
                     .contains("interrupted: nothing was written; " + out + " is as it was"),
                 qPrintable(StatusLines(window.get()).join('|')));
        CheckRolledBack(out);
        // The names were remembered on the way out.
        QCOMPARE(Stored().value("CSV File").toString(), csv);
    }

    // The run goes on its own thread: the window handles its events meanwhile, the button reads
    // "Stop", and pressing it (or Esc) stops the run, which rolls back as Ctrl-C does.
    void stoppingARunFromTheButtonOrEsc() {
        const QString csv = scratch.filePath("big.csv");
        const QString out = scratch.filePath("kept.mbox");
        // The same steps are gone through twice, once with a click and once with Esc. The export
        // and the old mailbox are written anew each round, so neither round depends on what the
        // other left.
        for (const bool escape : {false, true}) {
            WriteBigExport(csv, out);
            auto window = MakeWindow();
            window->activateWindow();
            // Key events and shortcuts follow the active window, so the Esc round needs the
            // activation to have taken effect first.
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            auto *button = Find<QPushButton>(window.get(), "OpenAnalyze");
            Find<QLineEdit>(window.get(), "CSVFilename")->setText(csv);
            Find<QLineEdit>(window.get(), "UnixOut")->setText(out);
            // Stopped as soon as the run has opened the mailbox; the line arrives while the run
            // goes on, so the window is handling its events meanwhile.
            bool runningWhenShown = false;
            auto *memo = Find<QPlainTextEdit>(window.get(), "statusArea");
            connect(memo, &QPlainTextEdit::textChanged, window.get(), [&] {
                // After the first hit the flag turns later log lines away, so the stop is sent
                // once. A second click would find the button back at "Open & Analyze" and start
                // another run.
                if (runningWhenShown || !memo->toPlainText().contains("Unix mail file open."))
                    return;
                runningWhenShown = window->Running();
                QTimer::singleShot(0, window.get(), [&] {
                    if (escape)
                        QTest::keyClick(window.get(), Qt::Key_Escape);
                    else
                        QTest::mouseClick(button, Qt::LeftButton);
                });
            });
            QTest::mouseClick(button, Qt::LeftButton);
            // Checked before waiting, while the run has just begun: the click has returned, the
            // button already offers the stop and the names are locked.
            QVERIFY(window->Running());
            QCOMPARE(button->text(), QString("&Stop"));
            QVERIFY(!Find<QLineEdit>(window.get(), "CSVFilename")->isEnabled());
            WaitForRun(window.get());
            QVERIFY(runningWhenShown);
            const QStringList lines = StatusLines(window.get());
            QVERIFY2(lines.contains("interrupted: nothing was written; " + out + " is as it was"),
                     qPrintable(lines.join('|')));
            // The line must also be the last one, so no summary or closing message may follow the
            // interruption.
            QCOMPARE(lines.last(), "interrupted: nothing was written; " + out + " is as it was");
            QVERIFY(!lines.contains("Done!"));
            QCOMPARE(button->text(), QString("Open && &Analyze"));
            // A stopped run leaves the bar where it was, so anything below 100 is right; an exact
            // value would depend on timing.
            QVERIFY(Find<QProgressBar>(window.get(), "progressBar")->value() < 100);
            QVERIFY(Find<QLineEdit>(window.get(), "CSVFilename")->isEnabled());
            QVERIFY(window->isVisible());
            CheckRolledBack(out);
        }
    }

    void codePageAndColumnMapComeFromTheSettings() {
        // An export with headings of its own, in Windows-1251.
        const QString csv = scratch.filePath("own.csv");
        // Under headings of its own the subject is six bytes, one per letter. In UTF-8 they become
        // 12 bytes, and 12 bytes make the 16 base64 characters looked for below.
        WriteBytes(csv, "Thema,Inhalt\r\n\"\xcf\xf0\xe8\xe2\xe5\xf2\",\"x\"\r\n");
        const QString map = scratch.filePath("own.map");
        WriteBytes(map, "Thema = Subject\nInhalt = Body\n");
        {
            // The block ends the life of the settings object, so both values are handed over
            // before the window reads them.
            QSettings stored = Stored();
            stored.setValue("Input Charset", "cp1251");
            stored.setValue("Column Map", map);
        }
        auto window = MakeWindow();
        const QString out = scratch.filePath("own.mbox");
        const QStringList lines = RunFromTheButton(window.get(), csv, out);
        QVERIFY2(lines.contains("Done!"), qPrintable(lines.join('|')));
        QFile mailbox(out);
        QVERIFY(mailbox.open(QIODevice::ReadOnly));
        // "Привет" in UTF-8, as the shorter encoded word.
        QVERIFY(mailbox.readAll().contains("Subject: =?utf-8?b?0J/RgNC40LLQtdGC?="));
    }

    void codePageFoundFromTheTextUnlessTheSettingNamesOne() {
        // English headings over Russian text in Windows-1251: "Совещание в среду".
        const QString csv = scratch.filePath("russian.csv");
        WriteBytes(csv, "Subject,Body\r\n\"\xd1\xee\xe2\xe5\xf9\xe0\xed\xe8\xe5 \xe2 "
                        "\xf1\xf0\xe5\xe4\xf3\",\"x\"\r\n");
        const QString out = scratch.filePath("russian.mbox");
        // The round without a setting has to come first: the code page stored for the second round
        // stays in the file and would otherwise rule both.
        for (const bool named : {false, true}) {
            if (named)
                Stored().setValue("Input Charset", "cp1253");
            auto window = MakeWindow();
            const QStringList lines = RunFromTheButton(window.get(), csv, out);
            QVERIFY2(lines.contains("Done!"), qPrintable(lines.join('|')));
            // One comparison serves both rounds: the line must be there when the code page was
            // found and must be absent when it was named.
            QCOMPARE(lines.contains("messages that are not UTF-8 are read as windows-1251, found "
                                    "from their text"),
                     !named);
            QFile mailbox(out);
            QVERIFY(mailbox.open(QIODevice::ReadOnly));
            const QString subject = QString::fromUtf8(mailbox.readAll());
            // "Совещание в среду" in UTF-8, as an encoded word, or the Greek that the same bytes
            // are in Windows-1253.
            QCOMPARE(subject.contains(
                         "Subject: =?utf-8?b?0KHQvtCy0LXRidCw0L3QuNC1INCyINGB0YDQtdC00YM=?="),
                     !named);
        }
    }

    void separatorFromTheSettingOrTheHeadings() {
        const QString csv = scratch.filePath("semicolons.csv");
        // The quoted body holds the separator itself. Split rightly, the record is "Hello" and "a;
        // b"; a split that ignored the quotes would cut the body after "a".
        WriteBytes(csv, "Subject;Body\r\nHello;\"a; b\"\r\n");
        const QString out = scratch.filePath("semicolons.mbox");
        // Found, named, and named wrongly.
        for (const QString &setting : {QString(), QString(";"), QString("ab")}) {
            // An empty value counts as no choice, and the separator is then taken from the
            // headings. With ";" the result is the same, but the line that reports a found
            // separator has to be missing.
            Stored().setValue("Separator", setting);
            auto window = MakeWindow();
            const QStringList lines = RunFromTheButton(window.get(), csv, out);
            if (setting == "ab") {
                QVERIFY2(lines.contains("Error: the setting \"Separator\" is 'ab', not one "
                                        "character such as ; or tab - nothing was converted"),
                         qPrintable(lines.join('|')));
                // The mailbox of the earlier rounds is still in the folder, so the checks below
                // would pass on old output and say nothing about this round.
                continue;
            }
            QVERIFY2(lines.contains("Done!"), qPrintable(lines.join('|')));
            QCOMPARE(lines.contains("Fields are separated by ';', as the headings show"),
                     setting.isEmpty());
            QFile mailbox(out);
            QVERIFY(mailbox.open(QIODevice::ReadOnly));
            const QByteArray text = mailbox.readAll();
            QVERIFY(text.contains("Subject: Hello\n"));
            QVERIFY(text.contains("\n\na; b\n"));
        }
    }

    void summaryCountsSkippedRecordsAndWarnings() {
        auto window = MakeWindow();
        Find<QLineEdit>(window.get(), "CSVFilename")
            ->setText(QString(TEST_DATA_DIR) + "/empty_record_in_middle.csv");
        Find<QLineEdit>(window.get(), "UnixOut")->setText(scratch.filePath("out.mbox"));
        QTest::mouseClick(Find<QPushButton>(window.get(), "OpenAnalyze"), Qt::LeftButton);
        WaitForRun(window.get());
        const QStringList lines = StatusLines(window.get());
        // Only the last two lines are compared, since the warning adds a line further up. The
        // counts also pin the wording: "1 record" and "1 warning", against "0 records" and "0
        // warnings" after a clean run.
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"3 messages written, 1 record skipped, 1 warning; 3 without a "
                              "date, dated with the time of writing",
                              "Done!"}));
    }

    void droppedCSVFileFillsTheNames() {
        auto window = MakeWindow();
        // Only the name matters here. The file is not created, and the names are filled in all the
        // same.
        const QString csv = scratch.filePath("export.csv");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(csv)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), csv);
        // The output box was empty, so its name is made from the export's: same folder, same base
        // name, with .mbox for .csv.
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), scratch.filePath("export.mbox"));

        // A name already in "Unixmail Out:" stays; two files at once are not taken.
        Find<QLineEdit>(window.get(), "UnixOut")->setText("/mail/kept.mbox");
        data.setUrls({QUrl::fromLocalFile(scratch.filePath("other.csv"))});
        QDropEvent again(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &again);
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), QString("/mail/kept.mbox"));
        // The two names are refused at the drag's entry, so a person sees that before letting go.
        data.setUrls({QUrl::fromLocalFile(csv), QUrl::fromLocalFile(scratch.filePath("b.csv"))});
        QDragEnterEvent two(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &two);
        QVERIFY(!two.isAccepted());
    }

    // A file dropped anywhere gives its local path, never its URL, to the name it was dropped
    // on; on the status area or the bar it is the export's, and nothing is typed into the log.
    void droppedFileGoesToTheNameItWasDroppedOn_data() {
        // The target is an object name; the other two columns are the names expected in the boxes
        // afterwards, relative to the scratch folder. The export's box starts with in.csv, so the
        // row for the output box expects in.csv to stay and export.csv to become the output.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("output");
        QTest::newRow("csv_box") << "CSVFilename"
                                 << "export.csv"
                                 << "export.mbox";
        QTest::newRow("output_box") << "UnixOut"
                                    << "in.csv"
                                    << "export.csv";
        QTest::newRow("status_area") << "statusArea"
                                     << "export.csv"
                                     << "export.mbox";
        QTest::newRow("window") << "MainWindow"
                                << "export.csv"
                                << "export.mbox";
    }

    void droppedFileGoesToTheNameItWasDroppedOn() {
        QFETCH(QString, target);
        QFETCH(QString, csv);
        QFETCH(QString, output);
        auto window = MakeWindow();
        Find<QLineEdit>(window.get(), "CSVFilename")->setText(scratch.filePath("in.csv"));
        Find<QLineEdit>(window.get(), "UnixOut")->clear();
        // The window is taken directly, because a search among its children would not find it and
        // would end the program.
        QWidget *on =
            target == "MainWindow" ? window.get() : Find<QWidget>(window.get(), qPrintable(target));
        // A drop on the status area lands on its viewport, as a person's does.
        if (auto *area = qobject_cast<QPlainTextEdit *>(on))
            on = area->viewport();
        const QString file = scratch.filePath("export.csv");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        data.setText(QUrl::fromLocalFile(file).toString());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), scratch.filePath(csv));
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), scratch.filePath(output));
        QCOMPARE(Find<QPlainTextEdit>(window.get(), "statusArea")->toPlainText(), QString());
        QVERIFY(window->close());
        QCOMPARE(Stored().value("CSV File").toString(), scratch.filePath(csv));
    }

    // Text dragged onto the status area is not taken: the log is the run's.
    void statusAreaTakesNoText() {
        auto window = MakeWindow();
        auto *area = Find<QPlainTextEdit>(window.get(), "statusArea");
        // Code can still add lines to the area; the test is about drops and keys only.
        area->appendPlainText("a line of the run");
        QMimeData data;
        data.setText("dragged text");
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area->viewport(), &drop);
        QCOMPARE(area->toPlainText(), QString("a line of the run"));

        // Typing goes nowhere; the text can still be selected and copied.
        window->activateWindow();
        // Shortcuts and focus need an active window, so without this wait the copy at the end
        // could fail for reasons that have nothing to do with the area.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        area->setFocus();
        // A letter, a deletion and a line break would each change an editable text in a different
        // way.
        QTest::keyClicks(area, "typed");
        QTest::keyClick(area, Qt::Key_Backspace);
        QTest::keyClick(area, Qt::Key_Return);
        QCOMPARE(area->toPlainText(), QString("a line of the run"));
        QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(area->textCursor().selectedText(), QString("a line of the run"));
        QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("a line of the run"));
    }

    // An export through a pipe has no size: the bar is busy and a count says how many messages
    // are written. The pipe stays open until the window has shown the count.
    void runFromAPipeCountsItsMessages() {
        const QString fifo = scratch.filePath("piped.csv");
        // mkfifo fails when the name is taken. The scratch folder is new for each start of the
        // program and no other test uses this name.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::mutex lock;
        std::condition_variable changed;
        bool shown = false;
        // Opening a pipe for writing blocks until somebody opens it for reading. The reader is the
        // run that the window starts further down, so opening it on the test's own thread would
        // hang before the click.
        std::thread writer([&] {
            QFile pipe(fifo);
            // Unbuffered, so the records reach the run at once and not when the file is closed.
            if (!pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return;
            QByteArray records = "Subject,Body,From: (Address)\r\n";
            for (int i = 0; i < 30; ++i)
                records += "s" + QByteArray::number(i) + ",text,ann@example.com\r\n";
            // All 30 records come to 800 bytes with the headings, which a pipe normally takes in
            // one go, so the writer moves on to its wait without needing the run to keep pace.
            pipe.write(records);
            std::unique_lock<std::mutex> hold(lock);
            // The predicate covers a release that comes before the wait begins: the flag is then
            // already set and the thread does not sleep. Until then the pipe stays open, and the
            // run sees no end of file.
            changed.wait(hold, [&] { return shown; });
        });
        const auto release = [&] {
            {
                // The flag is changed under the lock, so the writer cannot miss it between testing
                // it and going to sleep. The block gives the lock back before the notification, so
                // the woken thread can take it.
                std::lock_guard<std::mutex> hold(lock);
                shown = true;
            }
            changed.notify_all();
        };
        auto window = MakeWindow();
        Find<QLineEdit>(window.get(), "CSVFilename")->setText(fifo);
        Find<QLineEdit>(window.get(), "UnixOut")->setText(scratch.filePath("piped.mbox"));
        QTest::mouseClick(Find<QPushButton>(window.get(), "OpenAnalyze"), Qt::LeftButton);
        auto *bar = Find<QProgressBar>(window.get(), "progressBar");
        auto *count = Find<QLabel>(window.get(), "messageCount");
        QTRY_VERIFY_WITH_TIMEOUT(count->isVisible(), 60000);
        // A range of 0 to 0 is how a Qt progress bar shows work of unknown length. Both values are
        // taken now, because the end of the run restores the range and hides the count, and are
        // checked only after the writer has been released and joined.
        const bool busy = bar->minimum() == 0 && bar->maximum() == 0;
        const QString counted = count->text();
        release();
        writer.join();
        WaitForRun(window.get());
        QVERIFY(busy);
        // The count shown depends on timing, so any number from 1 to 30 is accepted, in the
        // singular or the plural.
        QVERIFY2(QRegularExpression("^([1-9]|[12][0-9]|30) messages? written$")
                     .match(counted)
                     .hasMatch(),
                 qPrintable(counted));
        QCOMPARE(StatusLines(window.get()).last(), QString("Done!"));
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 100);
        QVERIFY(!count->isVisible());
    }

    void windowKeepsItsSize() {
        auto window = MakeWindow();
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QSize size = window->size();
        // Asks for 1054 by 404 from a window of 527 by 202. Equal minimum and maximum sizes make
        // Qt clamp the request back to the size it had.
        window->resize(size * 2);
        QCOMPARE(window->size(), size);
    }

    void failedRunLeavesCaptionAndBar() {
        auto window = MakeWindow();
        // The whole log is this one line: the run ends before it reports the export or the output
        // as open.
        QCOMPARE(RunFromTheButton(window.get(), scratch.filePath("missing.csv"),
                                  scratch.filePath("out.mbox")),
                 (QStringList{"Error opening CSV file! " + scratch.filePath("missing.csv") +
                              ": No such file or directory"}));
        QCOMPARE(Find<QPushButton>(window.get(), "OpenAnalyze")->text(),
                 QString("Open && &Analyze"));
        QCOMPARE(Find<QProgressBar>(window.get(), "progressBar")->value(), 0);
    }

    void accelerators() {
        auto window = MakeWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // The accelerators of the two names move the focus to the boxes and press nothing.
        QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>(window.get(), "CSVFilename"));
        QTest::keyClick(window.get(), Qt::Key_U, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>(window.get(), "UnixOut"));

        // Alt+A clicks while the caption reads "Open && Analyze" (here the names are missing).
        auto *button = Find<QPushButton>(window.get(), "OpenAnalyze");
        QSignalSpy pressed(button, &QPushButton::pressed);
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
        // An accelerator draws the button pressed and releases it a moment later, so the click
        // comes from the event loop and has to be waited for.
        QVERIFY(clicked.wait(2000));
        WaitForRun(window.get());
        QCOMPARE(StatusLines(window.get()),
                 QStringList{"Error opening files - how about some file names???"});

        // Alt+B and Alt+W open the two dialogs.
        QTest::keyClick(window.get(), Qt::Key_B, Qt::AltModifier);
        // No answer is set, so both dialogs count as cancelled and the names stay empty.
        QTRY_VERIFY(lastDialog);
        QCOMPARE(lastDialog->Title, QString("Select CSV file to process"));
        QTest::keyClick(window.get(), Qt::Key_W, Qt::AltModifier);
        // The dialog record is already filled by Alt+B, so waiting for it to exist would pass too
        // early. The title is polled until the second dialog has replaced the first.
        QTRY_COMPARE(lastDialog->Title, QString("Select file for output"));
    }

    // "Done!" carries no letter, yet Alt+A starts the next run, and types nothing into the name
    // that has the focus.
    void altAAfterDoneStartsTheNextRun() {
        auto window = MakeWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto *button = Find<QPushButton>(window.get(), "OpenAnalyze");
        auto *csv = Find<QLineEdit>(window.get(), "CSVFilename");
        const QString input = QString(TEST_DATA_DIR) + "/clean.csv";
        const QStringList first = RunFromTheButton(window.get(), input, scratch.filePath("a.mbox"));
        QCOMPARE(first.last(), QString("Done!"));
        QCOMPARE(button->text(), QString("Done!"));
        // The focus is put in a text box on purpose: a key that nobody handled would type its
        // letter there, and the name compared below would differ.
        csv->setFocus();
        QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
        // The second run may still be going or may already be finished, so either sign is accepted
        // as proof that it started.
        QVERIFY(window->Running() || StatusLines(window.get()).size() > first.size());
        WaitForRun(window.get());
        QCOMPARE(csv->text(), input);
        const QStringList both = StatusLines(window.get());
        QCOMPARE(both.size(), 2 * first.size());
        // The second half of the log equals the first run line for line, so the key started a full
        // run with the same names.
        QCOMPARE(both.mid(first.size()), first);
        QCOMPARE(button->text(), QString("Done!"));

        // Back to "Open & Analyze", the key is the button's own again, and presses it once.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &move);
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
        QVERIFY(clicked.wait(2000));
        WaitForRun(window.get());
        // The button's own accelerator and the key handling used while it reads "Done!" must not
        // both answer, or one press would give two clicks. Three runs in all make three times the
        // lines of the first.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(StatusLines(window.get()).size(), 3 * first.size());
    }

    // A run that fails or is stopped ends with the button's own caption, the bar where the run
    // stopped, and the first error as the last line.
    void failedRunWithAFolderAsOutput() {
        // A folder stands where the mailbox file should go, so the output fails although the
        // export itself is good.
        QVERIFY(QDir(scratch.path()).mkpath("a folder"));
        auto window = MakeWindow();
        const QString folder = scratch.filePath("a folder");
        const QStringList lines =
            RunFromTheButton(window.get(), QString(TEST_DATA_DIR) + "/clean.csv", folder);
        // Only the start is compared, because the reason after the colon can differ from system to
        // system.
        QVERIFY2(!lines.isEmpty() &&
                     lines.last().startsWith("Error writing to unixmail file " + folder + ": "),
                 qPrintable(lines.join('|')));
        QVERIFY(!lines.contains("Done!"));
        QCOMPARE(Find<QPushButton>(window.get(), "OpenAnalyze")->text(),
                 QString("Open && &Analyze"));
        QVERIFY(Find<QProgressBar>(window.get(), "progressBar")->value() < 100);
        // The failed run must not have replaced or removed the folder.
        QVERIFY(QFileInfo(folder).isDir());
    }

    // The roles chosen in the Columns dialog become the window's column map, which the next run
    // takes and the dialog shows again.
    void columnsDialogChoosesRolesForTheNextRuns() {
        const QString csv = scratch.filePath("own.csv");
        WriteBytes(csv, "Alpha,Beta,Gamma\r\nHello there,\"a body\",x\r\nAgain,more,y\r\n");
        const QString out = scratch.filePath("own.mbox");
        auto window = MakeWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        Find<QLineEdit>(window.get(), "CSVFilename")->setText(csv);
        Find<QLineEdit>(window.get(), "UnixOut")->setText(out);
        // Two roles for three columns: Alpha and Beta are chosen, and Gamma keeps the choice it
        // had.
        typedRoles = QStringList{"Subject", "Body"};
        QTest::keyClick(window.get(), Qt::Key_O, Qt::AltModifier);
        QTRY_VERIFY(shownColumns); // the accelerator clicks the button as it is drawn pressed
        QCOMPARE(shownColumns->headings, (QStringList{"Alpha", "Beta", "Gamma"}));
        // These were recorded before the typing, so they show the state without a column map.
        QCOMPARE(shownColumns->choices, (QStringList{"As the run finds it", "As the run finds it",
                                                     "As the run finds it"}));
        QVERIFY(errors.isEmpty());
        // The map is kept beside the ini file, and the setting holds its full path.
        const QString mapFile = SettingsFolder() + "/Brevant/Quillmor.columns";
        QCOMPARE(Stored().value("Column Map").toString(), mapFile);
        QFile map(mapFile);
        QVERIFY(map.open(QIODevice::ReadOnly));
        const QByteArray written = map.readAll();
        // Only chosen columns are written. Gamma was left to the run, so its name must not appear,
        // not even in a comment line of the file.
        QVERIFY2(written.contains("\nAlpha = Subject\n") && written.contains("\nBeta = Body\n") &&
                     !written.contains("Gamma"),
                 written.constData());

        const QStringList lines = RunFromTheButton(window.get(), csv, out);
        QCOMPARE(lines.last(), QString("Done!"));
        QFile mailbox(out);
        QVERIFY(mailbox.open(QIODevice::ReadOnly));
        const QByteArray text = mailbox.readAll();
        // Headings such as Alpha name no role, so the subject and the body in the mailbox show
        // that the map was used.
        QVERIFY(text.contains("\nSubject: Hello there\n"));
        QVERIFY(text.contains("\n\na body\n"));

        // The next time the choices are shown as made; a cancelled dialog changes nothing.
        typedRoles = QStringList{"From"};
        pressOK = false;
        shownColumns.reset();
        QTest::mouseClick(Find<QPushButton>(window.get(), "Columns"), Qt::LeftButton);
        // No wait is needed after a mouse click, which acts before it returns, unlike the
        // accelerator used above.
        QVERIFY(shownColumns);
        // Choice and role differ for the third column: the choice is still left to the run, and
        // the role shows what the run made of it, "not used".
        QCOMPARE(shownColumns->choices, (QStringList{"Subject", "Body", "As the run finds it"}));
        QCOMPARE(shownColumns->roles, (QStringList{"Subject", "Body", "not used"}));
        QCOMPARE(shownColumns->reasons.mid(0, 2),
                 (QStringList{"by the column map", "by the column map"}));
        QFile again(mapFile);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), written);
    }

    void columnsDialogWithoutAnExportSaysSo() {
        auto window = MakeWindow();
        QTest::mouseClick(Find<QPushButton>(window.get(), "Columns"), Qt::LeftButton);
        // The refusal comes before the dialog is made, so the runner is not called and only the
        // error message is seen.
        QVERIFY(!shownColumns);
        QCOMPARE(errors, QStringList{"Choose the export in \"CSV In:\" first."});
    }

    void tabOrder() {
        auto window = MakeWindow();
        QStringList order;
        QWidget *widget = Find<QLineEdit>(window.get(), "CSVFilename");
        // The focus chain holds each widget, labels included, and runs in a circle. Those that
        // take no focus are skipped, which leaves the eight stops a person reaches.
        for (int i = 0; i < 8; ++i, widget = widget->nextInFocusChain()) {
            while (widget->focusPolicy() == Qt::NoFocus)
                widget = widget->nextInFocusChain();
            order << widget->objectName();
        }
        QCOMPARE(order, (QStringList{"CSVFilename", "BrowseCSV", "outputKind", "UnixOut",
                                     "BrowseOut", "Columns", "OpenAnalyze", "statusArea"}));
    }

    void browseConfirmedStoresTheFolder() {
        auto window = MakeWindow();
        // Neither this folder nor the file exists. The stored folder is taken from the chosen name
        // alone.
        dialogAnswer = scratch.filePath("exports/mail.csv");
        QTest::mouseClick(Find<QPushButton>(window.get(), "BrowseCSV"), Qt::LeftButton);
        QVERIFY(lastDialog);
        QCOMPARE(lastDialog->Filter, QString("CSV files (*.csv)|*.CSV"));
        QCOMPARE(lastDialog->FilterIndex, 1);
        QCOMPARE(lastDialog->InitialDir, QDir::homePath()); // nothing chosen before, no name
        QCOMPARE(Find<QLineEdit>(window.get(), "CSVFilename")->text(), *dialogAnswer);
        QCOMPARE(Stored().value("CSV Directory").toString(), scratch.filePath("exports"));

        // The next CSV dialog starts there (the name's folder does not exist); the output
        // dialog has its own folder value.
        dialogAnswer = scratch.filePath("boxes/new.mbox");
        QTest::mouseClick(Find<QPushButton>(window.get(), "BrowseCSV"), Qt::LeftButton);
        QCOMPARE(lastDialog->InitialDir, scratch.filePath("exports"));
        QCOMPARE(lastDialog->FileName, QString("mail.csv")); // the name in the box
        // With a name in the box the chooser could start in that name's folder; emptied, only the
        // stored folder or the home folder is left.
        Find<QLineEdit>(window.get(), "UnixOut")->clear();
        QTest::mouseClick(Find<QPushButton>(window.get(), "BrowseOut"), Qt::LeftButton);
        QCOMPARE(lastDialog->Filter, QString("All files (*.*)|*.*"));
        // A folder for exports is stored by now, yet the output dialog still starts at home, so
        // the two do not share a value.
        QCOMPARE(lastDialog->InitialDir, QDir::homePath());
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), *dialogAnswer);
        QCOMPARE(Stored().value("Output Directory").toString(), scratch.filePath("boxes"));
    }

    // A chooser opens in the folder of the name in its box, where that folder exists.
    void browseStartsAtTheCurrentName() {
        // Only this folder is created. "gone" and "remembered" do not exist, so the second half
        // shows that a name's folder is tested for existence, while the stored one is handed over
        // as it is.
        QVERIFY(QDir(scratch.path()).mkpath("current"));
        Stored().setValue("CSV Directory", scratch.filePath("remembered"));
        auto window = MakeWindow();
        Find<QLineEdit>(window.get(), "CSVFilename")->setText(scratch.filePath("current/a.csv"));
        QTest::mouseClick(Find<QPushButton>(window.get(), "BrowseCSV"), Qt::LeftButton);
        QVERIFY(lastDialog);
        QCOMPARE(lastDialog->InitialDir, scratch.filePath("current"));
        QCOMPARE(lastDialog->FileName, QString("a.csv"));
        Find<QLineEdit>(window.get(), "CSVFilename")->setText(scratch.filePath("gone/a.csv"));
        QTest::mouseClick(Find<QPushButton>(window.get(), "BrowseCSV"), Qt::LeftButton);
        QCOMPARE(lastDialog->InitialDir, scratch.filePath("remembered"));
    }

    void browseCancelledChangesNothing() {
        auto window = MakeWindow();
        Find<QLineEdit>(window.get(), "UnixOut")->setText("kept.mbox");
        dialogAnswer.reset();
        QTest::mouseClick(Find<QPushButton>(window.get(), "BrowseOut"), Qt::LeftButton);
        QVERIFY(lastDialog);
        QCOMPARE(Find<QLineEdit>(window.get(), "UnixOut")->text(), QString("kept.mbox"));
        QVERIFY(!Stored().contains("Output Directory"));
        // No settings file at all, so a cancelled dialog writes neither the folder nor anything
        // else.
        QVERIFY(!QFile::exists(SettingsFile()));
    }

    // The choice beside "Unixmail Out:" lists the kinds, is kept as "Output Format" and comes
    // back; the browse button follows it.
    void outputKindIsChosenKeptAndFollowedByBrowse() {
        {
            auto window = MakeWindow();
            auto *kinds = Find<QComboBox>(window.get(), "outputKind");
            QStringList labels;
            for (int i = 0; i < kinds->count(); ++i)
                labels << kinds->itemText(i);
            // The order matters as well as the texts, since the first entry is the choice on a
            // first start.
            QCOMPARE(labels,
                     (QStringList{"Mailbox file", "Maildir", ".eml files", "IMAP folder"}));
            QCOMPARE(kinds->currentText(), QString("Mailbox file"));
            auto *browse = Find<QPushButton>(window.get(), "BrowseOut");
            auto *out = Find<QLineEdit>(window.get(), "UnixOut");

            ChooseKind(window.get(), "Maildir");
            // A Maildir is itself a folder, so the chooser opens in its parent and offers the last
            // part as the name: boxes/Mail gives "boxes" and "Mail". The parent has to exist,
            // hence the mkpath below.
            out->setText(scratch.filePath("boxes/Mail"));
            QVERIFY(QDir(scratch.path()).mkpath("boxes"));
            dialogAnswer = scratch.filePath("chosen/Maildir");
            QTest::mouseClick(browse, Qt::LeftButton);
            QVERIFY(lastDialog);
            QVERIFY(lastDialog->Folder);
            QCOMPARE(lastDialog->Title, QString("Select the Maildir folder for output"));
            QCOMPARE(lastDialog->InitialDir, scratch.filePath("boxes"));
            QCOMPARE(lastDialog->FileName, QString("Mail"));
            QCOMPARE(out->text(), *dialogAnswer);

            ChooseKind(window.get(), "Mailbox file");
            QTest::mouseClick(browse, Qt::LeftButton);
            QVERIFY(!lastDialog->Folder);

            ChooseKind(window.get(), "IMAP folder");
            // A folder on a server cannot be picked from the disk, so the browse button is off and
            // the empty box shows the form of an address instead. Both are undone when another
            // kind is chosen.
            QVERIFY(!browse->isEnabled());
            QCOMPARE(out->placeholderText(), QString("imaps://user@host/Folder"));
            ChooseKind(window.get(), ".eml files");
            QVERIFY(browse->isEnabled());
            QCOMPARE(out->placeholderText(), QString());
            QVERIFY(window->close());
        }
        // The stored word is a short one of its own, not the label in the list: "eml" for ".eml
        // files" and "imap" for "IMAP folder".
        QCOMPARE(Stored().value("Output Format").toString(), QString("eml"));
        // Written from outside the window, so the second half tests the reading apart from the
        // saving.
        Stored().setValue("Output Format", "imap");
        auto window = MakeWindow();
        QCOMPARE(Find<QComboBox>(window.get(), "outputKind")->currentText(),
                 QString("IMAP folder"));
        QVERIFY(!Find<QPushButton>(window.get(), "BrowseOut")->isEnabled());
        QVERIFY(errors.isEmpty());
    }

    // A run into a Maildir and one into a folder of .eml files, chosen in the window.
    void runIntoAMaildirOrAFolderOfEmlFiles() {
        auto window = MakeWindow();
        const QString csv = QString(TEST_DATA_DIR) + "/clean.csv";
        ChooseKind(window.get(), "Maildir");
        QStringList lines = RunFromTheButton(window.get(), csv, scratch.filePath("Maildir"));
        QCOMPARE(lines.last(), QString("Done!"));
        // The export holds three messages, and in these two kinds each message is a file of its
        // own, so counting files counts messages.
        QCOMPARE(QDir(scratch.filePath("Maildir/cur")).entryList(QDir::Files).size(), 3);
        QVERIFY(QDir(scratch.filePath("Maildir/new")).exists());
        ChooseKind(window.get(), ".eml files");
        lines = RunFromTheButton(window.get(), csv, scratch.filePath("eml"));
        QCOMPARE(lines.last(), QString("Done!"));
        QCOMPARE(QDir(scratch.filePath("eml")).entryList({"*.eml"}, QDir::Files).size(), 3);
        // During the run the choice is off like the names; after it, on again.
        QVERIFY(Find<QComboBox>(window.get(), "outputKind")->isEnabled());
    }

    // An IMAP folder's password is asked in a box that hides it when the run starts; Cancel runs
    // nothing, and the password is kept nowhere.
    void imapPasswordIsAskedWhenTheRunStarts() {
        // Cleared for this process, so that a value set on the tester's machine cannot play a part
        // in the run.
        qunsetenv("QUILLMOR_IMAP_PASSWORD");
        auto window = MakeWindow();
        ChooseKind(window.get(), "IMAP folder");
        const QString csv = QString(TEST_DATA_DIR) + "/clean.csv";
        // Port 1 refuses at once: the run fails at its connection, after the password.
        const QString address = "imaps://ann@127.0.0.1:1/Archive";
        QStringList lines = RunFromTheButton(window.get(), csv, address);
        // The question names the user and the host from the address and leaves out the port and
        // the folder.
        QCOMPARE(passwordQuestions, (QStringList{"IMAP password for ann at 127.0.0.1:", "hidden"}));
        QCOMPARE(lines.last(), QString("No IMAP password was given - nothing was converted"));

        typedPassword = "s3cret-Pa55";
        lines = RunFromTheButton(window.get(), csv, address);
        // Two entries per box and two boxes by now, so the second run asked again and did not
        // remember the Cancel.
        QCOMPARE(passwordQuestions.size(), 4);
        QVERIFY2(lines.last().contains("cannot connect to the IMAP server 127.0.0.1:1"),
                 qPrintable(lines.last()));
        QCOMPARE(Find<QPushButton>(window.get(), "OpenAnalyze")->text(),
                 QString("Open && &Analyze"));
        QVERIFY(window->close());
        QFile stored(SettingsFile());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray settingsText = stored.readAll();
        // Shows that the file really holds this window's settings; an empty file would pass the
        // next check without proving anything.
        QVERIFY(settingsText.contains("imap"));
        // Only a part of the password is looked for, so it would be found even if the rest had
        // been escaped or cut. The log is searched in the same way.
        QVERIFY(!settingsText.contains("Pa55"));
        QVERIFY(!lines.join('\n').contains("Pa55"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
