#pragma once

// What the update window tests share: an isolated data folder and settings store, the service
// host setting, the test release key, answered message boxes, and the window's controls by name.

#include "ReleaseTools.h"
#include "TestEnv.h"
#include "dlgCheckUpdates.h"
#include "untGlobals.h"
#include "untMessageBox.h"
#include "untSettings.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

class TUpdateWindowFixture
{
public:
    void Init()
    {
        fEnv = std::make_unique<TTestEnv>();
        gbSavePath = fEnv->DataHome() + QStringLiteral("/");
        gbReleasePublicKey = kTestReleasePublicKey;
        TMessageBox::SetAnswering(true);
        TMessageBox::ClearShown();
        fEnded = 0;
        TdCheckUpdates::EndProgram = [this] { ++fEnded; };
    }
    void Cleanup()
    {
        fWindow.reset();
        TMessageBox::SetAnswering(false);
        TMessageBox::ClearShown();
        fEnv.reset();
    }

    static void SetServiceHost(const QString& baseUrl)
    {
        TRegistry r;
        r.OpenKey(Settings::kSettingsKey, true);
        r.WriteString(QStringLiteral("servicehost"), baseUrl);
    }

    // A new window; its start-up check is stopped unless `keepStartupCheck`.
    TdCheckUpdates& Window(bool keepStartupCheck = false)
    {
        fWindow = std::make_unique<TdCheckUpdates>();
        if (!keepStartupCheck)
            fWindow->findChild<QTimer*>(QStringLiteral("tmStartUpdateCheck"))->stop();
        return *fWindow;
    }

    template <class T> T* Control(const char* name) const
    {
        return fWindow->findChild<T*>(QLatin1String(name));
    }
    QString Description() const { return Control<QTextEdit>("reDescription")->toPlainText(); }
    QString Status() const { return Control<QStatusBar>("StatusBar")->currentMessage(); }
    QPushButton* Button(const char* name) const { return Control<QPushButton>(name); }
    QString LabelText(const char* name) const { return Control<QLabel>(name)->text(); }

    // Runs one check by hand and waits until it is shown.
    bool CheckNow()
    {
        QSignalSpy done(fWindow.get(), &TdCheckUpdates::CheckFinished);
        if (fWindow->isVisible())
            QTest::mouseClick(Button("btnCheckNow"), Qt::LeftButton);
        else
            fWindow->btnCheckNowClick();
        return done.wait(20000);
    }
    bool WaitForDownloadEnd()
    {
        return QTest::qWaitFor([this] { return !fWindow->Downloading(); }, 60000);
    }

    QString Marker() const { return gbSavePath + QStringLiteral("update"); }
    QString Downloaded() const
    {
        return fWindow->UpdateTempFolder() + Updates::InstallerFileName();
    }

    std::unique_ptr<TTestEnv> fEnv;
    std::unique_ptr<TdCheckUpdates> fWindow;
    int fEnded = 0;
};
