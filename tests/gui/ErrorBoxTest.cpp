// The error box's text rule.

#include "app/ErrorBox.h"

#include <QtTest>

// Checks that ErrorBoxText adds a full stop after a final letter or digit and leaves other endings
// alone, with one row per kind of ending.
class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Qt finds this table by the _data suffix and runs the test once per row; the column names
    // must match those in QFETCH.
    void addsAFullStopAfterLettersAndDigits_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends_in_a_bracket") << "List index out of bounds (3)"
                                           << "List index out of bounds (3)";
        QTest::newRow("ends_in_a_letter") << "Out of memory"
                                          << "Out of memory.";
        QTest::newRow("ends_in_a_full_stop") << "Done."
                                             << "Done.";
        // Only the last character counts: the quote after "File" keeps the text unchanged.
        QTest::newRow("ends_in_a_quote") << "Invalid data type for 'CSV File'"
                                         << "Invalid data type for 'CSV File'";
        QTest::newRow("ends_in_a_digit") << "Error 5"
                                         << "Error 5.";
    }

    void addsAFullStopAfterLettersAndDigits() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }
};

QTEST_MAIN(ErrorBoxTest)
#include "ErrorBoxTest.moc"
