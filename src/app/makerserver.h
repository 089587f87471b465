#pragma once

#include <QString>
#include <QUrl>

// The maker's web server, which answers the update check, serves the installers and takes
// feedback. Its base address is a setting so that it can be moved (and tests can serve it
// from 127.0.0.1); the pages hang below it.
class MakerServer
{
public:
    // Settings key of the base address.
    static const QString addressKey;
    // The base address used while the setting is absent.
    static const QString defaultAddress;

    // The base address from the settings; an empty URL when it is blank or not an http or
    // https address with a host (no server configured).
    static QUrl baseAddress();
    // The address of a page below the base address ("/feedback.php"); empty when no server
    // is configured.
    static QUrl pageAddress(const QString& page);
};
