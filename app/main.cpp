// Orvelin: sets up and services a ZIR serial data buffer.

#include "app/appsetup.h"
#include "app/form1.h"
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

Porty COM1 až COM4: uzel portu COMn určí proměnná prostředí ORVELIN_COMn
(ORVELIN_COM1 až ORVELIN_COM4), jinak klíč COMn v oddílu [ports] souboru
~/.config/orvelin/orvelin.conf ($XDG_CONFIG_HOME/orvelin/orvelin.conf), jinak
platí /dev/ttyS0 až /dev/ttyS3. Převodník USB připojený poprvé dostane
nejnižší volné číslo COM, zapsané do souboru pod jeho jménem z
/dev/serial/by-id, a to mu zůstane i v jiné zásuvce a po restartu:
  [ports]
  COM3=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0
Převodník připojený za běhu okno samo najde. Konzoli jádra ani port, který
drží jiný program, program neotevře; bublina nad portem řekne proč.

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
Každý řádek je na disku (zapsaný a synchronizovaný) dřív, než ho ZIR smaže, aby
ani výpadek proudu nevzal nic potvrzeného. Na pomalém médiu to vypne
  [files]
  sync=false
s rizikem, že výpadek proudu vezme řádky posledních sekund.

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
