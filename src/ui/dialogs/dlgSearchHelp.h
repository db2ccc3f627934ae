#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TdSearchHelp;
}

// The keyword syntax the search service understands, as a table with examples.
class TdSearchHelp : public QDialog
{
    Q_OBJECT

public:
    explicit TdSearchHelp(QWidget* parent = nullptr);
    ~TdSearchHelp() override;

    // The table: Modifier, What it does, Example of use, The search will return.
    static QString HelpTable();

private:
    void FormCreate();

    std::unique_ptr<Ui::TdSearchHelp> ui;
};
