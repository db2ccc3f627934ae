// The alert sounds carried in the program, and the sound window: the choice, its storage and
// its preview.
#include "TestEnv.h"
#include "dlgAlert.h"
#include "dlgAudioTrack.h"
#include "untMessageBox.h"
#include "untSettings.h"
#include "untSound_gui.h"
#include "untStore.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <QtEndian>

#include <memory>

namespace {
// Reads a little-endian 32-bit value at byte offset at of the wave; the caller must keep at + 4
// within the array.
quint32 U32(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 U16(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Callers use the result without a null check, so the window must keep a combo box named cbSounds.
QComboBox* Sounds(TdAudioTrack& window)
{
    return window.findChild<QComboBox*>(QStringLiteral("cbSounds"));
}
} // namespace

class TestAudioTrack : public QObject
{
    Q_OBJECT

private:
    // Created in init and reset in cleanup, so each test runs with its own environment.
    std::unique_ptr<TTestEnv> fEnv;

private slots:
    void initTestCase() { TMessageBox::SetAnswering(true); }
    void init()
    {
        fEnv = std::make_unique<TTestEnv>();
        TMessageBox::ClearShown();
    }
    void cleanup() { fEnv.reset(); }

    // Each row gives one wave's sample rate, bits per sample and total byte size; the header
    // checks below derive every other field from these three.
    void SixWaveSoundsInTheirFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("size");
        QTest::newRow("ALERT") << "ALERT" << 8000 << 16 << 30728;
        QTest::newRow("BUZZER") << "BUZZER" << 11025 << 8 << 12206;
        QTest::newRow("CROWD") << "CROWD" << 22050 << 8 << 157400;
        QTest::newRow("DOORBELL") << "DOORBELL" << 8000 << 16 << 17400;
        QTest::newRow("SUBDIVE") << "SUBDIVE" << 8000 << 16 << 48724;
        QTest::newRow("WHOOPY") << "WHOOPY" << 8000 << 16 << 23400;
    }
    void SixWaveSoundsInTheirFormats()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(int, size);
        const QByteArray wave = WaveResource(name);
        QCOMPARE(wave.size(), size);
        QCOMPARE(wave.mid(0, 4), QByteArray("RIFF"));
        // Worked for ALERT: size 30728 gives a RIFF length of 30720, a byte rate of 8000 * 16 / 8
        // = 16000, a block align of 2 and a data length of 30684, so the 44-byte header is
        // followed by samples alone.
        QCOMPARE(U32(wave, 4), quint32(size - 8));
        QCOMPARE(wave.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(U32(wave, 16), 16u);
        QCOMPARE(U16(wave, 20), quint16(1)); // PCM
        QCOMPARE(U16(wave, 22), quint16(1)); // mono
        QCOMPARE(U32(wave, 24), quint32(rate));
        QCOMPARE(U32(wave, 28), quint32(rate * bits / 8));
        QCOMPARE(U16(wave, 32), quint16(bits / 8));
        QCOMPARE(U16(wave, 34), quint16(bits));
        QCOMPARE(wave.mid(36, 4), QByteArray("data"));
        QCOMPARE(U32(wave, 40), quint32(size - 44));
        // Lookup ignores letter case: the lower-case name yields the same bytes.
        QCOMPARE(WaveResource(name.toLower()), wave);
    }

    void UnknownNamesPlayNothing()
    {
        const qsizetype before = PlayedWaveResources().size();
        // Empty, unknown, path-like and extension-carrying names all give no data, and playing
        // them must not add to the played list.
        for (const char* name : {"", "BELL", "../sounds/ALERT", "ALERT.wav"}) {
            QVERIFY(WaveResource(QString::fromLatin1(name)).isEmpty());
            PlayWaveResource(QString::fromLatin1(name));
        }
        QCOMPARE(PlayedWaveResources().size(), before);
    }

    void TheChoiceIsStoredAndSurvivesARestart()
    {
        {
            TdAudioTrack window;
            // With nothing stored the list shows its first entry and holds six sounds, one per
            // wave.
            QCOMPARE(Sounds(window)->currentText(), QStringLiteral("Alert"));
            QCOMPARE(Sounds(window)->count(), 6);
            window.btnPreviewClick();
            QCOMPARE(PlayedWaveResources().last(), QStringLiteral("ALERT"));
            TRegistry reg;
            // Passes when the settings key cannot be opened or has no alerts value, so opening and
            // previewing alone store nothing.
            QVERIFY2(!reg.OpenKey(Settings::kSettingsKey, false) ||
                         !reg.ValueExists(QStringLiteral("alerts")),
                     "nothing is written until the user chooses");

            // Index 2 is Crowd; the change is stored at once, as AlertSound reads it back while
            // the window is still open.
            Sounds(window)->setCurrentIndex(2);
            QCOMPARE(Settings::AlertSound(), 2);
            // Two real button clicks must give two plays of the stored choice.
            window.findChild<QPushButton*>(QStringLiteral("btnPreview"))->click();
            window.findChild<QPushButton*>(QStringLiteral("btnPreview"))->click();
            QCOMPARE(PlayedWaveResources().mid(PlayedWaveResources().size() - 2),
                     QStringList({"CROWD", "CROWD"}));
        }
        // A new window, made after the first is destroyed, reads the stored index 2 back as a
        // restarted program would.
        TdAudioTrack restarted;
        QCOMPARE(Sounds(restarted)->currentText(), QStringLiteral("Crowd"));
        restarted.btnPreviewClick();
        QCOMPARE(PlayedWaveResources().last(), QStringLiteral("CROWD"));
        // Without an audio output nothing is asked of the user.
        QVERIFY(TMessageBox::Shown().empty());
    }

    void AStoredChoiceOutsideTheListFallsBackToTheFirstSound()
    {
        // 6 is one past the last index, -1 is below the first and 1000 is far out; each must
        // select index 0 and play ALERT.
        for (int stored : {6, -1, 1000}) {
            Settings::SetAlertSound(stored);
            TdAudioTrack window;
            QCOMPARE(Sounds(window)->currentIndex(), 0);
            window.btnPreviewClick();
            QCOMPARE(PlayedWaveResources().last(), QStringLiteral("ALERT"));
        }
    }

    void TheEditorOpensTheWindowBesideItself()
    {
        const QString file = fEnv->Root() + QStringLiteral("/DB.mdb");
        CreateSchema(file);
        TConnection conn;
        conn.Open(file);
        TdAudioTrack window;
        // Pointed at this local window so the editor's selector click shows it, and cleared again
        // before the window goes out of scope.
        dAudioTrack = &window;
        {
            TdAlert editor(conn, {});
            editor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&editor));
            editor.lbAudioSelectorClick();
            QVERIFY(window.isVisible());
            // The window is made transient for the editor's window, so it belongs to and stays
            // with the editor.
            QCOMPARE(window.windowHandle()->transientParent(), editor.windowHandle());
            window.findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
            QVERIFY(!window.isVisible());
        }
        dAudioTrack = nullptr;
    }
};

QTEST_MAIN(TestAudioTrack)
#include "test_audio_track.moc"
