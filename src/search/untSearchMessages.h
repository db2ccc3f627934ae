#pragma once

#include "untSearchAnswer.h"

#include <QString>

// The pop-up texts of a run, in the tray pop-up's mini-HTML. Texts from the network and the
// alert's name are HTML-escaped.
QString NewItemsMessage(const QString& alertName, int newItems, int alertId);
QString ErrorMessage(const QString& alertName, const TAPIError& error, int alertId);
QString WarningMessage(const QString& alertName, const QString& totalItems, int alertId);
QString UnreadableMessage(const QString& alertName, int alertId);
// The service refused the search; `reason` as RefusalReason gives it ("#2 bad signature").
QString RefusedMessage(const QString& alertName, const QString& reason, int alertId);
// The store could not take the run's results; `reason` in plain words ("the disk is full").
QString NotStoredMessage(const QString& alertName, const QString& reason, int alertId);
