#pragma once

#include <QMessageBox>
#include <QString>

#include <vector>

class QWidget;

// Every message box of the program goes through here, so that tests can answer boxes in advance
// and read what was shown: a modal box never blocks a test.
namespace TMessageBox {

// The box's title is the program's title; the text is shown as plain text.
QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// An error box with an OK button.
void Error(QWidget* parent, const QString& text);
// An information box with an OK button.
void Information(QWidget* parent, const QString& text);
// An information box with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

// Tests: while answering is on, no box is shown. Each box takes the next queued answer, or its
// default button (OK when it has none), and is recorded.
struct TShown
{
    QMessageBox::Icon icon;
    QString text;
    QMessageBox::StandardButtons buttons;
};
void SetAnswering(bool on);
void SetNextAnswer(QMessageBox::StandardButton answer);
const std::vector<TShown>& Shown();
void ClearShown();

} // namespace TMessageBox
