/*
 * Every message box goes through Show, which either runs a modal QMessageBox with plain,
 * line-normalised text or, while answering is on, shows nothing: it records the box and returns a
 * queued or default answer. The switch, the answer queue and the record are file-wide state. Tests
 * turn answering on, queue answers with SetNextAnswer, run the code, then read Shown and call
 * ClearShown. Turning answering off drops unused answers but keeps the record.
 */
#include "untMessageBox.h"

#include "untGlobals.h"

#include <QWidget>

#include <deque>

namespace TMessageBox {
namespace {
bool gAnswering = false;
std::deque<QMessageBox::StandardButton> gAnswers;
std::vector<TShown> gShown;
} // namespace

QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton)
{
    // The box is recorded before any answer is picked, so Shown lists every box, including those
    // decided by a queued answer. With nothing queued, AskYesNo returns Yes, its default, and
    // Error returns Ok, because it has no default but does have an Ok button.
    if (gAnswering) {
        gShown.push_back({icon, text, buttons});
        if (!gAnswers.empty()) {
            const auto answer = gAnswers.front();
            gAnswers.pop_front();
            return answer;
        }
        if (defaultButton != QMessageBox::NoButton)
            return defaultButton;
        return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::NoButton;
    }
    // The program separates a box's lines with a carriage return alone, which Qt would not break.
    QString shown = text;
    // "\r\n" must be replaced before a lone '\r', or each pair would become two line breaks.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A fixed fallback title is used while gbAppTitle is still empty.
    QMessageBox box(icon, gbAppTitle.isEmpty() ? QStringLiteral("Bidlark") : gbAppTitle, shown,
                    buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec returns the clicked standard button as an int.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Error(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Critical, text);
}

void Information(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Information, text);
}

bool AskYesNo(QWidget* parent, const QString& text)
{
    return Show(parent, QMessageBox::Information, text, QMessageBox::Yes | QMessageBox::No,
                QMessageBox::Yes) == QMessageBox::Yes;
}

void SetAnswering(bool on)
{
    gAnswering = on;
    // Only the queued answers are dropped; the record of shown boxes stays until ClearShown.
    if (!on)
        gAnswers.clear();
}

void SetNextAnswer(QMessageBox::StandardButton answer)
{
    gAnswers.push_back(answer);
}

const std::vector<TShown>& Shown()
{
    return gShown;
}

void ClearShown()
{
    gShown.clear();
}

} // namespace TMessageBox
