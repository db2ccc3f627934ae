/*
 * Shows the search service's keyword syntax as an HTML table built from a fixed list of rows. The
 * table is set as the text of a label when the dialog is built. HelpTable is static, so the same
 * table can be produced without a dialog.
 */
#include "dlgSearchHelp.h"

#include "frmSoftwareColors.h"
#include "ui_dlgSearchHelp.h"

namespace {
// One table row. The modifier and example are escaped on output, while what and returns are
// written as given because they carry <i> markup and entities.
struct TSyntaxRow
{
    const char* modifier;
    const char* what;
    const char* example;
    const char* returns;
};

// Written for the rules of the service's keyword reader.
const TSyntaxRow kRows[] = {
    {"blank", "Every word must occur", "ipod nano",
     "items with both <i>ipod</i> and <i>nano</i>, in any order"},
    {", (comma)", "Outside parentheses, the same as a blank", "ipod,nano",
     "items with both <i>ipod</i> and <i>nano</i>"},
    {"( , )", "Words in parentheses, separated by commas, are alternatives", "(ipod,zune) 30gb",
     "items with <i>ipod</i> or <i>zune</i>, and <i>30gb</i>"},
    {"\" \"", "Words in double quotes are an exact phrase", "\"ipod nano\"",
     "items with <i>ipod nano</i>, these words in this order"},
    {"- (minus)", "Leaves out items with the word", "ipod -case",
     "items with <i>ipod</i> but without <i>case</i>"},
    {"-( , )", "Leaves out items with any of the words", "ipod -(case,charger)",
     "items with <i>ipod</i> and neither <i>case</i> nor <i>charger</i>"},
    {"* (asterisk)", "Stands for one or more characters at the end of a word", "sh*",
     "items with <i>shoe</i>, <i>shirt</i>, <i>shelf</i>&hellip; but not <i>sh</i> alone"},
};
} // namespace

TdSearchHelp::TdSearchHelp(QWidget* parent) : QDialog(parent), ui(new Ui::TdSearchHelp)
{
    ui->setupUi(this);
    FormCreate();
    ui->imgSearchHelp->setText(HelpTable());
    // Close ends the dialog through accept().
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TdSearchHelp::~TdSearchHelp() = default;

void TdSearchHelp::FormCreate()
{
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnClose, bsNormal);
}

QString TdSearchHelp::HelpTable()
{
    QString html = QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
        "style=\"border-color:#B0B0B0; border-style:solid;\">"
        "<tr style=\"background-color:#5A5B5C; color:white;\">"
        "<th align=\"left\">Modifier</th><th align=\"left\">What it does</th>"
        "<th align=\"left\">Example of use</th><th align=\"left\">The search will return</th>"
        "</tr>");
    bool shaded = false;
    // Rows alternate white and grey, starting with white: of the seven rows, the 1st, 3rd, 5th and
    // 7th are white and the 2nd, 4th and 6th grey.
    for (const TSyntaxRow& row : kRows) {
        html += shaded ? QStringLiteral("<tr style=\"background-color:#E8E8E8;\">")
                       : QStringLiteral("<tr style=\"background-color:#FFFFFF;\">");
        // The example is set in code type so that its blanks, quotes and signs read exactly as
        // they are to be typed.
        html += QStringLiteral("<td><b>") + QString::fromUtf8(row.modifier).toHtmlEscaped() +
                QStringLiteral("</b></td><td>") + QString::fromUtf8(row.what) +
                QStringLiteral("</td><td><code>") + QString::fromUtf8(row.example).toHtmlEscaped() +
                QStringLiteral("</code></td><td>") + QString::fromUtf8(row.returns) +
                QStringLiteral("</td></tr>");
        shaded = !shaded;
    }
    html += QStringLiteral(
        "</table><p>Letter case and punctuation do not matter: <code>iPod</code> finds "
        "<i>ipod</i> and <i>IPOD</i>.</p>");
    return html;
}
