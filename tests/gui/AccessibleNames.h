#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

// The controls of `window` a screen reader could not name, as "window.control".
// A combo box is named by its buddy label only: on Linux its accessible name is its value, and
// screen readers take what it is for from the label relation that setBuddy makes.
inline QStringList UnnamedControls(QWidget* window)
{
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    const auto labelled = [&labels](QWidget* w) {
        return std::any_of(labels.begin(), labels.end(),
                           [w](QLabel* l) { return l->buddy() == w; });
    };
    QStringList unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Parts of a composite control (a grid's headers, a list's popup, the menu bar's
        // overflow button) are named by it.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        bool named = true;
        if (qobject_cast<QComboBox*>(w)) {
            named = labelled(w);
        } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                   qobject_cast<QTextEdit*>(w)) {
            named = labelled(w) || !w->accessibleName().isEmpty();
        } else if (qobject_cast<QAbstractButton*>(w) ||
                   (qobject_cast<QLabel*>(w) && w->focusPolicy() != Qt::NoFocus)) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            named = a && !a->text(QAccessible::Name).trimmed().isEmpty();
        }
        if (!named)
            unnamed << window->objectName() + "." + w->objectName();
    }
    return unnamed;
}
