// The pop-up above the tray: the pile of messages, its buttons, links, placement and auto-hide.
#include "LinkClick.h"
#include "untSearchResponse.h"
#include "untTrayAlert.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

class TestTrayAlert : public QObject
{
    Q_OBJECT

private:
    // Every message has a bold "Message n", which the tests look for in CurrentMessage, and a link
    // whose anchor is n.
    static QString Message(int n)
    {
        return QStringLiteral("<b>Message %1</b><br><ahref=\"%1\">here</a>").arg(n);
    }
    // Finds a tool button by object name. The result is null when no child has that name.
    static QToolButton* Button(TTrayAlertWindow& w, const char* name)
    {
        return w.findChild<QToolButton*>(QString::fromLatin1(name));
    }

private slots:
    void MessagesPileUpInOneWindowWithCounterAndButtons()
    {
        TTrayAlertWindow w;
        // A first time of one minute keeps the window from hiding on its own while the buttons are
        // clicked.
        w.SetTimes(60000, 1);
        QVERIFY(!w.isVisible());
        // Before any message the counter reads "0 of 0" and the window stays hidden.
        QCOMPARE(w.CounterText(), QStringLiteral("0 of 0"));
        for (int n = 1; n <= 3; ++n)
            w.AddMessage(Message(n));
        QVERIFY(w.isVisible());
        QCOMPARE(w.MessageCount(), 3);
        QCOMPARE(w.CounterText(), QStringLiteral("3 of 3"));
        QVERIFY(w.CurrentMessage().contains(QStringLiteral("Message 3")));
        // The newest message is shown, so at "3 of 3" nothing follows and Next is disabled.
        QVERIFY(!Button(w, "btnNext")->isEnabled());

        // Paging stops at both ends.
        const struct
        {
            const char* button;
            const char* counter;
            int shown;
        } steps[] = {
            {"btnPrevious", "2 of 3", 2},
            {"btnPrevious", "1 of 3", 1},
            {"btnPrevious", "1 of 3", 1},
            {"btnNext", "2 of 3", 2},
            // Delete drops the shown message and shows the one after it, or the last one.
            {"btnDelete", "2 of 2", 3},
            {"btnDelete", "1 of 1", 1},
        };
        // Traced from "3 of 3": two Previous clicks reach "1 of 3" and a third one leaves it
        // there. Next goes to "2 of 3". Delete then removes message 2 and shows message 3 as "2 of
        // 2". Delete on that last one shows message 1 as "1 of 1".
        for (const auto& s : steps) {
            QTest::mouseClick(Button(w, s.button), Qt::LeftButton);
            QCOMPARE(w.CounterText(), QString::fromLatin1(s.counter));
            QVERIFY2(w.CurrentMessage().contains(QStringLiteral("Message %1").arg(s.shown)),
                     s.button);
        }
        // With one message left both ends are reached, so Previous is disabled too.
        QVERIFY(!Button(w, "btnPrevious")->isEnabled());
        // Deleting the only message hides the window and empties the pile.
        QTest::mouseClick(Button(w, "btnDelete"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.MessageCount(), 0);

        // Close hides and forgets the pile; the next message starts a new one.
        w.AddMessage(Message(4));
        w.AddMessage(Message(5));
        QTest::mouseClick(Button(w, "btnClose"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.MessageCount(), 0);
        w.AddMessage(Message(6));
        QCOMPARE(w.CounterText(), QStringLiteral("1 of 1"));
    }

    void ButtonsAreNamedForTheirTips()
    {
        TTrayAlertWindow w;
        for (const char* name : {"Previous", "Next", "Delete", "Close"}) {
            const QByteArray object = QByteArray("btn") + name;
            QToolButton* b = Button(w, object.constData());
            QVERIFY2(b, name);
            QCOMPARE(b->toolTip(), QString::fromLatin1(name));
            QCOMPARE(b->accessibleName(), QString::fromLatin1(name));
        }
    }

    void SitsInTheBottomRightCornerFramelessAndFadesToItsOpacity()
    {
        TTrayAlertWindow w;
        w.SetTimes(60000, 20);
        w.AddMessage(Message(1));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The window has a fixed size of 200 by 110, and its frame's bottom-right corner sits on
        // that of the screen's available area, outside any reserved panels.
        QCOMPARE(w.size(), QSize(200, 110));
        QCOMPARE(w.frameGeometry().bottomRight(), area.bottomRight());
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        // Frameless, but not kept above other windows.
        QVERIFY(!(w.windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(w.isWindow());
        // QTRY_COMPARE polls until the fade reaches its final opacity. A read right after
        // AddMessage could still catch the fade running.
        QTRY_COMPARE(w.windowOpacity(), 210.0 / 255.0);
    }

    void LinkReportsItsAnchorAndColourNamesRender()
    {
        TTrayAlertWindow w;
        w.SetTimes(60000, 1);
        QSignalSpy anchors(&w, &TTrayAlertWindow::AnchorClicked);
        // The plain text still holds "<i>Lamps</i> & co", so the title's markup is shown as text,
        // not rendered.
        w.AddMessage(NewItemsMessage(QStringLiteral("<i>Lamps</i> & co"), 2, 42));
        auto* browser = w.findChild<QTextBrowser*>(QStringLiteral("tbMessage"));
        QVERIFY(browser);
        const QString text = browser->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("New Items: <i>Lamps</i> & co")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("2 new auction(s) found.")));

        // "lark" of the heading is red, "Bid" black and italic.
        QTextCursor cursor = browser->document()->find(QStringLiteral("lark"));
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::red));
        cursor = browser->document()->find(QStringLiteral("Bid"));
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::black));
        QVERIFY(cursor.charFormat().fontItalic());

        // ClickLink clicks the anchor "42" in the browser. The window passes the anchor on through
        // AnchorClicked and does not hide.
        QVERIFY(ClickLink(browser, QStringLiteral("42")));
        QCOMPARE(anchors.count(), 1);
        QCOMPARE(anchors.at(0).at(0).toString(), QStringLiteral("42"));
        QVERIFY(w.isVisible());
    }

    void HidesAfterTheDisplayTimeAndForgetsItsMessages()
    {
        TTrayAlertWindow w;
        w.SetTimes(50, 10);
        w.AddMessage(Message(1));
        w.AddMessage(Message(2));
        QVERIFY(w.isVisible());
        // With 50 ms to show, QTRY_VERIFY waits until the timer hides the window, and hiding drops
        // both messages.
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.MessageCount(), 0);
        QCOMPARE(w.CounterText(), QStringLiteral("0 of 0"));

        // Shown again by the next message, fading in from nothing.
        w.SetTimes(60000, 20);
        w.AddMessage(Message(3));
        QVERIFY(w.isVisible());
        QCOMPARE(w.MessageCount(), 1);
        QTRY_COMPARE(w.windowOpacity(), 210.0 / 255.0);
    }

    void StaysWhileThePointerRestsOnIt()
    {
        TTrayAlertWindow w;
        w.SetTimes(50, 1);
        w.AddMessage(Message(1));
        // The enter event goes straight to the window, so no real pointer has to move. The 300 ms
        // wait is well past the 50 ms display time.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(&w, &enter);
        QTest::qWait(300);
        QVERIFY(w.isVisible());
        QCOMPARE(w.MessageCount(), 1);
        QEvent leave(QEvent::Leave);
        // After the pointer leaves, the timer runs again and the window hides.
        QApplication::sendEvent(&w, &leave);
        QTRY_VERIFY(!w.isVisible());
    }

    void GoesWithItsOwner()
    {
        auto* owner = new QWidget;
        // The owner is passed to the constructor but does not become the parent widget. The alert
        // stays a top-level window, yet it is deleted with the owner, which QPointer shows by
        // turning null.
        QPointer<TTrayAlertWindow> w = new TTrayAlertWindow(owner);
        QVERIFY(!w->parentWidget());
        delete owner;
        QVERIFY(w.isNull());
    }
};

QTEST_MAIN(TestTrayAlert)
#include "test_tray_alert.moc"
