/*
 * Plays and hands out the built-in alert sounds held as Qt resources. A name is matched against
 * kWaveResources regardless of letter case and mapped to :/sounds/<name>.wav, after the resources
 * have been registered once. Playback keeps one QSoundEffect per sound and stops the effect
 * started last before starting another.
 */
#include "untSound_gui.h"

#include "untLog.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include <map>

// The sounds are compiled into a static library, so their registration must be asked for (and
// outside any namespace).
static void InitSoundResources()
{
    Q_INIT_RESOURCE(sounds);
}

namespace {
QStringList gPlayed;

void InitResources()
{
    // A function-local static runs the registration only once, even when first calls are
    // concurrent.
    static const bool done = (InitSoundResources(), true);
    Q_UNUSED(done);
}

QString ResourceName(const QString& name)
{
    for (const QString& known : kWaveResources) {
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return known;
    }
    return QString();
}

QString ResourcePath(const QString& resource)
{
    return QStringLiteral(":/sounds/") + resource + QStringLiteral(".wav");
}

// One effect per sound, loaded on first use and kept: later plays start at once.
QSoundEffect* Effect(const QString& resource)
{
    static std::map<QString, QPointer<QSoundEffect>> effects;
    QPointer<QSoundEffect>& effect = effects[resource];
    if (!effect) {
        effect = new QSoundEffect(QCoreApplication::instance());
        // There is one lambda expression, so all effects share it and its static flag; a load
        // error is therefore logged once for all sounds together.
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [e = effect.data()] {
            static bool told = false;
            if (e->status() == QSoundEffect::Error && !told) {
                told = true;
                siMain.LogString("Alert sound could not be played", e->source().toString());
            }
        });
        // This gives qrc:/sounds/NAME.wav, the URL form of the resource path.
        effect->setSource(QUrl(QStringLiteral("qrc") + ResourcePath(resource)));
    }
    return effect;
}
} // namespace

QByteArray WaveResource(const QString& name)
{
    InitResources();
    const QString resource = ResourceName(name);
    if (resource.isEmpty())
        return QByteArray();
    QFile file(ResourcePath(resource));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void PlayWaveResource(const QString& name)
{
    InitResources();
    const QString resource = ResourceName(name);
    if (resource.isEmpty() || !QFile::exists(ResourcePath(resource)))
        return;
    // The name is recorded before the audio-output check, so tests see every accepted play even
    // without a device.
    gPlayed << resource;

    if (QMediaDevices::defaultAudioOutput().isNull()) {
        static bool told = false;
        if (!told) {
            told = true;
            siMain.LogMessage("No audio output: alert sounds are silent");
        }
        return;
    }
    static QPointer<QSoundEffect> playing;
    QSoundEffect* effect = Effect(resource);
    if (playing && playing != effect)
        playing->stop();
    // Stopping first makes a repeat of the same sound start over from the beginning.
    effect->stop();
    effect->play();
    playing = effect;
}

const QStringList& PlayedWaveResources()
{
    return gPlayed;
}
