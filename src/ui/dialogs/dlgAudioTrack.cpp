#include "dlgAudioTrack.h"

#include "frmSoftwareColors.h"
#include "ui_dlgAudioTrack.h"
#include "untSettings.h"
#include "untSound_gui.h"

#include <QStyle>
#include <QWindow>

TdAudioTrack* dAudioTrack = nullptr;

TdAudioTrack::TdAudioTrack(QWidget* parent) : QDialog(parent), ui(new Ui::TdAudioTrack)
{
    ui->setupUi(this);
    FormCreate();
    connect(ui->btnPreview, &QPushButton::clicked, this, &TdAudioTrack::btnPreviewClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TdAudioTrack::btnCloseClick);
    // Connected after the stored choice is restored, so that restoring writes nothing.
    connect(ui->cbSounds, &QComboBox::currentIndexChanged, this, &TdAudioTrack::cbSoundsChange);
}

TdAudioTrack::~TdAudioTrack() = default;

void TdAudioTrack::FormCreate()
{
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnPreview, bsNormal);
    ApplyButtonStyle(ui->btnClose, bsNormal);
    ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(32, 32));

    const int stored = Settings::AlertSound();
    // A stored index outside the list would leave no sound chosen and every alert silent.
    ui->cbSounds->setCurrentIndex(stored >= 0 && stored < ui->cbSounds->count() ? stored : 0);
}

void TdAudioTrack::btnPreviewClick()
{
    PlayWaveResource(ui->cbSounds->currentText());
}

void TdAudioTrack::cbSoundsChange(int index)
{
    if (index >= 0)
        Settings::SetAlertSound(index);
}

void TdAudioTrack::btnCloseClick()
{
    close();
}

void TdAudioTrack::ShowFrom(QWidget* opener)
{
    // A window that belongs to the modal one is not blocked by it.
    if (opener) {
        winId();
        if (QWindow* own = windowHandle())
            own->setTransientParent(opener->window()->windowHandle());
    }
    show();
    raise();
    activateWindow();
}
