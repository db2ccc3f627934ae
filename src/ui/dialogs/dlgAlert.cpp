/*
 * Edits one alert. The dialog either loads an existing row by id with its own query or starts
 * empty for a new alert, copies the row's fields into the controls, and on save checks the values,
 * inserts a row if needed, copies the controls back and saves. fAlert holds the loaded or created
 * alert. Whether it is set decides if Delete is shown and if saving inserts first. Deletion goes
 * to the callback given at construction, and the dialog runs no delete statement itself. The two
 * price fields pass through an event filter that drops typed characters other than digits and the
 * full stop.
 */
#include "dlgAlert.h"

#include "dlgAudioTrack.h"
#include "dlgCategorySuggest.h"
#include "dlgSearchHelp.h"
#include "frmSoftwareColors.h"
#include "ui_dlgAlert.h"
#include "untCode.h"
#include "untLog.h"
#include "untMessageBox.h"
#include "untStore.h"
#include "untStrFunctions.h"

#include <QKeyEvent>

namespace {
const QString kUnableToSave = QStringLiteral("Unable to save the alert");
const QString kUnitedStates = QStringLiteral("United States");
} // namespace

// deleteAlert may be empty; aDeleteAlertExecute then only closes the dialog.
TdAlert::TdAlert(TConnection& connection, std::function<void(int)> deleteAlert, QWidget* parent)
    : QDialog(parent), ui(new Ui::TdAlert), fDeleteAlert(std::move(deleteAlert))
{
    ui->setupUi(this);
    // Must run before anything touches fQuery: it creates the query and clears fAlert, so the
    // dialog starts as a new alert.
    FormCreate(connection);

    connect(ui->aSaveChanges, &QAction::triggered, this, &TdAlert::aSaveChangesExecute);
    connect(ui->aDeleteAlert, &QAction::triggered, this, &TdAlert::aDeleteAlertExecute);
    connect(ui->btnSaveChanges, &QPushButton::clicked, ui->aSaveChanges, &QAction::trigger);
    connect(ui->btnDeleteAlert, &QPushButton::clicked, ui->aDeleteAlert, &QAction::trigger);

    connect(ui->cbSearchType, &QComboBox::currentIndexChanged, this,
            &TdAlert::UpdateFormStateEvent);
    connect(ui->cbCountry, &QComboBox::currentIndexChanged, this, &TdAlert::UpdateFormStateEvent);
    connect(ui->rbDontSearchCategory, &QRadioButton::toggled, this, &TdAlert::UpdateFormStateEvent);
    connect(ui->rbSearchCategory, &QRadioButton::toggled, this, &TdAlert::UpdateFormStateEvent);
    connect(ui->cbAudio, &QCheckBox::toggled, this, &TdAlert::UpdateFormStateEvent);
    connect(ui->cbMisspellings, &QCheckBox::clicked, this, &TdAlert::cbMisspellingsClick);

    connect(ui->lbSearchHelp, &QLabel::linkActivated, this, &TdAlert::lbSearchHelpClick);
    connect(ui->lbInitCategorySelect, &QLabel::linkActivated, this,
            &TdAlert::lbInitCategorySelectClick);
    connect(ui->lbAudioSelector, &QLabel::linkActivated, this, &TdAlert::lbAudioSelectorClick);

    // Both price fields share this dialog's filter; eventFilter tells them apart from other
    // watched objects by pointer.
    ui->edMinPrice->installEventFilter(this);
    ui->edMaxPrice->installEventFilter(this);
    ui->edName->setFocus();
    // fAlert is empty here, so Delete starts hidden until LoadAlert or a partial save sets it.
    alDlgAlertUpdate();
}

TdAlert::~TdAlert() = default;

void TdAlert::FormCreate(TConnection& connection)
{
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnSaveChanges, bsSave);
    ApplyButtonStyle(ui->btnDeleteAlert, bsNormal);
    fAlert.reset();
    ui->pcAlertOptions->setCurrentIndex(0);
    fQuery = std::make_unique<TQuery>(connection);
}

// Returns false and leaves the controls untouched when an alert is already held, when the
// statement fails (logged), or when no row has this id.
bool TdAlert::LoadAlert(int id)
{
    if (fAlert)
        return false;
    try {
        fQuery->SetSQL(Sql::kAlertByIdNamed);
        fQuery->SetParam(QStringLiteral("ID"), id);
        fQuery->Open();
    } catch (const EDatabaseError& e) {
        siMain.LogString("Alert not loaded", QString::fromStdString(e.what()));
        fQuery->Close();
        return false;
    }
    if (fQuery->RecordCount() == 0) {
        fQuery->Close();
        return false;
    }
    // TAlert::Create reads the current row, so the query stays open until after the controls are
    // filled.
    fAlert = TAlert::Create(*fQuery);
    const TAlert& a = *fAlert;
    ui->edName->setText(a.Name());
    ui->edKeywords->setText(a.Keywords());
    // MatchFixedString compares without case; a country not in the list gives index -1, which
    // leaves the combo with no selection.
    ui->cbCountry->setCurrentIndex(ui->cbCountry->findText(a.Country(), Qt::MatchFixedString));
    ui->cbSearchType->setCurrentIndex(a.SearchType());
    ui->cbStartedWithin->setCurrentIndex(a.StartedWithin());
    ui->cbAutomaticMode->setChecked(a.AutomaticMode());
    ui->cbTimer->setCurrentIndex(a.AutomaticInterval());
    ui->cbSearchDesc->setChecked(a.SearchDescription());
    ui->cbListedPP->setChecked(a.ListedinPaypal());
    ui->cbMisspellings->setChecked(a.Misspellings());
    ui->cbAudio->setChecked(a.AudioAlert());
    ui->edMinPrice->setText(a.MinPrice());
    ui->edMaxPrice->setText(a.MaxPrice());
    if (a.UseCategory())
        ui->rbSearchCategory->setChecked(true);
    else
        ui->rbDontSearchCategory->setChecked(true);
    // The category lives in these fields, not in a control: the category picker changes them and
    // CopyControlsTo writes them back.
    fCategoryID = a.CategoryID();
    fCategoryName = a.CategoryName();
    // Called directly because the setters above emit no change signal when a value equals the
    // current one.
    UpdateFormState();
    fQuery->Close();
    alDlgAlertUpdate();
    return true;
}

void TdAlert::UpdateFormStateEvent()
{
    UpdateFormState();
}

void TdAlert::UpdateFormState()
{
    const bool byCategory = ui->rbSearchCategory->isChecked();
    ui->lbInitCategorySelect->setVisible(byCategory);
    ui->lbSelectedCategory->setVisible(byCategory);
    // The warning compares the exact country text, so it shows for every country but "United
    // States" while searching by category.
    ui->lbCategoryWarning->setVisible(byCategory && ui->cbCountry->currentText() != kUnitedStates);
    ui->lbAudioSelector->setVisible(ui->cbAudio->isChecked());
    // Only index 1 of the search type labels the time filter "Started Within"; every other index
    // reads "Ending Within".
    ui->lbTimeFilter->setText(ui->cbSearchType->currentIndex() == 1
                                  ? QStringLiteral("Started Within")
                                  : QStringLiteral("Ending Within"));
    ShowSelectedCategory();
}

void TdAlert::ShowSelectedCategory()
{
    // Shown as plain text without a buddy, so an ampersand shows as itself.
    ui->lbSelectedCategory->setText(fCategoryName.isEmpty() ? QStringLiteral("None selected")
                                                            : fCategoryName);
}

void TdAlert::CopyControlsTo(TAlert& alert) const
{
    alert.SetName(ui->edName->text());
    alert.SetKeywords(ui->edKeywords->text());
    alert.SetCountry(ui->cbCountry->currentText());
    alert.SetSearchType(ui->cbSearchType->currentIndex());
    alert.SetStartedWithin(ui->cbStartedWithin->currentIndex());
    alert.SetAutomaticMode(ui->cbAutomaticMode->isChecked());
    alert.SetAutomaticInterval(ui->cbTimer->currentIndex());
    alert.SetSearchDescription(ui->cbSearchDesc->isChecked());
    alert.SetListedinPaypal(ui->cbListedPP->isChecked());
    alert.SetMisspellings(ui->cbMisspellings->isChecked());
    alert.SetAudioAlert(ui->cbAudio->isChecked());
    alert.SetMinPrice(ui->edMinPrice->text());
    alert.SetMaxPrice(ui->edMaxPrice->text());
    alert.SetUseCategory(ui->rbSearchCategory->isChecked());
    alert.SetCategoryID(fCategoryID);
    alert.SetCategoryName(fCategoryName);
}

void TdAlert::SaveFailed(const QString& reason)
{
    TMessageBox::Error(this, kUnableToSave + QLatin1Char('\r') + reason);
}

void TdAlert::aSaveChangesExecute()
{
    // Trimmed text is written back so the checks and the saved values match what the fields show.
    ui->edName->setText(ui->edName->text().trimmed());
    ui->edKeywords->setText(ui->edKeywords->text().trimmed());

    QString reason;
    // Both checks run; with both fields empty the keyword message is shown because it is assigned
    // last.
    if (ui->edName->text().isEmpty())
        reason = QStringLiteral("No name entered for the alert");
    if (ui->edKeywords->text().isEmpty())
        reason = QStringLiteral("No keyword(s) entered for the alert");
    if (reason.isEmpty()) {
        // Refused values are found before anything is written, also for a new alert.
        TAlert candidate = fAlert ? *fAlert : TAlert();
        CopyControlsTo(candidate);
        reason = candidate.ValueProblem();
    }
    if (!reason.isEmpty()) {
        SaveFailed(reason);
        return;
    }

    try {
        // Only a new alert inserts a row; on a CreateNew error fAlert stays empty and the next
        // attempt inserts again.
        if (!fAlert) {
            TAlert created = TAlert::CreateNew(*fQuery, ui->edName->text(), ui->edKeywords->text(),
                                               ui->cbCountry->currentText());
            if (created.Error()) {
                SaveFailed(created.ErrorMsg());
                return;
            }
            fAlert = created;
        }
        siMain.LogInt("Alert ID", fAlert->Id());
        CopyControlsTo(*fAlert);
        // On failure the dialog stays open with fAlert kept, so the user can correct the values
        // and retry.
        if (!fAlert->Save(*fQuery)) {
            // A new alert's row exists now: the next attempt updates it.
            alDlgAlertUpdate();
            SaveFailed(fAlert->ErrorMsg());
            return;
        }
    } catch (const EDatabaseError& e) {
        siMain.LogString("Alert not saved", QString::fromStdString(e.what()));
        // Refreshes Delete's visibility, since a new alert's row may already exist when the
        // exception comes from Save.
        alDlgAlertUpdate();
        SaveFailed(QStringLiteral("The database refused it (%1)").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Clearing the held alert lets LoadAlert accept an id again if the dialog is reused.
    fAlert.reset();
    accept();
}

void TdAlert::aDeleteAlertExecute()
{
    // Ids of 0 or less and an empty callback skip deletion, but the dialog still closes as
    // accepted.
    if (fAlert && fAlert->Id() > 0 && fDeleteAlert)
        fDeleteAlert(fAlert->Id());
    accept();
}

void TdAlert::alDlgAlertUpdate()
{
    const bool existing = fAlert.has_value();
    ui->aDeleteAlert->setVisible(existing);
    ui->btnDeleteAlert->setVisible(existing);
}

void TdAlert::lbInitCategorySelectClick()
{
    TdCategorySuggest suggest(this);
    // Starts as "0", so the site id stays 0 when EbaySiteId leaves it unchanged; a non-numeric
    // result also falls back to 0.
    QString site = QStringLiteral("0");
    EbaySiteId(ui->cbCountry->currentText(), site);
    bool ok = false;
    const int siteId = site.toInt(&ok);
    suggest.SetSiteID(ok ? siteId : 0);
    // Cancel keeps the current category; accepting with no selection (id 0 or less) clears it.
    if (suggest.exec() == QDialog::Accepted) {
        fCategoryID = 0;
        fCategoryName.clear();
        if (suggest.SelectedID() > 0) {
            fCategoryID = suggest.SelectedID();
            fCategoryName = suggest.SelectedName();
        }
    }
    ShowSelectedCategory();
}

void TdAlert::lbSearchHelpClick()
{
    TdSearchHelp help(this);
    help.exec();
}

void TdAlert::lbAudioSelectorClick()
{
    // Nothing happens when no audio track dialog exists.
    if (dAudioTrack)
        dAudioTrack->ShowFrom(this);
}

void TdAlert::cbMisspellingsClick()
{
    // A warning only: the box stays checked with several keywords.
    if (ui->cbMisspellings->isChecked() && WordCount(ui->edKeywords->text()) > 1)
        TMessageBox::Error(this, QStringLiteral("You can only have one keyword using using "
                                                "mispelling option"));
}

// Returns true when the key must be swallowed.
bool TdAlert::edOnlyNumbers(const QKeyEvent* key)
{
    // Shortcuts (copy, paste, select all) and keys that type nothing pass; of typed characters
    // only digits, the full stop, backspace (8) and code 12 reach the field.
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return false;
    const QString typed = key->text();
    if (typed.isEmpty())
        return false;
    for (const QChar c : typed) {
        const char16_t code = c.unicode();
        // Example: typing "5a" gives '5' allowed, then 'a', which is neither allowed nor control,
        // so the whole key is swallowed.
        const bool allowed = code < 256 && ((code >= u'0' && code <= u'9') || code == u'.' ||
                                            code == 8 || code == 12);
        // Enter, Tab, Escape and Delete type nothing into the field; they keep their work.
        const bool control = code < 32 || code == 127;
        if (!allowed && !control)
            return true;
    }
    return false;
}

bool TdAlert::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true stops the key before it reaches the line edit; other events and other objects
    // go to the base filter.
    if ((watched == ui->edMinPrice || watched == ui->edMaxPrice) &&
        event->type() == QEvent::KeyPress && edOnlyNumbers(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}
