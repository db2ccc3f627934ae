#include "cls.TextFetch.h"

#include "untHttp.h"

TTextFetch::TTextFetch(const QString& url, THttpClient& client) : fUrl(url), fClient(client) {}

TTextFetch::~TTextFetch()
{
    fAbort = true;
    wait();
    fClient.SetAbortFlag(nullptr);
}

void TTextFetch::run()
{
    fClient.SetAbortFlag(&fAbort);
    const QString text = HttpGetText(fUrl, fClient);
    if (!fAbort)
        emit Fetched(text);
}
