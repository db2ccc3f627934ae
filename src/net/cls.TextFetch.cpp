/*
 * Runs one HttpGetText on the thread; destruction raises the abort flag and waits, and an aborted
 * fetch emits nothing.
 */
#include "cls.TextFetch.h"

#include "untHttp.h"

TTextFetch::TTextFetch(const QString& url) : fUrl(url), fClient(std::make_unique<THttpClient>())
{
    fClient->SetAbortFlag(&fAbort);
}

TTextFetch::~TTextFetch()
{
    fAbort = true;
    wait();
}

void TTextFetch::run()
{
    const QString text = HttpGetText(fUrl, *fClient);
    if (!fAbort)
        emit Fetched(text);
}
