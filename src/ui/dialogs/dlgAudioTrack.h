#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TdAudioTrack;
}

// Where the user picks the one alert sound of the program and previews it; it also plays the sound
// when a search finds new items. Created once at start-up; closing only hides it.
class TdAudioTrack : public QDialog
{
    Q_OBJECT

public:
    explicit TdAudioTrack(QWidget* parent = nullptr);
    ~TdAudioTrack() override;

    // Plays the sound chosen in the list.
    void btnPreviewClick();
    // Shows the window without a modal loop, usable beside the modal window `opener` is in.
    void ShowFrom(QWidget* opener);

private:
    void FormCreate();
    void cbSoundsChange(int index);
    void btnCloseClick();

    std::unique_ptr<Ui::TdAudioTrack> ui;
};

// The application-wide sound window; null until start-up creates it.
extern TdAudioTrack* dAudioTrack;
