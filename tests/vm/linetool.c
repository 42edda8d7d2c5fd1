/* linetool: looks at a serial port from beside the program that uses it, in
 * the test machine. Built static, so that it needs nothing from the guest.
 *
 *   linetool watch NODE FILE CMD [ARG...]
 *       opens NODE, runs CMD, and while CMD holds NODE open writes to FILE
 *       the line settings and modem lines in force, a line per change:
 *       "+MS BAUD PARITY DATA STOP dtr=D rts=R" (first "+0 before ...", as
 *       they were before CMD started); "+MS free" when CMD lets
 *       go of NODE, "+MS end, driver queue at most N B" when CMD has ended
 *       (the largest TIOCOUTQ seen while CMD held NODE). Ends with CMD's status;
 *       a command still running after three minutes is killed.
 *       NODE is opened first so that a short command is not missed; a second
 *       opening changes neither the settings nor the modem lines.
 *   linetool hold NODE
 *       opens NODE, takes flock(LOCK_EX) on it, says "held" and keeps it
 *       until killed.
 *   linetool unplug NODE
 *       opens NODE and, without reading from it (the program beside it
 *       does), waits for the driver to show that the device went away: the
 *       poll() events, then what read() and write() give, and when the node
 *       vanished.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* No command of the checks takes this long; one that does has hung. */
#define COMMAND_LIMIT_MS 180000

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int open_node(const char *node)
{
    int fd = open(node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fprintf(stderr, "linetool: %s: %s\n", node, strerror(errno));
    return fd;
}

static long baud_of(speed_t s)
{
    static const struct { speed_t code; long baud; } table[] = {
        {B300, 300}, {B600, 600}, {B1200, 1200}, {B2400, 2400}, {B4800, 4800},
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (table[i].code == s)
            return table[i].baud;
    return -1;
}

/* "1200 E 8 1 dtr=0 rts=0", or an empty text when the port cannot be read. */
static void describe(int fd, char *out, size_t size)
{
    struct termios t;
    int bits = 0;
    out[0] = 0;
    if (tcgetattr(fd, &t) != 0 || ioctl(fd, TIOCMGET, &bits) != 0)
        return;
    const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    const tcflag_t size_bits = t.c_cflag & CSIZE;
    const int data = size_bits == CS5 ? 5 : size_bits == CS6 ? 6 : size_bits == CS7 ? 7 : 8;
    snprintf(out, size, "%ld %c %d %d dtr=%d rts=%d", baud_of(cfgetospeed(&t)), parity, data,
             (t.c_cflag & CSTOPB) ? 2 : 1, !!(bits & TIOCM_DTR), !!(bits & TIOCM_RTS));
}

/* Whether process `pid` has the device `rdev` open. */
static int holds(pid_t pid, dev_t rdev)
{
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/fd", (int)pid);
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    int found = 0;
    struct dirent *e;
    while (!found && (e = readdir(d))) {
        char path[PATH_MAX];
        struct stat st;
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        if (stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            found = 1;
    }
    closedir(d);
    return found;
}

static int watch(const char *node, const char *file, char **cmd)
{
    struct stat st;
    FILE *log = fopen(file, "w");
    if (!log || stat(node, &st) != 0) {
        fprintf(stderr, "linetool: %s: %s\n", log ? node : file, strerror(errno));
        return 125;
    }
    const int fd = open_node(node);
    if (fd < 0)
        return 125;
    const long long start = now_ms();
    char last[128] = "", now[128];
    describe(fd, now, sizeof now);
    fprintf(log, "+0 before %s\n", now);
    fflush(log);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd);
        execvp(cmd[0], cmd);
        fprintf(stderr, "linetool: %s: %s\n", cmd[0], strerror(errno));
        _exit(127);
    }
    int status = 0, queued = 0, most_queued = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now_ms() - start > COMMAND_LIMIT_MS) {
            fprintf(log, "+%lld killed: still running after %d s\n", now_ms() - start, COMMAND_LIMIT_MS / 1000);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (holds(pid, st.st_rdev)) {
            if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > most_queued)
                most_queued = queued;
            describe(fd, now, sizeof now);
            if (now[0] && strcmp(now, last) != 0) {
                fprintf(log, "+%lld %s\n", now_ms() - start, now);
                strcpy(last, now);
            }
        } else if (last[0]) {
            fprintf(log, "+%lld free\n", now_ms() - start);
            last[0] = 0;
        }
        usleep(3000);
    }
    fprintf(log, "+%lld end, driver queue at most %d B\n", now_ms() - start, most_queued);
    fclose(log);
    close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int hold(const char *node)
{
    const int fd = open_node(node);
    if (fd < 0)
        return 1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "linetool: flock %s: %s\n", node, strerror(errno));
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    for (;;)
        pause();
}

static const char *error_name(ssize_t result, int error)
{
    return result < 0 ? strerrorname_np(error) : "-";
}

static int unplug(const char *node)
{
    const int fd = open_node(node);
    if (fd < 0)
        return 1;
    const long long start = now_ms();
    long long vanished = -1;
    int told = 0;
    while (now_ms() - start < 20000) {
        /* No events asked for: POLLHUP, POLLERR and POLLNVAL come anyway,
         * and the data stays for the program beside. */
        struct pollfd p = {fd, 0, 0};
        const int n = poll(&p, 1, 20);
        struct stat st;
        if (vanished < 0 && stat(node, &st) != 0)
            vanished = now_ms() - start;
        if (n > 0) {
            char byte;
            const ssize_t r = read(fd, &byte, 1);
            const int read_error = errno;
            /* An empty write: nothing reaches a device that is still there. */
            const ssize_t w = write(fd, "", 0);
            const int write_error = errno;
            printf("+%lld poll=%s%s%s%s read=%zd(%s) write=%zd(%s)", now_ms() - start,
                   (p.revents & POLLIN) ? "IN|" : "", (p.revents & POLLHUP) ? "HUP|" : "",
                   (p.revents & POLLERR) ? "ERR|" : "", (p.revents & POLLNVAL) ? "NVAL|" : "",
                   r, error_name(r, read_error), w, error_name(w, write_error));
            if (vanished >= 0)
                printf(" node gone at +%lld\n", vanished);
            else
                printf(" node present\n");
            break;
        }
        if (vanished >= 0 && !told) {
            printf("+%lld node gone, no poll event yet\n", vanished);
            told = 1;
        }
    }
    close(fd);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 5 && strcmp(argv[1], "watch") == 0)
        return watch(argv[2], argv[3], argv + 4);
    if (argc == 3 && strcmp(argv[1], "hold") == 0)
        return hold(argv[2]);
    if (argc == 3 && strcmp(argv[1], "unplug") == 0)
        return unplug(argv[2]);
    fprintf(stderr, "usage: linetool watch NODE FILE CMD [ARG...] | hold NODE | unplug NODE\n");
    return 2;
}
