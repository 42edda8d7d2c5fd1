#include "core/systemerror.h"

#include <cerrno>
#include <cstring>

namespace orv {

namespace {

// Each error once, with its words for a file and, where a port's differ,
// for a device.
struct Words {
    int error;
    const char *file;
    const char *device; // nullptr: as for a file
};

constexpr Words Table[] = {
    {ENOENT, "složka neexistuje", "zařízení neexistuje"},
    {ENOTDIR, "část cesty není složka", nullptr},
    {EACCES, "přístup odepřen", "chybí oprávnění (skupina dialout)"},
    {EPERM, "přístup odepřen", "chybí oprávnění (skupina dialout)"},
    // A file is opened without following a link at its name (O_NOFOLLOW):
    // then the link itself gives ELOOP, as does a loop of links on the way.
    {ELOOP, "na jeho místě je odkaz, nebo cesta vede smyčkou odkazů", "cesta k zařízení vede smyčkou odkazů"},
    {EISDIR, "je to složka", nullptr},
    {ENXIO, "není to obyčejný soubor", "za uzlem není žádné zařízení"},
    {ENODEV, "není to obyčejný soubor", "zařízení bylo odpojeno"},
    {EROFS, "disk je jen pro čtení", nullptr},
    {ENOSPC, "disk je plný", nullptr},
    {EDQUOT, "překročena kvóta disku", nullptr},
    {EFBIG, "soubor by byl příliš velký", nullptr},
    {ENAMETOOLONG, "jméno je příliš dlouhé", nullptr},
    {ETXTBSY, "soubor je používán", nullptr},
    {EBUSY, "soubor je používán", "port používá jiný program"},
    {EIO, "chyba vstupu nebo výstupu", "chyba vstupu nebo výstupu zařízení"},
    {EPIPE, "čtenář už skončil", "spojení se zařízením bylo přerušeno"},
    {ESHUTDOWN, "spojení bylo přerušeno", "spojení se zařízením bylo přerušeno"},
    {ENOTTY, "není to terminál", "zařízení není sériový port"},
    {EINVAL, "neplatný požadavek", "ovladač portu odmítl požadavek"},
    {ETIMEDOUT, "vypršel čas", "zařízení neodpovídá"},
    {EMFILE, "program má otevřeno příliš mnoho souborů", nullptr},
    {ENFILE, "systém má otevřeno příliš mnoho souborů", nullptr},
    {ENOMEM, "nedostatek paměti", nullptr},
    // A connection to a port's server on the network.
    {ECONNREFUSED, "spojení odmítnuto", "server spojení odmítl (na portu nic neposlouchá)"},
    {ECONNRESET, "spojení bylo přerušeno", "server spojení přerušil"},
    {ECONNABORTED, "spojení bylo přerušeno", "spojení se serverem bylo přerušeno"},
    {EHOSTUNREACH, "počítač není dosažitelný", nullptr},
    {EHOSTDOWN, "počítač není dosažitelný", nullptr},
    {ENETUNREACH, "síť není dosažitelná", nullptr},
    {ENETDOWN, "síť není dostupná", nullptr},
    {EADDRNOTAVAIL, "adresa není na tomto počítači dostupná", nullptr},
    {EAFNOSUPPORT, "systém tento druh adresy nepodporuje", nullptr},
    {EEXIST, "soubor toho jména už existuje", nullptr},
    {EWOULDBLOCK, "soubor je zamčený: zapisuje do něj jiné vyprazdňování nebo jiný program",
     "zařízení je dočasně nedostupné"},
    {EINTR, "přerušeno signálem", nullptr},
    {EBADF, "soubor není otevřen", "port není otevřen"},
    {EXDEV, "soubor nelze přesunout na jiný disk", nullptr},
    {ENOTEMPTY, "složka není prázdná", nullptr},
    {EMLINK, "příliš mnoho odkazů na soubor", nullptr},
    {EOVERFLOW, "soubor je pro tento program příliš velký", nullptr},
    {ENOLCK, "soubor nelze zamknout", nullptr},
    {ESTALE, "soubor na síťovém disku už neexistuje", nullptr},
    {ENOTSUP, "souborový systém to nepodporuje", "ovladač portu to nepodporuje"},
    {ENOSYS, "systém to nepodporuje", nullptr},
    {EUCLEAN, "souborový systém je poškozený", nullptr},
    {ENOMEDIUM, "v mechanice není médium", nullptr},
    {ENOBUFS, "systému došly vyrovnávací paměti", nullptr},
    {EREMOTEIO, "chyba vstupu nebo výstupu na vzdálené straně", nullptr},
    {ECANCELED, "operace byla zrušena", nullptr},
    {EFAULT, "chybná adresa v paměti", nullptr},
};

} // namespace

QString withoutFullStop(const QString &text)
{
    QString plain = text.trimmed();
    while (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    return plain.isEmpty() ? QStringLiteral("neznámá chyba") : plain;
}

QString errorText(int error, ErrorSubject subject)
{
    for (const Words &known : Table) {
        if (known.error == error)
            return QString::fromUtf8(subject == ErrorSubject::Device && known.device ? known.device : known.file);
    }
    return withoutFullStop(QString::fromLocal8Bit(std::strerror(error)));
}

int errorFromSystemText(const QString &text)
{
    const QString trimmed = text.trimmed();
    for (const Words &known : Table) {
        if (trimmed == QString::fromLocal8Bit(std::strerror(known.error)))
            return known.error;
    }
    return 0;
}

} // namespace orv
