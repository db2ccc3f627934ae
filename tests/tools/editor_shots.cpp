// Saves pictures of the alert editor's pages, the search help, the suggestion dialog with answers
// from the demo service, and the sound window, to look at them: editor_shots [folder].
#include "ServiceProcess.h"
#include "TestEnv.h"
#include "cls.Alert.h"
#include "dlgAlert.h"
#include "dlgAudioTrack.h"
#include "dlgCategorySuggest.h"
#include "dlgSearchHelp.h"
#include "untSettings.h"
#include "untStore.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <cstdio>

namespace {
// The output folder, set in main before any Save call.
QString gOut;

void Save(QWidget& w, const QString& name)
{
    // Showing the widget and waiting for it to be exposed, plus 150 ms more, gives it time to lay
    // out and paint before the grab.
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    QTest::qWait(150);
    const QString file = gOut + QLatin1Char('/') + name + QStringLiteral(".png");
    w.grab().save(file);
    // Prints each file's path so the caller sees what was written.
    std::printf("%s\n", qPrintable(file));
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Takes the first argument as the folder, or the current directory; mkpath creates it when it
    // is missing.
    gOut = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(gOut);
    TTestEnv env;
    TServiceProcess service;
    {
        // Points the program's service host setting at the demo service before any dialog that
        // calls the service is built; the scope ends the registry handle.
        TRegistry reg;
        reg.OpenKey(Settings::kSettingsKey, true);
        reg.WriteString(QStringLiteral("servicehost"), service.BaseUrl());
    }
    const QString file = env.Root() + QStringLiteral("/DB.mdb");
    CreateSchema(file);
    TConnection conn;
    conn.Open(file);
    TQuery q(conn);
    TAlert a = TAlert::CreateNew(q, QStringLiteral("Vintage watches"),
                                 QStringLiteral("(seiko,omega) automatic -quartz"),
                                 QStringLiteral("United Kingdom"));
    // Filled-in filters, so the editor pages show values rather than empty fields.
    a.SetCategoryID(11450);
    a.SetCategoryName(QStringLiteral("Clothing, Shoes & Accessories"));
    a.SetUseCategory(true);
    a.SetSearchType(1);
    a.SetAudioAlert(true);
    a.SetAutomaticMode(true);
    a.SetAutomaticInterval(2);
    a.SetMinPrice(QStringLiteral("25"));
    a.SetMaxPrice(QStringLiteral("400.50"));
    a.Save(q);

    TdAudioTrack sound;
    // The global points at the local sound window while the dialogs exist and is cleared before
    // sound is destroyed at the end of main.
    dAudioTrack = &sound;
    {
        TdAlert editor(conn, {});
        editor.LoadAlert(a.Id());
        auto* pages = editor.findChild<QTabWidget*>(QStringLiteral("pcAlertOptions"));
        // One picture per tab, named from editor-1 upward.
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            Save(editor, QStringLiteral("editor-%1").arg(i + 1));
        }
        editor.hide();
    }
    {
        TdAlert adding(conn, {});
        Save(adding, QStringLiteral("editor-new"));
    }
    {
        TdSearchHelp help;
        Save(help, QStringLiteral("search-help"));
    }
    {
        TdCategorySuggest suggest;
        suggest.findChild<QLineEdit*>(QStringLiteral("edKeyword"))
            ->setText(QStringLiteral("phone case"));
        suggest.aFindSuggestionsExecute();
        (void)QTest::qWaitFor([&] { return !suggest.Searching(); }, 20000);
        auto* grid = suggest.findChild<QTableWidget*>(QStringLiteral("sgSuggestions"));
        grid->setCurrentCell(0, 0);
        Save(suggest, QStringLiteral("category-suggest"));
    }
    Save(sound, QStringLiteral("audio-track"));
    dAudioTrack = nullptr;
    return 0;
}
