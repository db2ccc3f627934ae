// The main window with the alert editor and the sound window: adding, editing and deleting
// through the editor, and the sound of a run that finds new items.
#include "CannedServer.h"
#include "SearchAnswers.h"
#include "TestEnv.h"
#include "dlgAlert.h"
#include "dlgAudioTrack.h"
#include "frmMain.h"
#include "untAutostart.h"
#include "untMessageBox.h"
#include "untSettings.h"
#include "untSound_gui.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
// Keeps the session's autostart entry out of the tests.
class TAutostartDouble : public TAutostart
{
public:
    // Tests the main window with the alert editor and the sound window against a canned search
    // server. Each test gets a fresh TTestEnv and TCannedServer, and Window() writes the server's
    // URL into the settings before building TfMain. WhenEditorOpens must be called before the
    // click that opens the modal editor: it queues a callback that the editor's own event loop
    // runs, which waits for the dialog, drives it and rejects it if it is still open. The
    // autostart double reports no entry and accepts every write and removal without storing
    // anything.
    bool Exists(const QString&) const override { return false; }
    QString CommandLine(const QString&) const override { return QString(); }
    bool Write(const QString&, const QString&) override { return true; }
    bool Remove(const QString&) override { return true; }
};

// Runs `drive` on the editor that the next call opens.
void WhenEditorOpens(const std::function<void(TdAlert*)>& drive)
{
    // A zero-delay timer fires inside the modal editor's event loop. The caller's click enters
    // that loop and does not leave it until the dialog closes.
    QTimer::singleShot(0, [drive] {
        TdAlert* editor = nullptr;
        // qWaitFor polls with its default timeout. qFatal ends the run, because a failed check
        // here would return only from this callback.
        if (!QTest::qWaitFor([&] {
                return (editor = qobject_cast<TdAlert*>(QApplication::activeModalWidget()));
            }))
            qFatal("the editor did not open");
        drive(editor);
        if (editor->isVisible()) // a failed step must not leave the test waiting
            editor->reject();
    });
}

template <class T> T* Find(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Left unsorted, so comparisons also check the grid's row order. A window with no alerts shows one
// row with an empty name.
QStringList Names(TfMain& w)
{
    TStringGrid* grid = w.findChild<TStringGrid*>(QStringLiteral("sgAlerts"));
    QStringList names;
    for (int r = 0; r < grid->rowCount(); ++r)
        names << grid->Cell(r, 0);
    return names;
}

// Two fixed ids that started a day ago and end in an hour, stamped with the current UTC time. Each
// call gives the same ids.
QByteArray NewItems()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<TCannedItem> items;
    for (const char* id : {"120000000001", "120000000002"}) {
        TCannedItem item;
        item.id = QString::fromLatin1(id);
        item.start = EbayTime(now.addDays(-1));
        item.end = EbayTime(now.addSecs(3600));
        items << item;
    }
    return AnswerXml(EbayTime(now), items).toUtf8();
}
} // namespace

class TestMainEditor : public QObject
{
    Q_OBJECT

private:
    // SetCurrent keeps this object's address, so it lives as long as the test object. The env and
    // the server are remade for each test.
    TAutostartDouble fAutostart;
    std::unique_ptr<TTestEnv> fEnv;
    std::unique_ptr<TCannedServer> fServer;

    // Needs init to have created fServer. The URL is written before TfMain is constructed.
    std::unique_ptr<TfMain> Window()
    {
        TRegistry reg;
        reg.OpenKey(Settings::kSettingsKey, true);
        reg.WriteString(QStringLiteral("servicehost"), fServer->BaseUrl());
        reg.CloseKey();
        return std::make_unique<TfMain>();
    }

private slots:
    void initTestCase()
    {
        TMessageBox::SetAnswering(true);
        TAutostart::SetCurrent(&fAutostart);
    }
    void init()
    {
        fEnv = std::make_unique<TTestEnv>();
        fServer = std::make_unique<TCannedServer>();
    }
    void cleanup()
    {
        // Waits up to 20 s for fetches to finish before the server they talk to is destroyed.
        QVERIFY(QTest::qWaitFor([] { return TebayAuctionsFetch::RunningCount() == 0; }, 20000));
        // A closed main window stops the searches for good; the next test starts afresh.
        TebayAuctionsFetch::EndShutdown();
        fServer.reset();
        fEnv.reset();
    }

    void AddEditAndDeleteGoThroughTheEditor()
    {
        auto w = Window();
        QCOMPARE(Names(*w), QStringList({""}));

        WhenEditorOpens([](TdAlert* editor) { editor->reject(); });
        Find<QPushButton>(w.get(), "btnAddNewAlert")->click();
        QCOMPARE(Names(*w), QStringList({""}));

        WhenEditorOpens([](TdAlert* editor) {
            Find<QLineEdit>(editor, "edName")->setText(QStringLiteral("Clocks"));
            Find<QLineEdit>(editor, "edKeywords")->setText(QStringLiteral("brass clock"));
            Find<QPushButton>(editor, "btnSaveChanges")->click();
        });
        Find<QPushButton>(w.get(), "btnAddNewAlert")->click();
        QCOMPARE(Names(*w), QStringList({"Clocks"}));
        QVERIFY(w->findChild<TStringGrid*>(QStringLiteral("sgAlerts"))
                    ->Cell(0, 3)
                    .contains(QStringLiteral("<a href=\"edit\">Edit</a>")));

        WhenEditorOpens([](TdAlert* editor) {
            QCOMPARE(Find<QLineEdit>(editor, "edName")->text(), QStringLiteral("Clocks"));
            Find<QLineEdit>(editor, "edName")->setText(QStringLiteral("Old clocks"));
            Find<QPushButton>(editor, "btnSaveChanges")->click();
        });
        w->sgAlertsAnchorClick(0, QStringLiteral("edit"));
        QCOMPARE(Names(*w), QStringList({"Old clocks"}));

        WhenEditorOpens(
            [](TdAlert* editor) { Find<QPushButton>(editor, "btnDeleteAlert")->click(); });
        w->sgAlertsAnchorClick(0, QStringLiteral("edit"));
        QCOMPARE(Names(*w), QStringList({""}));
        // No message box was raised through add, edit and delete.
        QVERIFY(TMessageBox::Shown().empty());
    }

    void ARunWithNewItemsAsksForTheSoundOnce()
    {
        TdAudioTrack sound;
        // Points the global sound window at this local one. It is cleared at the end because the
        // local is destroyed when the test returns.
        dAudioTrack = &sound;
        auto w = Window();
        // Loud has the audio alert on and Quiet has it off; neither is set to automatic mode.
        for (const bool audio : {true, false}) {
            TQuery q(w->Connection());
            TAlert a =
                TAlert::CreateNew(q, audio ? QStringLiteral("Loud") : QStringLiteral("Quiet"),
                                  QStringLiteral("k"), QStringLiteral("United States"));
            a.SetStartedWithin(6);
            a.SetAudioAlert(audio);
            a.Save(q);
        }
        w->LoadAlerts();
        QCOMPARE(Names(*w), QStringList({"Loud", "Quiet"}));

        for (int row : {0, 1}) {
            // Each run gets its own canned answer with new items. Only the sounds played since
            // this run began are compared, so Loud plays ALERT once and Quiet plays nothing.
            fServer->Add(TCannedServer::Body(NewItems()));
            const qsizetype before = PlayedWaveResources().size();
            w->sgAlertsAnchorClick(row, QStringLiteral("run"));
            QVERIFY(QTest::qWaitFor([] { return TebayAuctionsFetch::RunningCount() == 0; }, 20000));
            const QStringList played = PlayedWaveResources().mid(before);
            QCOMPARE(played, row == 0 ? QStringList({"ALERT"}) : QStringList());
        }
        dAudioTrack = nullptr;
    }
};

QTEST_MAIN(TestMainEditor)
#include "test_main_editor.moc"
