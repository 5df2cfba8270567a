// The debug output window: silent while the switch is off, collects lines while it is on.

#include "debug/DebugWindow.h"
#include "debug/DebugOutput.h"

#include <QPlainTextEdit>
#include <QtTest>

using namespace quillmor;

// Checks the debug window through the global pointer and flag that the debug code shares: first
// closed, where printing and closing leave the pointer null, then through one full cycle of open,
// print and close.
class DebugWindowTest : public QObject {
    Q_OBJECT
private slots:
    void offByDefault() {
        QVERIFY(!debugWindowActive);
        QCOMPARE(DebugWindow, nullptr);
        DebugPrint("dropped");
        CloseDebugWindow();
        QCOMPARE(DebugWindow, nullptr);
    }

    void collectsLinesUntilClosed() {
        OpenDebugWindow();
        QVERIFY(debugWindowActive);
        QVERIFY(DebugWindow);
        QCOMPARE(DebugWindow->windowTitle(), QString("Debug Output Window"));
        QCOMPARE(DebugWindow->size(), QSize(501, 282));
        QVERIFY(DebugWindow->DebugOut()->isReadOnly());
        DebugPrint("one");
        DebugPrint("");
        DebugPrint("three");
        QCOMPARE(DebugWindow->DebugOut()->toPlainText(), QString("one\n\nthree"));
        // The guarded pointer outlasts the global one, which is null right after the close. The
        // window is hidden at once but destroyed later, so the last check has to let events run.
        QPointer<TDebugWindow> window = DebugWindow;
        CloseDebugWindow();
        QVERIFY(!debugWindowActive);
        QCOMPARE(DebugWindow, nullptr);
        QVERIFY(!window->isVisible());
        CloseDebugWindow(); // a second close does nothing
        QTRY_VERIFY(window.isNull());
    }
};

QTEST_MAIN(DebugWindowTest)
#include "DebugWindowTest.moc"
