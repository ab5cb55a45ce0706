// The floor of any /proc scan: list /proc and read every process's comm file.
#pragma once

#include <cstddef>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

// Lists dir (an open /proc) from its start and reads /proc/PID/comm of every
// process; the bytes read.
inline std::size_t commScan(DIR* dir) {
    char path[64];
    char buffer[64];
    std::size_t bytes = 0;
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::size_t length = std::strlen(entry->d_name);
        std::memcpy(path, entry->d_name, length);
        std::memcpy(path + length, "/comm", 6);
        const int fd = ::openat(::dirfd(dir), path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        bytes += count > 0 ? std::size_t(count) : 0;
    }
    return bytes;
}

} // namespace bench
