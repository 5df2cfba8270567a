// The dialog's texts: filters in Qt's form and the folder part of a chosen name.

#include "app/OpenDialog.h"

#include <QtTest>

// Compares what TOpenDialog's static functions and ExtractFileDir return with fixed expected
// values; no dialog is opened. For the two table-driven tests, Qt Test runs the slot with the
// _data suffix first, then the test slot once per row. QFETCH looks a column up by name and type,
// so both must agree with the addColumn calls.
class OpenDialogTest : public QObject {
    Q_OBJECT

private slots:
    void nameFiltersForQt() {
        // The pattern in the label and the one after the bar end up in a single pair of
        // parentheses, parted by a space, which is where Qt reads them.
        QCOMPARE(TOpenDialog::QtNameFilter("CSV files (*.csv)|*.CSV"),
                 QString("CSV files (*.csv *.CSV)"));
        // A repeated *.* becomes one *, since as a plain wildcard *.* would miss names without a
        // dot.
        QCOMPARE(TOpenDialog::QtNameFilter("All files (*.*)|*.*"), QString("All files (*)"));
    }

    // Wide enough for the name, size, type and date columns, within the screen.
    void dialogSize_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("size");
        QTest::newRow("large_screen") << QSize(1920, 1040) << QSize(860, 520);
        // Here both sides come to nine tenths of the screen: 800 gives 720 and 560 gives 504.
        QTest::newRow("small_screen") << QSize(800, 560) << QSize(720, 504);
    }

    void dialogSize() {
        QFETCH(QSize, available);
        QFETCH(QSize, size);
        QCOMPARE(TOpenDialog::DialogSize(available), size);
    }

    void folderOfAName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windowsNames");
        QTest::addColumn<QString>("folder");
        QTest::newRow("nested") << "/home/ann/mail.csv" << false << "/home/ann";
        QTest::newRow("in_the_root") << "/mail.csv" << false << "/";
        QTest::newRow("bare_name") << "mail.csv" << false << "";
        QTest::newRow("backslash_is_a_name_here") << "a\\b.csv" << false << "";
        // A root keeps its separator, because C: alone means the current folder of that drive, as
        // in the drive_relative row.
        QTest::newRow("drive_root") << "C:\\a.csv" << true << "C:\\";
        QTest::newRow("drive_root_forward") << "C:/a.csv" << true << "C:/";
        QTest::newRow("folder_on_a_drive") << "C:\\mail\\a.csv" << true << "C:\\mail";
        QTest::newRow("drive_relative") << "C:a.csv" << true << "C:";
        QTest::newRow("root_of_the_current_drive") << "\\a.csv" << true << "\\";
        QTest::newRow("network_share") << "\\\\server\\share\\a.csv" << true << "\\\\server\\share";
    }

    void folderOfAName() {
        QFETCH(QString, path);
        QFETCH(bool, windowsNames);
        QFETCH(QString, folder);
        QCOMPARE(ExtractFileDir(path, windowsNames), folder);
    }
};

QTEST_MAIN(OpenDialogTest)
#include "OpenDialogTest.moc"
