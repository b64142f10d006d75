// Helpers shared by the fuzz targets: an in-memory file that the image
// loader opens by path, a silenced console, and a fresh machine per run.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/machine_state.h"
#include "host/headless/headless.h"

namespace fuzzing {

// One memory-backed file for the whole process; each run replaces its
// contents. Opened through /proc/self/fd, so the loader reads it exactly as
// it reads a file on disk, with its own file position.
class MemoryFile {
  public:
    MemoryFile() {
        fd_ = memfd_create("ombrix-fuzz-image", 0);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }

    void write(const uint8_t* data, size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }

    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// The program's console lines would drown libFuzzer's own report, which
// goes to stderr.
inline void silenceConsole() {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        std::fflush(stdout);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

// Every component as at process start, the display closed, and endProgram
// throwing HostExit instead of ending the process.
inline void freshMachine() {
    clearMachineState();
    headlessReset();
    headlessExitTrap = true;
}

}  // namespace fuzzing
