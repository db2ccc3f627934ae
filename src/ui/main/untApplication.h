#pragma once

#include <QApplication>

// The program's application object. An exception that reaches the event dispatch goes to the
// crash reporter (a report and its dialog) instead of ending the program unannounced; the user
// may go on working or end the program as "Quit" does.
class TApplication : public QApplication
{
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Report(const QString& what);

    bool fReporting = false;
};
