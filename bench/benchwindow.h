#pragma once
// The window driven by clicks, and the simulator joined to it.
#include "benchenv.h"
#include "zirsimprocess.h"

#include "formfixture.h"
#include "testutil.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvbench {

// The main window, as the program opens it, in the benchmark's folder, with
// its message boxes answered (and reported on stderr, but for the cable
// reminder) and its file dialog answered in advance: the tests' window
// fixture (tests/support/formfixture.h).
class Window {
public:
    // `captureFile`: the name the file dialog gives when asked.
    explicit Window(const QString &captureFile = QString());
    orv::TForm1 &form() { return *m_fixture.form; }
    QWidget *control(const char *name) const { return m_fixture.control<QWidget>(name); }
    template <class T>
    T *control(const char *name) const { return m_fixture.control<T>(name); }
    orv::ComPort *port() const { return m_fixture.port(); }
    void click(const char *name) { m_fixture.click(name); }
    void choose(const char *group, int item) { m_fixture.choose(group, item); }
    void setChecked(const char *box, bool on) { m_fixture.setChecked(box, on); }
    void showTransferPage() { m_fixture.showTransferPage(); }
    // The message boxes shown so far, texts only.
    QStringList messages() const { return m_fixture.texts(); }

private:
    orvtest::FormFixture m_fixture;
};

// Runs the event loop as the program does (the idle handler runs whenever it
// is about to wait) for `msecs`; nothing else wakes it.
void runFor(int msecs);
// Runs it until `done` holds, looking every `everyMs`, for at most `msecs`.
using orvtest::runUntil;

// The simulator and the window joined on COM2, the window on the page
// "Naplň / Vyber"; with a capture file, "Ukladat do souboru" ticked and the
// file dialog answering its name, so that "Vyber z ZIR" captures into it.
// `portFor`, when given, puts something between them: it is given the
// simulator's node and returns what COM2 is to be (a server's address), or
// an empty text when that failed.
class Rig {
public:
    Rig(const Env &env, const QStringList &simArgs, const QString &captureFile = QString(),
        const std::function<QString(const QString &node)> &portFor = {});
    // False when the simulator did not start; there is no window then.
    bool ok() const { return m_window != nullptr; }
    Zirsim &sim() { return m_sim; }
    Window &window() { return *m_window; }

private:
    Zirsim m_sim;
    std::unique_ptr<Window> m_window;
};

} // namespace orvbench
