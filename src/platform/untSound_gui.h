#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The six alert sounds carried inside the program, in the order of the sound list.
inline const QStringList kWaveResources = {QStringLiteral("ALERT"),   QStringLiteral("BUZZER"),
                                           QStringLiteral("CROWD"),   QStringLiteral("DOORBELL"),
                                           QStringLiteral("SUBDIVE"), QStringLiteral("WHOOPY")};

// Plays the named sound (letter case aside) without waiting; a sound still playing is cut off.
// An unknown name plays nothing. Without an audio output nothing plays and the log says so once.
void PlayWaveResource(const QString& name);

// The WAVE image of the named sound (letter case aside); empty for an unknown name.
QByteArray WaveResource(const QString& name);

// Tests: the sounds handed to playback so far (by resource name), audio output or not.
const QStringList& PlayedWaveResources();
