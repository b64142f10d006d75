// Paths in the temporary folder that are not regular files: a FIFO, a
// bound Unix socket, a symbolic link. Removed when the object goes away.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fixtures {

class NonRegularFile {
  public:
    enum class Kind { fifo, socket, symlink };

    // For a symlink, `target` is where it points.
    explicit NonRegularFile(Kind kind, const std::string& target = "") {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("ombrix-special-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".nes"))
                    .string();
        if (kind == Kind::fifo) {
            made_ = mkfifo(path_.c_str(), 0600) == 0;
        } else if (kind == Kind::symlink) {
            made_ = ::symlink(target.c_str(), path_.c_str()) == 0;
        } else {
            socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            made_ = socket_ >= 0 && path_.size() < sizeof address.sun_path;
            if (made_) {
                std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
                made_ = bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            }
        }
    }
    ~NonRegularFile() {
        std::remove(path_.c_str());
        if (socket_ >= 0) close(socket_);
    }
    NonRegularFile(const NonRegularFile&) = delete;
    NonRegularFile& operator=(const NonRegularFile&) = delete;

    const std::string& path() const { return path_; }
    bool made() const { return made_; }

  private:
    std::string path_;
    bool made_ = false;
    int socket_ = -1;
};

}  // namespace fixtures
