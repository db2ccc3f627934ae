#pragma once

#include "cls.Alert.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class TConnection;
class TQuery;

namespace Ui {
class TdAlert;
}

// Creates, changes or deletes one alert. exec() == Accepted means something was written.
class TdAlert : public QDialog
{
    Q_OBJECT

public:
    // `deleteAlert` removes an alert with its items (the main window's DeleteAlert).
    TdAlert(TConnection& connection, std::function<void(int)> deleteAlert,
            QWidget* parent = nullptr);
    ~TdAlert() override;

    // Fills the dialog from the stored alert; false when there is none (the dialog then adds a
    // new alert). Called at most once, before the dialog is shown.
    bool LoadAlert(int id);

    void aSaveChangesExecute();
    void aDeleteAlertExecute();
    void alDlgAlertUpdate();
    void UpdateFormStateEvent();
    void lbInitCategorySelectClick();
    void lbSearchHelpClick();
    void lbAudioSelectorClick();
    void cbMisspellingsClick();

    // The chosen category, as the record will store it.
    int CategoryID() const { return fCategoryID; }
    const QString& CategoryName() const { return fCategoryName; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(TConnection& connection);
    void UpdateFormState();
    void ShowSelectedCategory();
    // Copies the controls into the record, through its setters.
    void CopyControlsTo(TAlert& alert) const;
    void SaveFailed(const QString& reason);
    // The price key filter: true when the typed character is to be discarded.
    static bool edOnlyNumbers(const QKeyEvent* key);

    std::unique_ptr<Ui::TdAlert> ui;
    std::function<void(int)> fDeleteAlert;
    std::optional<TAlert> fAlert;
    std::unique_ptr<TQuery> fQuery;
    int fCategoryID = 0;
    QString fCategoryName;
};
