#pragma once

#include <QDialog>

#include <memory>

class QKeyEvent;

namespace Ui {
class TdProxy;
}

// The proxy settings window. Created hidden at start-up, which loads the stored settings before
// any fetch; closing it (by its button or its frame) stores them and makes them the settings of
// every later fetch. Application-wide: closing only hides it.
class TdProxy : public QDialog
{
    Q_OBJECT

public:
    explicit TdProxy(QWidget* parent = nullptr);
    ~TdProxy() override;

    void cbUseProxyClick();
    // True when the typed character may reach the port field.
    static bool edProxyPortKeyPress(const QKeyEvent& key);
    void btnCloseClick();

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CopyToSettings();
    std::unique_ptr<Ui::TdProxy> ui;
};

// The application-wide proxy window; null until start-up creates it.
extern TdProxy* dProxy;
