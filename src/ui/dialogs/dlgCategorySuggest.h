#pragma once

#include "cls.ebaycategorySuggest.h"

#include <QDialog>

#include <atomic>
#include <memory>

namespace Ui {
class TdCategorySuggest;
}

// Suggests eBay categories for a keyword; the user picks one for the alert.
class TdCategorySuggest : public QDialog
{
    Q_OBJECT

public:
    explicit TdCategorySuggest(QWidget* parent = nullptr);
    ~TdCategorySuggest() override;

    // The opener's eBay site; the service suggests from the United States tree whatever it is.
    void SetSiteID(int siteId) { fSiteID = siteId; }
    // After OK: the chosen category (id 0 when none).
    int SelectedID() const { return fSelectedID; }
    const QString& SelectedName() const { return fSelectedName; }

    void aFindSuggestionsExecute();
    // `row` counts data rows from 0.
    void sgSuggestionsClickCell(int row, int column);
    void alCategorySuggestUpdate();
    void aUseSelectedExecute();

    // True while the service is asked; the window stays responsive meanwhile.
    bool Searching() const { return fSearching; }

private:
    void FormCreate();
    void ShowSuggestions(const TCategorySuggestions& suggestions);

    std::unique_ptr<Ui::TdCategorySuggest> ui;
    int fSiteID = 0;
    int fSelectedID = 0;
    QString fSelectedName;
    bool fSearching = false;
    bool fFilling = false;
    // Shared with a fetch under way, which may outlive the window.
    std::shared_ptr<std::atomic<bool>> fAbort = std::make_shared<std::atomic<bool>>(false);
};
