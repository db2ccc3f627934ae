// An exception that reaches the event dispatch goes to the crash reporter's dialog.
#include "untApplication.h"
#include "untCrashReport.h"
#include "untMessageBox.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {
// A QObject whose event handler throws a standard exception for a user event and passes every
// other event to the base handler, so the test can make an exception leave the event dispatch.
class TThrowing : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("the list's row 7 could not be read");
        return QObject::event(event);
    }
};
} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void AnErrorInAnEventIsReportedAndTheUserMayGoOn()
    {
        // The folder exists only for this test; its path goes to InstallCrashHandler, and the test
        // later looks in it for exactly one crash-*.txt report.
        QTemporaryDir folder;
        InstallCrashHandler(folder.path());
        // Boxes are answered without being shown, and Ignore is the answer that lets the program
        // go on after the crash dialog.
        TMessageBox::SetAnswering(true);
        TMessageBox::SetNextAnswer(QMessageBox::Ignore);
        TThrowing target;
        QEvent event(QEvent::User);
        // The exception must not escape sendEvent: the call has to come back, with false, after
        // the dialog has been answered.
        QVERIFY(!QCoreApplication::sendEvent(&target, &event));

        QCOMPARE(TMessageBox::Shown().size(), size_t(1));
        const TMessageBox::TShown& box = TMessageBox::Shown()[0];
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::Ignore | QMessageBox::Close);
        QVERIFY(box.text.contains("the list's row 7 could not be read"));
        const QStringList reports = QDir(folder.path()).entryList({"crash-*.txt"});
        QCOMPARE(reports.size(), 1);
        QVERIFY(box.text.contains(reports[0]));

        // The program goes on: events are dispatched as before.
        QObject other;
        QEvent again(QEvent::User);
        // QObject::event hands user events to customEvent and returns true, so true here, with the
        // box count still at one, shows dispatch works again and no new dialog appeared.
        QVERIFY(QCoreApplication::sendEvent(&other, &again));
        QCOMPARE(TMessageBox::Shown().size(), size_t(1));
    }
};

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestApplication test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_application.moc"
