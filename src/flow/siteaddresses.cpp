/*
 * Builds the address list without repeats and steps an index along it, never past the last entry.
 */
#include "siteaddresses.h"

SiteAddresses::SiteAddresses(const QString &url, const QStringList &mirrors)
    : addresses{url}
{
    for (const QString &mirror : mirrors)
        if (!addresses.contains(mirror))
            addresses << mirror;
}

bool SiteAddresses::moveOn()
{
    if (index + 1 >= addresses.size())
        return false;
    ++index;
    return true;
}
