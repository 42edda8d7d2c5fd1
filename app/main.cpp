// Orvelin: sets up and services a ZIR serial data buffer.

#include "appsetup.h"
#include "form1.h"
#include "orvelin_version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char *const Help = R"(Použití: orvelin [volby Qt]

Orvelin nastavuje a obsluhuje datový zásobník ZIR (ZIR 01 a ZIR 02) připojený
k sériovému portu: pošle mu nastavení datové linky a čas, přečte jeho hodiny,
naplní jeho paměť zkušebními řádky nebo textovým souborem a vyprázdní ji do
okna terminálu, případně i do souboru.

Porty COM1 až COM4 jsou zařízení /dev/ttyS0 až /dev/ttyS3. Jiné zařízení
určí proměnné prostředí ORVELIN_COM1 až ORVELIN_COM4, například převodník
USB jako COM2:
  ORVELIN_COM2=/dev/ttyUSB0 orvelin
Konzoli jádra program nikdy neotevře.

Otevřít sériový port smí jen člen skupiny dialout:
  sudo adduser "$USER" dialout
a pak se odhlásit a znovu přihlásit.

Zvolené nastavení se ukládá do souboru wconfig.cfg v pracovní složce (ve
složce, ze které byl program spuštěn).

Každé vyprazdňování (i bez „Ulož do souboru“) zapisuje přijaté řádky, každý
dřív, než je ZIR smaže, také do deníku: do vlastního souboru pojmenovaného
datem a časem začátku ve složce ~/.local/share/orvelin/vyber
($XDG_DATA_HOME/orvelin/vyber). Nad 1 GiB se nejstarší soubory mažou.
Jinam deník přesune, nebo ho vypne, soubor ~/.config/orvelin/orvelin.conf:
  [journal]
  folder=/jina/slozka
  enabled=false

Volby:
  -h, --help     vypíše tuto nápovědu a skončí
  --version      vypíše verzi programu a skončí
Ostatní argumenty patří Qt (například -platform, -style).
)";

// Prints text as a command-line program does; a failed write (a full disk, a
// closed pipe) is an error, not a success.
int answer(const char *text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("orvelin: nelze zapsat na standardní výstup\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before Qt starts, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return answer(Help);
        if (std::strcmp(argv[i], "--version") == 0)
            return answer("orvelin " ORVELIN_VERSION "\n");
    }

    QApplication app(argc, argv);
    orv::prepareApplication();
    orv::TForm1 form;
    form.show();
    return app.exec();
}
