/*
 * A frameless tool window keeps a pile of messages translated from mini-HTML and shows one at a
 * time, with a counter and paging buttons. AddMessage appends a message, makes it current, places
 * and fades the window in when it is hidden, and restarts fDisplay. fDisplay's timeout starts
 * FadeOut. The single fFade animation of windowOpacity serves both directions and ends in
 * HideAndForget only when fFadingOut is set; HideAndForget clears the pile. The pointer entering
 * stops the timer and turns a fade-out back, and leaving restarts the timer. Every change of
 * fMessages or fCurrent ends in ShowCurrent, which syncs the counter, text, margins and buttons.
 */
#include "untTrayAlert.h"

#include "ui_untTrayAlert.h"
#include "untMiniHtml.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTextFrame>

namespace {
// Window gradient, border and caption gradient of the pop-up.
const QColor kWindowTop(0xEB, 0xED, 0xED);
const QColor kWindowBottom(0xE8, 0xE8, 0xEA);
const QColor kBorder(0xA8, 0xAA, 0xAD);
const QColor kCaptionTop(0xE3, 0xE4, 0xE6);
const QColor kCaptionBottom(0xA8, 0xAA, 0xAD);
} // namespace

// The window has no parent so that it can show while the owner is hidden. Its lifetime is instead
// tied to the owner's destroyed signal.
TTrayAlertWindow::TTrayAlertWindow(QWidget* owner)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      ui(std::make_unique<Ui::TTrayAlertWindow>()), fFade(new QPropertyAnimation(this))
{
    ui->setupUi(this);
    if (owner)
        connect(owner, &QObject::destroyed, this, [this] { delete this; });
    // The pop-up can appear without taking focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The fixed size matches the arithmetic in PlaceOnScreen.
    setFixedSize(kWidth, kHeight);

    QFont font(QStringLiteral("MS Sans Serif"));
    // The style hint picks a sans-serif substitute when the named font is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);

    // Without this attribute the style sheet's gradient would not be painted behind the caption.
    ui->pCaption->setAttribute(Qt::WA_StyledBackground);
    ui->pCaption->setStyleSheet(
        QStringLiteral("#pCaption { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                       "stop:0 %1, stop:1 %2); }")
            .arg(kCaptionTop.name(), kCaptionBottom.name()));
    // The text area is transparent so that the window's own gradient, drawn in paintEvent, shows
    // through.
    ui->tbMessage->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    ui->tbMessage->viewport()->setAutoFillBackground(false);
    ui->tbMessage->setFocusPolicy(Qt::NoFocus);

    // Each button gets its style icon, size, no focus and click handler from this one table.
    const struct
    {
        QToolButton* button;
        QStyle::StandardPixmap icon;
        void (TTrayAlertWindow::*click)();
    } buttons[] = {
        {ui->btnPrevious, QStyle::SP_ArrowLeft, &TTrayAlertWindow::btnPreviousClick},
        {ui->btnNext, QStyle::SP_ArrowRight, &TTrayAlertWindow::btnNextClick},
        {ui->btnDelete, QStyle::SP_TrashIcon, &TTrayAlertWindow::btnDeleteClick},
        {ui->btnClose, QStyle::SP_TitleBarCloseButton, &TTrayAlertWindow::btnCloseClick},
    };
    for (const auto& b : buttons) {
        b.button->setIcon(style()->standardIcon(b.icon, nullptr, b.button));
        b.button->setIconSize(QSize(12, 12));
        b.button->setFixedSize(16, 16);
        b.button->setFocusPolicy(Qt::NoFocus);
        connect(b.button, &QToolButton::clicked, this, b.click);
    }
    connect(ui->tbMessage, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { emit AnchorClicked(url.toString()); });

    fDisplay.setSingleShot(true);
    fDisplay.setInterval(kDisplayMs);
    connect(&fDisplay, &QTimer::timeout, this, &TTrayAlertWindow::FadeOut);
    fFade->setTargetObject(this);
    fFade->setPropertyName("windowOpacity");
    // finished also fires at the end of a fade-in; only a fade-out may hide the window.
    connect(fFade, &QPropertyAnimation::finished, this, [this] {
        if (fFadingOut)
            HideAndForget();
    });
    // With the pile empty, fCurrent is -1, so the counter reads "0 of 0" and every button is
    // disabled.
    ShowCurrent();
}

TTrayAlertWindow::~TTrayAlertWindow() = default;

void TTrayAlertWindow::SetTimes(int displayMs, int fadeMs)
{
    fDisplay.setInterval(displayMs);
    fFadeMs = fadeMs;
}

void TTrayAlertWindow::AddMessage(const QString& miniHtml)
{
    fMessages.append(MiniHtmlToHtml(miniHtml));
    // The newest message becomes current: with two messages, adding a third gives index 2 and "3
    // of 3".
    fCurrent = MessageCount() - 1;
    ShowCurrent();
    // A hidden window fades in from opacity 0; a window fading out is turned back from its current
    // opacity.
    if (!isVisible()) {
        PlaceOnScreen();
        setWindowOpacity(0.0);
        show();
        FadeIn();
    } else if (fFadingOut) {
        FadeIn();
    }
    // Under the pointer the timer stays off; leaveEvent starts it when the pointer goes.
    if (!underMouse())
        fDisplay.start();
}

QString TTrayAlertWindow::CurrentMessage() const
{
    return fCurrent >= 0 ? fMessages.at(fCurrent) : QString();
}

QString TTrayAlertWindow::CounterText() const
{
    return ui->lbCounter->text();
}

void TTrayAlertWindow::btnPreviousClick()
{
    if (fCurrent > 0) {
        --fCurrent;
        ShowCurrent();
    }
}

void TTrayAlertWindow::btnNextClick()
{
    if (fCurrent + 1 < MessageCount()) {
        ++fCurrent;
        ShowCurrent();
    }
}

void TTrayAlertWindow::btnDeleteClick()
{
    // Deleting the last message hides the window. Otherwise the index is clamped: deleting index 2
    // of 3 leaves 2 messages, index 1, "2 of 2". Deleting the middle message shows the one after
    // it.
    if (fCurrent < 0)
        return;
    fMessages.removeAt(fCurrent);
    if (fMessages.isEmpty()) {
        HideAndForget();
        return;
    }
    fCurrent = std::min(fCurrent, MessageCount() - 1);
    ShowCurrent();
}

void TTrayAlertWindow::btnCloseClick()
{
    HideAndForget();
}

void TTrayAlertWindow::ShowCurrent()
{
    const int count = MessageCount();
    // The empty pile shows "0 of 0", because fCurrent is -1.
    ui->lbCounter->setText(QString::asprintf("%d of %d", fCurrent + 1, count));
    ui->tbMessage->setHtml(CurrentMessage());
    // Text margins of 4 pixels across and 1 down; new text brings a fresh root frame.
    QTextFrameFormat margins = ui->tbMessage->document()->rootFrame()->frameFormat();
    margins.setMargin(0);
    margins.setLeftMargin(4);
    margins.setRightMargin(4);
    margins.setTopMargin(1);
    margins.setBottomMargin(1);
    ui->tbMessage->document()->rootFrame()->setFrameFormat(margins);
    ui->btnPrevious->setEnabled(fCurrent > 0);
    ui->btnNext->setEnabled(fCurrent + 1 < count);
    ui->btnDelete->setEnabled(count > 0);
}

void TTrayAlertWindow::PlaceOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // right() and bottom() are the last pixels inside the area, hence the +1. In an area spanning
    // x 0 to 1919, x becomes 1720 and the window covers 1720 to 1919.
    move(area.right() - kWidth + 1, area.bottom() - kHeight + 1);
}

void TTrayAlertWindow::FadeIn()
{
    fFadingOut = false;
    fFade->stop();
    // Starting from the current opacity keeps a reversed fade from jumping. The duration is at
    // least 1 ms even when SetTimes is given 0.
    fFade->setDuration(std::max(1, fFadeMs));
    fFade->setStartValue(windowOpacity());
    fFade->setEndValue(kOpacity);
    fFade->start();
}

void TTrayAlertWindow::FadeOut()
{
    fFadingOut = true;
    fFade->stop();
    fFade->setDuration(std::max(1, fFadeMs));
    fFade->setStartValue(windowOpacity());
    fFade->setEndValue(0.0);
    fFade->start();
}

void TTrayAlertWindow::HideAndForget()
{
    // Timer and animation are stopped so neither acts on the hidden window, and the pile goes back
    // to empty.
    fFade->stop();
    fFadingOut = false;
    fDisplay.stop();
    hide();
    fMessages.clear();
    fCurrent = -1;
    ShowCurrent();
}

void TTrayAlertWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, kWindowTop);
    gradient.setColorAt(1, kWindowBottom);
    p.fillRect(rect(), gradient);
    p.setPen(kBorder);
    // Shrinking the rectangle by one pixel keeps the right and bottom border lines inside the
    // window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TTrayAlertWindow::enterEvent(QEnterEvent*)
{
    // Reading or aiming at a link: no hiding under the pointer.
    fDisplay.stop();
    if (fFadingOut)
        FadeIn();
}

void TTrayAlertWindow::leaveEvent(QEvent*)
{
    // The timer is only rearmed while visible, so leaving after a close does not start a later
    // fade.
    if (isVisible())
        fDisplay.start();
}
