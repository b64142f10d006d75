#include "host/console_input.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int emptyPollMilliseconds = 5;
constexpr char endOfInputKey = 0x1A;  // what an exhausted input counts as

bool terminalRaw = false;
int rawFd = -1;
termios savedMode{};
bool signalsHooked = false;
bool hookedSignal[NSIG] = {};

// A fatal signal while the terminal is raw would leave the user's shell
// without echo; restore the mode first, then die as the signal asks.
void restoreAndRaise(int signalNumber) {
    if (terminalRaw) {
        tcsetattr(rawFd, TCSANOW, &savedMode);
        terminalRaw = false;
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void hookSignals() {
    if (signalsHooked) {
        return;
    }
    signalsHooked = true;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
            continue;  // ignored or handled by someone else: leave it so
        }
        struct sigaction action {};
        action.sa_handler = restoreAndRaise;
        sigemptyset(&action.sa_mask);
        if (sigaction(signalNumber, &action, nullptr) == 0) {
            hookedSignal[signalNumber] = true;
        }
    }
}

// Once the terminal is back in its mode the default handlers return, so that
// the window backend can install its own (SDL turns Ctrl+C into a quit).
void unhookSignals() {
    for (int signalNumber = 0; signalNumber < NSIG; ++signalNumber) {
        if (hookedSignal[signalNumber]) {
            signal(signalNumber, SIG_DFL);
            hookedSignal[signalNumber] = false;
        }
    }
    signalsHooked = false;
}

void makeRaw(int fd) {
    if (terminalRaw || tcgetattr(fd, &savedMode) != 0) {
        return;
    }
    termios raw = savedMode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    hookSignals();
    rawFd = fd;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
        terminalRaw = true;
    }
}

}  // namespace

void restoreConsole() {
    if (terminalRaw) {
        tcsetattr(rawFd, TCSANOW, &savedMode);
        terminalRaw = false;
    }
    unhookSignals();
}

std::string pollConsoleKey(int fd) {
    const bool terminal = isatty(fd) == 1;
    if (terminal) {
        makeRaw(fd);
    }
    pollfd request{fd, POLLIN, 0};
    int ready = poll(&request, 1, emptyPollMilliseconds);
    if (ready < 0) {
        return errno == EINTR ? "" : std::string(1, endOfInputKey);
    }
    if (ready == 0) {
        return "";
    }
    if (request.revents & POLLNVAL) {
        return std::string(1, endOfInputKey);
    }
    char buffer[16];
    // A terminal delivers one key at a time, possibly as an escape sequence.
    const size_t wanted = terminal ? sizeof buffer : 1;
    ssize_t count = read(fd, buffer, wanted);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return "";
    }
    if (terminal) {
        restoreConsole();
    }
    if (count <= 0) {
        return std::string(1, endOfInputKey);
    }
    return std::string(buffer, static_cast<size_t>(count));
}
