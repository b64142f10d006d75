#include "host/watchdog.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// What the handler reads; written only while the timer is stopped.
char line[1024];
size_t lineLength = 0;
bool handlerInstalled = false;
// Whether a deadline is set: a script's callback may run many times a
// frame, and each call that finds the timer stopped saves stopping it.
bool armed = false;

void onDeadline(int) {
    // Only async-signal-safe calls from here on.
    ssize_t written = write(STDERR_FILENO, line, lineLength);
    (void)written;
    _exit(2);
}

void setTimer(double seconds) {
    itimerval timer{};
    if (seconds > 0) {
        const double whole = static_cast<double>(static_cast<long>(seconds));
        timer.it_value.tv_sec = static_cast<time_t>(whole);
        timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
    }
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void setLine(const std::string& text) {
    lineLength = std::min(text.size(), sizeof line - 1);
    std::memcpy(line, text.data(), lineLength);
    line[lineLength++] = '\n';
}

}  // namespace

void armWatchdog(double seconds, const std::string& text) {
    if (armed) setTimer(0);
    if (!handlerInstalled) {
        struct sigaction action {};
        action.sa_handler = onDeadline;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        handlerInstalled = true;
    }
    setLine(text);
    setTimer(seconds);
    armed = true;
}

void shortenWatchdog(double seconds, const std::string& text) {
    itimerval left{};
    getitimer(ITIMER_REAL, &left);
    const double remaining = static_cast<double>(left.it_value.tv_sec) + left.it_value.tv_usec / 1e6;
    armWatchdog(remaining > 0 ? std::min(seconds, remaining) : seconds, text);
}

void disarmWatchdog() {
    if (!armed) return;
    setTimer(0);
    armed = false;
}

void holdWatchdog() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void releaseWatchdog() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
