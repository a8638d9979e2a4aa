#ifndef SITEADDRESSES_H
#define SITEADDRESSES_H

#include <QString>
#include <QStringList>

// The addresses one step of an update asks the mod's site at: settings.ini's URL first, then each usable mirror in
// the order written. A step starts at URL and moves on only when the address it asked failed it, so a copy that
// answers is never passed over for one further down the list.
class SiteAddresses
{
public:
    SiteAddresses() = default;
    // mirrors: the usable ones (ModSettings::usableMirrors()); one written twice, or as URL, is asked once.
    SiteAddresses(const QString &url, const QStringList &mirrors);

    QString current() const { return addresses.value(index); }
    // The address asked now is URL itself: its failures read as they do without mirrors.
    bool atUrl() const { return index == 0; }
    // The address asked now and those after it, for a step that follows the one that answered.
    QStringList fromCurrent() const { return addresses.mid(index); }
    // To the next address; false, staying where it was, after the last.
    bool moveOn();
    void restart() { index = 0; }

private:
    QStringList addresses;
    int index = 0;
};

#endif // SITEADDRESSES_H
