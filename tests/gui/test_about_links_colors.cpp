// The about and recommended-links windows, and the colour scheme.
#include "CannedServer.h"
#include "TestEnv.h"
#include "dlgRecommendedLinks.h"
#include "frmAbout.h"
#include "frmSoftwareColors.h"
#include "untGlobals.h"
#include "untSettings.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <memory>

namespace {
// The colour of the button's picture near its top and bottom edges, in the middle.
QPair<QColor, QColor> TopAndBottom(QPushButton& button)
{
    // The fixed size keeps the sample points stable: x 60 is the middle of 120 columns, and rows 2
    // and 29 sit just inside the top and bottom of rows 0 to 31.
    button.resize(120, 32);
    // grab() paints the widget into a pixmap without it being shown, so the colours come from the
    // style as painted.
    const QImage image = button.grab().toImage();
    return {image.pixelColor(60, 2), image.pixelColor(60, 29)};
}

// Each channel may differ by up to 10 so that small rendering differences in a gradient still
// pass; for example #6F6B6D is near #696B6D, since red differs by 6. Alpha is not compared.
bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 10 && std::abs(a.green() - b.green()) <= 10 &&
           std::abs(a.blue() - b.blue()) <= 10;
}
} // namespace

// QtTest runs each private slot as a test; init and cleanup run around every one of them.
class TestAboutLinksColors : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestEnv> fEnv;

private slots:
    void init()
    {
        // Each test gets its own test environment, so settings written by one test, such as the
        // service host, do not reach the next.
        fEnv = std::make_unique<TTestEnv>();
        // The title is read by the windows under test; the checks below expect it as "Bidlark", as
        // "Bidlark Recommended links" and in "Bidlark v2.0.0".
        gbAppTitle = QStringLiteral("Bidlark");
    }
    void cleanup() { fEnv.reset(); }

    void AboutShowsTheVersionAndOkOnlyHidesIt()
    {
        TfAbout about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QCOMPARE(about.findChild<QLabel*>("Version")->text(), QStringLiteral("Version 2.0.0"));
        QCOMPARE(about.findChild<QLabel*>("ProductName")->text(), QStringLiteral("Bidlark"));
        QCOMPARE(about.size(), QSize(308, 202));
        // The QPointer goes null if the window is destroyed, so checking it after OK proves that
        // OK only hides the window and it can be shown again.
        QPointer<TfAbout> alive(&about);
        for (int i = 0; i < 2; ++i) {
            about.show();
            QVERIFY(about.isVisible());
            QTest::mouseClick(about.findChild<QPushButton*>("btnOk"), Qt::LeftButton);
            QVERIFY(!about.isVisible());
            QVERIFY(alive);
        }
    }

    void LinksPageLoadsOnceAtCreationAndItsLinksStayInside()
    {
        // The two bodies are answered in turn; the first page carries a relative link to the
        // second.
        TCannedServer server(
            {TCannedServer::Body(QByteArray("<html><body><p>First page</p>"
                                            "<a href=\"/more/links\">More</a></body></html>")),
             TCannedServer::Body(QByteArray("<html><body><p>Second page</p></body></html>"))});
        {
            // The service host must be written before the window is built, because the window asks
            // for its page at creation; the block ends the registry object before that.
            TRegistry r;
            r.OpenKey(Settings::kSettingsKey, true);
            r.WriteString("servicehost", server.BaseUrl());
        }
        TdRecommendedLinks links;
        // The spy is connected after construction, so this relies on PageShown arriving later from
        // the event loop rather than inside the constructor.
        QSignalSpy shown(&links, &TdRecommendedLinks::PageShown);
        QCOMPARE(links.windowTitle(), QStringLiteral("Recommended links"));
        QCOMPARE(links.findChild<QLabel*>("lbHeader")->text(),
                 QStringLiteral("Bidlark Recommended links"));
        QVERIFY(shown.wait(20000));
        QVERIFY(links.WebBrowser1()->toPlainText().contains("First page"));
        // Exactly one request, for this path, was made for the first page.
        QCOMPARE(server.Targets(), QStringList({"/program_recommended_links.php"}));

        // Emitting the signal stands in for a click; the relative href is resolved against the
        // service host, as the CurrentUrl check shows.
        emit links.WebBrowser1()->anchorClicked(QUrl("/more/links"));
        QVERIFY(shown.wait(20000));
        QVERIFY(links.WebBrowser1()->toPlainText().contains("Second page"));
        QCOMPARE(links.CurrentUrl(), QUrl(server.BaseUrl() + "/more/links"));

        // Showing the window again keeps the page and asks for nothing.
        links.show();
        links.close();
        links.show();
        // The short wait gives any new request time to arrive before the count is checked.
        QTest::qWait(100);
        QVERIFY(links.WebBrowser1()->toPlainText().contains("Second page"));
        QCOMPARE(server.RequestCount(), 2);

        // A page that cannot be loaded shows an error page in its place.
        emit links.WebBrowser1()->anchorClicked(QUrl("/missing"));
        QVERIFY(shown.wait(20000));
        QVERIFY(links.WebBrowser1()->toPlainText().contains("This page cannot be displayed"));
    }

    // Styles 7 and -1 are outside the known styles and must paint like style 0; a disabled button
    // is flat #F2F2F2 at both rows.
    void ButtonStylesPaintTheirGradientsAndUnknownStylesLookNormal_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("bottom");
        QTest::newRow("normal") << 0 << true << QColor("#696B6D") << QColor("#5A5B5C");
        QTest::newRow("add") << 1 << true << QColor("#FE0C0C") << QColor("#DA1316");
        QTest::newRow("save") << 2 << true << QColor("#85C03D") << QColor("#66BC43");
        QTest::newRow("unknown style 7") << 7 << true << QColor("#696B6D") << QColor("#5A5B5C");
        QTest::newRow("unknown style -1") << -1 << true << QColor("#696B6D") << QColor("#5A5B5C");
        QTest::newRow("normal disabled") << 0 << false << QColor("#F2F2F2") << QColor("#F2F2F2");
    }
    void ButtonStylesPaintTheirGradientsAndUnknownStylesLookNormal()
    {
        QFETCH(int, style);
        QFETCH(bool, enabled);
        QFETCH(QColor, top);
        QFETCH(QColor, bottom);
        QPushButton button("Download");
        button.setEnabled(enabled);
        ApplyButtonStyle(&button, style);
        const auto [gotTop, gotBottom] = TopAndBottom(button);
        // On failure the message shows the colour that was actually painted.
        QVERIFY2(Near(gotTop, top), qPrintable(gotTop.name()));
        QVERIFY2(Near(gotBottom, bottom), qPrintable(gotBottom.name()));
        QCOMPARE(button.font().pixelSize(), 13);
        QVERIFY(button.font().bold());
        QCOMPARE(button.font().families().value(0), QStringLiteral("Georgia"));
        QCOMPARE(button.font().styleHint(), QFont::Serif);
    }

    void TemplateWindowStylesTheMainWindow()
    {
        QMainWindow main;
        main.setWindowTitle("Form caption");
        auto* central = new QWidget(&main);
        main.setCentralWidget(central);
        // Each button's object name equals its text, so findChild can find it below.
        for (const char* name :
             {"btnAddNewAlert", "btnTableView", "btnTextImageView", "btnDeleteAlert"})
            (new QPushButton(name, central))->setObjectName(name);
        main.menuBar()->addMenu("Program");

        // Building the colours window with the main window is what styles the main window; the
        // colours window itself stays hidden.
        TfSoftwareColors colors(&main);
        QCOMPARE(main.windowTitle(), QStringLiteral("Bidlark v2.0.0"));
        QCOMPARE(main.palette().color(QPalette::Window), QColor("#F7F7F7"));
        QVERIFY(main.autoFillBackground());
        // Buttons styled by ApplyButtonStyle give the expected style sheets, so the check compares
        // sheet text rather than pixels.
        QPushButton sample[2];
        ApplyButtonStyle(&sample[0], bsNormal);
        ApplyButtonStyle(&sample[1], bsAdd);
        QCOMPARE(main.findChild<QPushButton*>("btnAddNewAlert")->styleSheet(),
                 sample[1].styleSheet());
        for (const char* name : {"btnTableView", "btnTextImageView", "btnDeleteAlert"})
            QCOMPARE(main.findChild<QPushButton*>(name)->styleSheet(), sample[0].styleSheet());
        QVERIFY(main.menuBar()->styleSheet().contains("#E8E8E8"));
        QVERIFY(!colors.isVisible());
        // The lambda is called at once to build the expected save-button sheet.
        QCOMPARE(colors.findChild<QPushButton*>("btnSaveChanges")->styleSheet(), [] {
            QPushButton save;
            ApplyButtonStyle(&save, bsSave);
            return save.styleSheet();
        }());
    }
};

// QTEST_MAIN makes main() for this class, and the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(TestAboutLinksColors)
#include "test_about_links_colors.moc"
