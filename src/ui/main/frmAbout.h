#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfAbout;
}

// The about window: product, version, ownership, support and the maker's web address.
// Application-wide: "OK" and the frame only hide it.
class TfAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TfAbout(QWidget* parent = nullptr);
    ~TfAbout() override;

    void btnOkClick();

private:
    std::unique_ptr<Ui::TfAbout> ui;
};

// The application-wide about window; null until start-up creates it.
extern TfAbout* fAbout;
