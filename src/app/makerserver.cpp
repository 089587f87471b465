/*
 * Reads the server address from the settings on each call, so a changed setting counts at once,
 * and answers an empty URL for what it cannot use; page addresses are built on that result and
 * pass the emptiness on.
 */
#include "app/makerserver.h"
#include "platform/applog.h"

#include <QSettings>

const QString MakerServer::addressKey = QStringLiteral("MakerServer/baseAddress");
const QString MakerServer::defaultAddress = QStringLiteral("https://www.quellmarsoftware.com");

QUrl MakerServer::baseAddress()
{
    const QString text = QSettings().value(addressKey, defaultAddress).toString().trimmed();
    if (text.isEmpty())
        return QUrl();
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.hasQuery() || url.hasFragment()) {
        qCWarning(lcApp).noquote() << "The server address" << text << "is not an http or https address; not used.";
        return QUrl();
    }
    return url;
}

QUrl MakerServer::pageAddress(const QString& page)
{
    QUrl url = baseAddress();
    if (url.isEmpty())
        return url;
    QString path = url.path();
    // The page brings its own leading slash: "/app/" with "/feedback.php" becomes
    // "/app/feedback.php".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + page);
    return url;
}
