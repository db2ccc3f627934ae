// Pictures of the tray pop-up and the results page with sample content, for looking at them:
//   results_shots [folder]   (run offscreen or under xvfb-run; prints the folder it wrote)
// The page's pictures come from a demo service started on a free port.
#include "ServiceProcess.h"
#include "TestEnv.h"
#include "untCode.h"
#include "untDateFunctions.h"
#include "untResultsBrowser.h"
#include "untResultsPage.h"
#include "untSearchResponse.h"
#include "untTrayAlert.h"
#include "untWebLoader.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Keeps the event loop running for ms milliseconds so loads and paints go on. The 5 ms sleep
// between rounds stops the loop from spinning.
void Wait(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool Save(QWidget& widget, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TTestEnv env;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir::temp().filePath(QStringLiteral("bidlark-shots"));
    QDir().mkpath(folder);

    TServiceProcess service;
    const QString host = service.BaseUrl().mid(7);
    // The ages are in seconds and go through SecondsToText. The third title holds markup and an
    // ampersand, and the fourth sample has no picture.
    const struct
    {
        const char* title;
        const char* price;
        const char* buyNow;
        const char* currency;
        int bids;
        int age;
        bool picture;
    } samples[] = {
        {"Vintage brass desk lamp with green glass shade", "24.50", "", "USD", 7, 95, true},
        {"Art deco table lamp, chrome, fully working", "61.00", "85.00", "GBP", 3, 1260, true},
        {"Pair of bedside lamps <b>not bold</b> & co", "12.00", "", "EUR", 0, 3725, true},
        {"Industrial cage pendant light", "18.75", "30.00", "AUD", 12, 7322, false},
        {"Banker's lamp, solid brass base, original switch", "140.00", "199.99", "USD", 21, 40210,
         true},
    };
    QStringList lines;
    // The id is incremented before use, so the first item is 110551234501, and its picture is
    // /img/110551234501.png.
    qint64 id = 110551234500;
    for (const auto& s : samples) {
        const TResultPageItem item{QString::number(++id),
                                   QString::fromUtf8(s.title),
                                   QString::number(s.bids),
                                   QString::fromLatin1(s.price),
                                   QString::fromLatin1(s.buyNow),
                                   QString::fromLatin1(s.currency),
                                   s.picture ? host + QStringLiteral("/img/%1.png").arg(id)
                                             : QString()};
        lines += ResultPageRow(item, SecondsToText(s.age));
    }
    // The page template is found relative to the test data folder; without it the tool exits with
    // 1 before writing anything.
    QFile templ(QStringLiteral(BIDLARK_TEST_DATA "/../../resources/_mytmpf.dat"));
    if (!templ.open(QIODevice::ReadOnly))
        return 1;
    QTemporaryDir pageDir;
    const QString page = pageDir.filePath(QStringLiteral("data.html"));
    SaveTextToFile(page, FillResultTemplate(QString::fromUtf8(templ.readAll()),
                                            lines.join(QStringLiteral("\r\n"))));

    TResultsBrowser browser;
    browser.resize(760, 560);
    browser.show();
    browser.OpenPage(page);
    // Polls up to 200 times 50 ms, about 10 seconds, until the loader has nothing pending and at
    // least one picture has arrived. Another 400 ms follows for painting.
    for (int i = 0; i < 200 && (browser.Loader()->Pending() > 0 || browser.Pictures().Count() == 0);
         ++i)
        Wait(50);
    Wait(400);
    Save(browser, folder, QStringLiteral("results_page.png"));

    TTrayAlertWindow popup;
    popup.SetTimes(600000, 1);
    TAPIError error;
    error.ErrorCode = QStringLiteral("18");
    error.SeverityCode = QStringLiteral("Error");
    error.LongMessage = QStringLiteral("The category you chose is not valid for this site.");
    popup.AddMessage(NewItemsMessage(QStringLiteral("Brass lamps"), 3, 1));
    popup.AddMessage(WarningMessage(QStringLiteral("Brass lamps"), QStringLiteral("150"), 1));
    popup.AddMessage(ErrorMessage(QStringLiteral("Old radios"), error, 2));
    // Three Previous presses, one per message, come before the loop, whose Next presses then step
    // across the messages.
    for (int i = 0; i < 3; ++i)
        popup.btnPreviousClick();
    // The three messages side by side, twice the size: the window is small.
    QImage sheet(3 * 2 * popup.width() + 2 * 8, 2 * popup.height(), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < 3; ++i) {
        Wait(50);
        const QPixmap shot = popup.grab();
        // Each shot starts at i times one doubled width plus a gap, and fast scaling keeps the
        // pixels sharp.
        painter.drawPixmap(
            i * (2 * popup.width() + 8), 0,
            shot.scaled(shot.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        popup.btnNextClick();
    }
    painter.end();
    const QString sheetPath = QDir(folder).filePath(QStringLiteral("popup.png"));
    std::printf("%s %s\n", sheet.save(sheetPath) ? "wrote" : "could not write",
                qPrintable(sheetPath));
    // Prints the folder last, after the per-file lines.
    std::printf("%s\n", qPrintable(folder));
    return 0;
}
