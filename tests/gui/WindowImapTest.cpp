// The Qt window uploading into an IMAP folder of a real server, as a person does it: the kind
// chosen in the list, the address typed, the password typed into its box. Started by
// python/window_imap_test.py, which runs the server and says where it is:
// QUILLMOR_TEST_IMAP_URL (the folder's address), QUILLMOR_TEST_IMAP_CA (its authority's
// certificate), QUILLMOR_TEST_IMAP_SECRET (what to type into the box) and
// QUILLMOR_TEST_EXPORT (the export to convert).

#include "app/MainWindow.h"
#include "app/ErrorBox.h"
#include "app/PasswordBox.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class WindowImapTest : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QStringList errors;
    QString secret;
    int asked = 0;

    static QString Variable(const char *name) {
        const QString value = qEnvironmentVariable(name);
        if (value.isEmpty())
            qFatal("%s is not set: run this test through window_imap_test.py", name);
        return value;
    }

    template <typename T> static T *Find(QWidget *window, const char *name) {
        T *child = window->findChild<T *>(name);
        if (!child)
            qFatal("no control named %s", name);
        return child;
    }

    QStringList RunOnce(MainWindow *window) {
        auto *status = Find<QPlainTextEdit>(window, "statusArea");
        status->clear();
        QTest::mouseClick(Find<QPushButton>(window, "OpenAnalyze"), Qt::LeftButton);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!window->Running(), 120000); }();
        return status->toPlainText().split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        QVERIFY(scratch.isValid());
        QApplication::setApplicationDisplayName("Quillmor");
        SetErrorBoxHandler([this](const QString &message) { errors << message; });
        secret = Variable("QUILLMOR_TEST_IMAP_SECRET");
        SetPasswordBoxRunner([this](QInputDialog &box) {
            ++asked;
            box.show();
            QTest::keyClicks(box.findChild<QLineEdit *>(), secret);
            QTest::keyClick(box.findChild<QLineEdit *>(), Qt::Key_Return);
            return box.result();
        });
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.filePath("cfg"));
        QSettings(scratch.filePath("cfg/Brevant/Quillmor.ini"), QSettings::IniFormat)
            .setValue("CA Certificate", Variable("QUILLMOR_TEST_IMAP_CA"));
    }

    void uploadsEveryMessageOnceFromTheWindow() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *kinds = Find<QComboBox>(&window, "outputKind");
        kinds->setCurrentIndex(kinds->findText("IMAP folder"));
        Find<QLineEdit>(&window, "CSVFilename")->setText(Variable("QUILLMOR_TEST_EXPORT"));
        QTest::keyClicks(Find<QLineEdit>(&window, "UnixOut"), Variable("QUILLMOR_TEST_IMAP_URL"));

        QStringList lines = RunOnce(&window);
        QCOMPARE(asked, 1);
        QVERIFY2(lines.join('\n').contains(" uploaded, 0 already in the IMAP folder Archive"),
                 qPrintable(lines.join('\n')));
        QCOMPARE(Find<QPushButton>(&window, "OpenAnalyze")->text(), QString("Done!"));
        // Run again: the password is asked again (it was kept nowhere), and nothing goes up twice.
        lines = RunOnce(&window);
        QCOMPARE(asked, 2);
        QVERIFY2(lines.join('\n').contains("0 uploaded, "), qPrintable(lines.join('\n')));
        QVERIFY2(!lines.join('\n').contains(secret), "the password is in the status area");
        QVERIFY(errors.isEmpty());
        QVERIFY(window.close());
        QFile settings(scratch.filePath("cfg/Brevant/Quillmor.ini"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains(secret.toUtf8()));
    }
};

QTEST_MAIN(WindowImapTest)
#include "WindowImapTest.moc"
