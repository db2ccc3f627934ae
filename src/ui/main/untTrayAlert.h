#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QPropertyAnimation;

namespace Ui {
class TTrayAlertWindow;
}

// The pop-up above the notification area: a small frameless window in the bottom-right corner of
// the screen holding a pile of messages in the search engine's mini-HTML, one shown at a time
// with "n of m", buttons to page, delete one message or close. It fades in, stays 5 s (longer
// while the mouse rests on it) and then fades out, hides and forgets its messages. Messages added
// while it is shown join the same pile. Links report their anchor.
//
// The window is always top-level, never a child of `owner`, so that it shows while the main
// window is hidden in the tray or minimised; it is deleted together with `owner`.
class TTrayAlertWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 110;
    static constexpr int kDisplayMs = 5000;
    static constexpr int kFadeMs = 400;
    static constexpr qreal kOpacity = 210.0 / 255.0;

    explicit TTrayAlertWindow(QWidget* owner = nullptr);
    ~TTrayAlertWindow() override;

    // Adds a message to the pile, shows it and the window, and restarts the display time.
    void AddMessage(const QString& miniHtml);
    int MessageCount() const { return static_cast<int>(fMessages.size()); }
    // 0-based index of the message shown; -1 when the pile is empty.
    int CurrentIndex() const { return fCurrent; }
    // The shown message as the window renders it (translated HTML).
    QString CurrentMessage() const;
    QString CounterText() const;

    // Shorter times for tests.
    void SetTimes(int displayMs, int fadeMs);

    void btnPreviousClick();
    void btnNextClick();
    void btnDeleteClick();
    void btnCloseClick();

signals:
    void AnchorClicked(const QString& anchor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ShowCurrent();
    void PlaceOnScreen();
    void FadeIn();
    void FadeOut();
    void HideAndForget();

    std::unique_ptr<Ui::TTrayAlertWindow> ui;
    QStringList fMessages;
    int fCurrent = -1;
    QTimer fDisplay;
    QPropertyAnimation* fFade;
    int fFadeMs = kFadeMs;
    bool fFadingOut = false;
};
