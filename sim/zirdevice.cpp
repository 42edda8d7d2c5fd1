#include "sim/zirdevice.h"

#include <QJsonDocument>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace orv::sim {

namespace {

constexpr qsizetype MaxEvents = 200'000;

LineKey keyOf(const Pty::LineSettings &s)
{
    return {s.baud, s.stopBits};
}

// Microseconds from `fromUs` to `toUs`, at most a minute; 0 when past. Waits
// are timed to the microsecond, not rounded up to whole milliseconds, so that
// paced bytes keep to the wire's timing.
qint64 usUntil(qint64 fromUs, qint64 toUs)
{
    // The cap of a minute does no harm: the loop wakes, finds nothing due and works out the rest
    // of the wait anew.
    return std::clamp<qint64>(toUs - fromUs, 0, 60'000'000);
}

} // namespace

ZirDevice::ZirDevice(const DeviceOptions &options)
    : m_pty(std::make_unique<Pty>())
    , m_slavePath(m_pty->slavePath())
    , m_options(options)
    , m_start(std::chrono::steady_clock::now())
    , m_hangupAt(options.hangupAfter)
    , m_logWrites(options.garbage)
{
    if (!options.logPath.isEmpty()) {
        m_log.setFileName(options.logPath);
        // Unbuffered, so that each event line is handed to the system as it is written and the log
        // can be followed while the device runs.
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw std::runtime_error("cannot write the log " + options.logPath.toStdString() + ": "
                                     + m_log.errorString().toStdString());
    }
    // Both ends are non-blocking: wake() must not stall on a full pipe, and the loop that drains
    // it must end when it is empty.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    if (const QString error = pointLink(); !error.isEmpty()) {
        // The destructor does not run when a constructor throws, so the pipe has to be closed
        // here.
        for (int fd : m_wake)
            ::close(fd);
        throw std::runtime_error(error.toStdString());
    }

    addEvent({{"t", 0}, {"ev", "start"}, {"slave", m_slavePath},
              {"model", options.model == 1 ? "01" : "02"},
              {"interface", options.interface == Interface::Rs232 ? "rs232" : "rs485"},
              {"capacity", options.capacity}});
    {
        std::lock_guard lock(m_mutex);
        // The logic reports through addEvent(), which takes no lock itself, because calls into the
        // logic are made with m_mutex held.
        m_logic = std::make_unique<ZirLogic>(options, 0, [this](QJsonObject e) { addEvent(std::move(e)); });
    }
    // Started last, since run() uses the pipe, the terminal and the logic from its first turn.
    m_thread = std::thread([this] { run(); });
}

ZirDevice::~ZirDevice()
{
    // The thread must have ended before the pipe is closed and the link is looked at, as it uses
    // both.
    stop();
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
    // The link goes with the device, unless someone has pointed it elsewhere.
    if (!m_options.linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(m_options.linkPath);
        char target[4096] = {};
        // readlink() adds no terminating zero and returns the length, which is used to cut the
        // name.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QFile::decodeName(QByteArray(target, int(n))) == m_slavePath)
            ::unlink(link.constData());
    }
}

QString ZirDevice::slavePath() const
{
    std::lock_guard lock(m_mutex);
    return m_slavePath;
}

// Replaces the link in one step, so that whoever opens it meets either the old
// node or the new one. Only a symbolic link is ever replaced.
QString ZirDevice::pointLink()
{
    if (m_options.linkPath.isEmpty())
        return {};
    const QByteArray link = QFile::encodeName(m_options.linkPath);
    const QByteArray target = QFile::encodeName(m_pty->slavePath());
    auto failure = [&](int error) {
        return QStringLiteral("cannot make the link %1: %2")
            .arg(m_options.linkPath, QString::fromLocal8Bit(std::strerror(error)));
    };
    // lstat() looks at the link itself, where stat() would follow it to the device node. A path
    // that does not exist yet passes.
    struct stat st{};
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
        return failure(EEXIST);
    // The temporary link lies beside the final one, because rename() replaces in one step only
    // within a file system. The process number keeps simulators apart, and the unlink clears what
    // an earlier process of the same number may have left.
    const QByteArray temporary = link + ".zirsim-" + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    if (::symlink(target.constData(), temporary.constData()) != 0)
        return failure(errno);
    if (::rename(temporary.constData(), link.constData()) != 0) {
        // Kept before unlink() can overwrite errno.
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(error);
    }
    return {};
}

void ZirDevice::wake()
{
    const char byte = 1;
    // A failed write because the pipe is full loses nothing: unread bytes already wait there to
    // wake the loop.
    [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
}

void ZirDevice::hangUp(int returnAfterMs)
{
    // Any negative value becomes -1, which closeLine() takes as no planned return. The thread
    // picks the request up on its next turn; a second call before that replaces the first.
    m_hangupRequest = std::max(returnAfterMs, -1);
    wake();
}

void ZirDevice::setGarbage(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        // Once on, the logging of writes stays on, even when garbage is switched off again.
        if (on)
            m_logWrites = true;
        m_logic->setGarbage(on, nowUs());
    }
    // The loop may be asleep on a deadline worked out before the change, so it is made to ask the
    // logic again.
    wake();
}

void ZirDevice::stop()
{
    // Makes a second call harmless, as when the destructor follows an explicit stop().
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    wake();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    addEvent({{"t", nowUs()}, {"ev", "stop"}});
}

qint64 ZirDevice::nowUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now() - m_start).count();
}

// Called with m_mutex held, or before the thread starts.
void ZirDevice::addEvent(QJsonObject event)
{
    if (m_log.isOpen()) {
        QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
        line.append('\n');
        m_log.write(line);
    }
    // Stored after the log line is made, since the move takes the event's contents.
    m_events.push_back(std::move(event));
    if (qsizetype(m_events.size()) > MaxEvents) {
        m_events.pop_front();
        // Dropped events still count, so an event keeps its number: after 5 drops, the first one
        // held is number 5.
        ++m_eventsDropped;
    }
    m_eventAdded.notify_all();
}

bool ZirDevice::hasOutput() const
{
    std::lock_guard lock(m_mutex);
    // m_output belongs to the thread, so m_unwritten stands in for it here. During a hang-up the
    // logic's output does not count, because run() throws it away.
    return m_unwritten || (!m_hungUp && m_logic->hasOutput());
}

QByteArray ZirDevice::memory() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->memory();
}

QDateTime ZirDevice::clock() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->clock(nowUs());
}

DataLine ZirDevice::dataLine() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->dataLine();
}

bool ZirDevice::configured() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->configured();
}

int ZirDevice::syncChar() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->syncChar();
}

int ZirDevice::insertMode() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->insertMode();
}

Counters ZirDevice::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_logic->counters();
}

QJsonObject ZirDevice::state() const
{
    std::lock_guard lock(m_mutex);
    QJsonObject s = m_logic->state(nowUs());
    s.insert("slave", m_slavePath);
    s.insert("hungUp", m_hungUp.load());
    return s;
}

bool ZirDevice::writeState(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // state() takes m_mutex itself, so this method must not hold it. The file at `path` is
    // replaced only by a successful commit(), which also reports an earlier failed write.
    file.write(QJsonDocument(state()).toJson(QJsonDocument::Indented));
    return file.commit();
}

QList<QJsonObject> ZirDevice::events(qsizetype from) const
{
    std::lock_guard lock(m_mutex);
    QList<QJsonObject> out;
    // `from` is an event number, not an index. With 5 events dropped, 7 starts at index 2, while 3
    // starts at index 0 because that event is gone.
    for (qsizetype i = std::max<qsizetype>(from - m_eventsDropped, 0); i < qsizetype(m_events.size()); ++i)
        out.append(m_events[size_t(i)]);
    return out;
}

qsizetype ZirDevice::eventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_eventsDropped + qsizetype(m_events.size());
}

// `match` is called with m_mutex held, so it must not call methods of this device that take the
// lock.
std::optional<QJsonObject> ZirDevice::waitForEvent(const std::function<bool(const QJsonObject &)> &match,
                                                   int msecs, qsizetype from) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    std::unique_lock lock(m_mutex);
    qsizetype next = from;
    for (;;) {
        for (qsizetype i = std::max<qsizetype>(next - m_eventsDropped, 0); i < qsizetype(m_events.size()); ++i) {
            if (match(m_events[size_t(i)]))
                return m_events[size_t(i)];
        }
        // Events up to here have been tested; the next turn looks only at newer ones.
        next = m_eventsDropped + qsizetype(m_events.size());
        // Gives up only if nothing was added as the time ran out; otherwise the new events get one
        // more scan.
        if (m_eventAdded.wait_until(lock, deadline) == std::cv_status::timeout
            && m_eventsDropped + qsizetype(m_events.size()) == next)
            return std::nullopt;
    }
}

std::optional<QJsonObject> ZirDevice::waitForEvent(const QString &ev, int msecs, qsizetype from) const
{
    return waitForEvent([&](const QJsonObject &e) { return e.value("ev").toString() == ev; }, msecs, from);
}

qsizetype ZirDevice::readChunk(qsizetype limit, qint64 now, std::optional<LineKey> known)
{
    // Stops the read exactly at the hang-up count: with m_hangupAt 100 and 96 bytes received, at
    // most 4 are taken.
    if (m_hangupAt >= 0)
        limit = std::min(limit, m_hangupAt - m_received);
    char buf[4096];
    limit = std::min<qsizetype>(limit, sizeof buf);
    if (limit <= 0)
        return 0;
    // The settings in force when the bytes are taken tell the lines apart;
    // the paced reader has just read them.
    const LineKey key = known ? *known : keyOf(m_pty->lineSettings());
    ssize_t n;
    do {
        n = ::read(m_pty->masterFd(), buf, size_t(limit));
    } while (n < 0 && errno == EINTR);
    // An empty terminal and a failed read both give 0, which callers take as nothing more to read
    // for now.
    if (n <= 0)
        return 0;
    m_received += n;
    m_quiet = false;
    std::lock_guard lock(m_mutex);
    m_logic->receive(QByteArray(buf, int(n)), key, now);
    // Closes the master inside this call, so callers that loop must check m_hungUp before they
    // read again.
    if (m_hangupAt >= 0 && m_received >= m_hangupAt)
        closeLine(now, m_options.returnAfterMs);
    return n;
}

// Called with m_mutex held. The byte count makes the device hang up once.
void ZirDevice::closeLine(qint64 now, int returnAfterMs)
{
    m_hangupAt = -1;
    // Turns milliseconds into the loop's microseconds: 2000 gives now + 2,000,000. This comes
    // before the check below, so a request during a hang-up can still change or cancel the return.
    m_returnAtUs = returnAfterMs >= 0 ? now + qint64(returnAfterMs) * 1000 : -1;
    if (m_hungUp)
        return;
    m_hungUp = true;
    m_pty->closeMaster();
    // Records the unsent bytes before m_output is cleared.
    addEvent({{"t", now}, {"ev", "hangup"}, {"received", m_received}, {"unsent", m_output.size()}});
    m_output.clear();
}

// A new pseudo-terminal; what the device holds stays as it was.
void ZirDevice::comeBack(qint64 now)
{
    // Cleared before the attempt, so that a failure is reported once and not tried again on each
    // turn of the loop.
    m_returnAtUs = -1;
    std::unique_ptr<Pty> pty;
    try {
        pty = std::make_unique<Pty>();
    } catch (const std::exception &e) {
        std::lock_guard lock(m_mutex);
        addEvent({{"t", now}, {"ev", "error"}, {"what", QString::fromLocal8Bit(e.what())}});
        return;
    }
    // The old terminal now sits in `pty` and is destroyed on return, after the link has been
    // pointed at the new one.
    std::swap(m_pty, pty);
    // The link first, so that whoever sees the event finds it in place.
    const QString linkError = pointLink();
    std::lock_guard lock(m_mutex);
    m_slavePath = m_pty->slavePath();
    m_hungUp = false;
    // With write logging on, the returned device stays silent until readChunk() has taken a first
    // byte; output due before then is dropped in run().
    m_quiet = m_logWrites;
    if (!linkError.isEmpty())
        addEvent({{"t", now}, {"ev", "error"}, {"what", linkError}});
    addEvent({{"t", now}, {"ev", "return"}, {"slave", m_slavePath}});
}

void ZirDevice::flushOutput()
{
    while (!m_output.isEmpty() && !m_hungUp) {
        const ssize_t n = ::write(m_pty->masterFd(), m_output.constData(), size_t(m_output.size()));
        if (n > 0) {
            if (m_logWrites) {
                std::lock_guard lock(m_mutex);
                // "at" is the place of the first written byte in the whole stream taken from the
                // logic. With 100 bytes taken and 30 still in m_output, it is 70.
                addEvent({{"t", nowUs()}, {"ev", "tx"}, {"at", m_taken - m_output.size()},
                          {"bytes", QString::fromLatin1(m_output.left(n).toHex(' '))}});
            }
            m_output.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) {
                std::lock_guard lock(m_mutex);
                addEvent({{"t", nowUs()}, {"ev", "error"},
                          {"what", QStringLiteral("write: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))},
                          {"dropped", m_output.size()}});
                // Dropped, or the next turn would try the same bytes again. When the terminal is
                // merely full they are kept.
                m_output.clear();
            }
            return; // full: poll for room
        }
    }
}

// Each turn handles hang-up and return, brings the logic up to date, writes what is due, takes the
// input that pacing allows, and then sleeps until the next deadline, input, room for output or a
// wake-up.
void ZirDevice::run()
{
    // Pacing what comes in: bytes may be taken once the wire would have
    // carried them since the line was seen busy at `paceStart`. What goes out
    // is paced by the logic, through its deadlines.
    bool dataWaiting = false;
    qint64 paceStart = -1;
    qint64 paceTaken = 0;
    LineKey paceKey;

    // A count of 0 means hanging up before any byte. readChunk() could not do it, since its limit
    // would be 0 and it would return early.
    if (m_hangupAt == 0) {
        std::lock_guard lock(m_mutex);
        closeLine(0, m_options.returnAfterMs);
    }

    while (!m_stopping) {
        qint64 now = nowUs();
        // The exchange takes and clears the request in one step, so each is acted on once.
        if (const int request = m_hangupRequest.exchange(NoRequest); request != NoRequest) {
            std::lock_guard lock(m_mutex);
            closeLine(now, request);
        }
        if (m_hungUp && m_returnAtUs >= 0 && now >= m_returnAtUs) {
            comeBack(now);
            // Input seen and timed on the old terminal says nothing about the new one.
            dataWaiting = false;
            paceStart = -1;
        }
        qint64 deadline;
        {
            std::lock_guard lock(m_mutex);
            m_logic->advance(now);
            // After a hang-up what the device would still send goes nowhere,
            // but it is taken all the same, or its due time would stay in the
            // past and the loop would spin.
            const QByteArray output = m_logic->takeOutput(now);
            m_taken += output.size();
            if (!m_hungUp && !m_quiet)
                m_output += output;
            // Set under the same lock that took the output from the logic, so hasOutput() does not
            // report false while bytes are between the two. It is set again after the flush.
            m_unwritten = !m_output.isEmpty();
            // Asked after takeOutput(), so that output just taken no longer counts as due.
            deadline = m_logic->nextDeadline();
        }
        // The return is a deadline too; without this the loop could sleep past it.
        if (m_hungUp && m_returnAtUs >= 0 && (deadline < 0 || m_returnAtUs < deadline))
            deadline = m_returnAtUs;
        flushOutput();
        m_unwritten = !m_output.isEmpty();

        // -1 means no time limit: only input, room or a wake-up ends the wait.
        qint64 timeoutUs = deadline >= 0 ? usUntil(now, deadline) : -1;
        bool watchInput = !m_hungUp;

        if (m_options.pace && dataWaiting && !m_hungUp) {
            const LineKey key = keyOf(m_pty->lineSettings());
            double byteUs = 0;
            {
                std::lock_guard lock(m_mutex);
                // At 10 bits a byte and 9600 baud, a byte takes about 1041.7 microseconds.
                if (key.baud > 0)
                    byteUs = m_logic->bitsPerByte(key) * 1e6 / key.baud;
            }
            if (byteUs <= 0) {
                // No standard speed: nothing to pace by.
                if (readChunk(4096, now, key) == 0)
                    dataWaiting = false;
                continue;
            }
            // A new run, or changed line settings, starts the count afresh, since the old byte
            // time no longer holds.
            if (paceStart < 0 || !(key == paceKey)) {
                paceStart = now;
                paceTaken = 0;
                paceKey = key;
            }
            // Whole bytes the wire could have carried, less those already taken. At 1041.7
            // microseconds a byte, 5000 microseconds make 4; with 3 taken, 1 is allowed.
            const qint64 allowed = qint64(double(now - paceStart) / byteUs) - paceTaken;
            if (allowed > 0) {
                const qsizetype n = readChunk(allowed, now, key);
                paceTaken += n;
                if (n < allowed) {
                    // The line has gone quiet: the next byte starts a new run.
                    dataWaiting = false;
                    paceStart = -1;
                }
                // Goes round again before sleeping, so the logic can answer at once to what it has
                // just received.
                continue;
            }
            // Bytes may already be waiting, and watching for them would end each poll at once
            // instead of at the next byte's time.
            watchInput = false;
            // Counted from the start of the run, so rounding does not add up. With 4 bytes taken,
            // the fifth is due after 5 × 1041.7, rounded up to 5209 microseconds.
            const qint64 nextByte = paceStart + qint64(std::ceil(double(paceTaken + 1) * byteUs));
            const qint64 wait = std::max<qint64>(1, usUntil(now, nextByte));
            timeoutUs = timeoutUs < 0 ? wait : std::min(timeoutUs, wait);
        }

        // poll skips an entry whose descriptor is -1, so during a hang-up only the pipe and the
        // deadline can end the wait.
        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_hungUp ? -1 : m_pty->masterFd(), 0, 0}};
        if (watchInput)
            fds[1].events |= POLLIN;
        // Asked for only while bytes are pending; a terminal with room would otherwise end each
        // poll at once.
        if (!m_output.isEmpty())
            fds[1].events |= POLLOUT;
        // Split into seconds and nanoseconds: 1,500,000 microseconds become 1 s and 500,000,000
        // ns.
        const timespec timeout{time_t(timeoutUs / 1'000'000), long(timeoutUs % 1'000'000) * 1000};
        const int r = ::ppoll(fds, 2, timeoutUs >= 0 ? &timeout : nullptr, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            // Emptied fully, so that several wake-ups cost one turn and none is left to end the
            // next poll.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        now = nowUs();
        if (fds[1].revents & POLLIN) {
            if (m_options.pace) {
                // Only noted here; the next turn starts the pacing and takes the bytes as they
                // fall due.
                dataWaiting = true;
            } else {
                // m_hungUp is checked before each read because the previous chunk may have reached
                // the hang-up count.
                while (!m_hungUp && readChunk(4096, now) > 0) {
                }
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // Not expected while the device keeps a slave descriptor open;
            // do not spin on it.
            pollfd wake{m_wake[0], POLLIN, 0};
            ::poll(&wake, 1, 20);
        }
    }
}

} // namespace orv::sim
