// The C library entry points the preload library takes over: opening /dev/videoN and the
// device-tree model file, ioctl, poll and close on the virtual nodes. Everything else goes on to
// the next definition (the C library's).
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/board_model.h"
#include "emulator/v4l2/registry.h"
#include "emulator/v4l2/served_cpu.h"

using Quorvex::emulator::Registry;

namespace {

template <typename Fn>
Fn nextDefinition(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The N of "/dev/videoN", or -1 for any other path.
int videoIndex(const char *path) {
    static constexpr char kPrefix[] = "/dev/video";
    if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    const char *digits = path + sizeof kPrefix - 1;
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits) ||
        std::strlen(digits) > 6) {
        return -1;
    }
    return std::atoi(digits);
}

// Runs serve() and charges its processor time to the emulator (see served_cpu.h).
template <typename Serve>
auto charged(Serve serve) {
    const int64_t began = Quorvex::emulator::beginServing();
    const auto result = serve();
    Quorvex::emulator::endServing(began);
    return result;
}

int systemResult(int valueOrError) {
    if (valueOrError >= 0) return valueOrError;
    errno = -valueOrError;
    return -1;
}

// A descriptor (or -1 with errno) for a path the emulator serves; nullopt for other paths.
std::optional<int> openServed(const char *path) {
    if (path == nullptr) return std::nullopt;
    const int index = videoIndex(path);
    if (index >= 0) return systemResult(Registry::instance().openNode(index));
    if (std::strcmp(path, Quorvex::kDeviceTreeModelPath) == 0) {
        if (const std::optional<int> model = Registry::instance().openBoardModel()) {
            return systemResult(*model);
        }
    }
    return std::nullopt;
}

bool needsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int openPath(const char *path, int flags, mode_t mode) {
    if (const std::optional<int> served = openServed(path)) return *served;
    static const auto next = nextDefinition<int (*)(const char *, int, ...)>("open64");
    return next(path, flags, mode);
}

int openPathAt(int directory, const char *path, int flags, mode_t mode) {
    if (const std::optional<int> served = openServed(path)) return *served;
    static const auto next = nextDefinition<int (*)(int, const char *, int, ...)>("openat64");
    return next(directory, path, flags, mode);
}

FILE *openStream(const char *path, const char *mode, const char *nextName) {
    if (path != nullptr && std::strcmp(path, Quorvex::kDeviceTreeModelPath) == 0) {
        if (const std::optional<int> model = Registry::instance().openBoardModel()) {
            if (*model < 0) {
                errno = -*model;
                return nullptr;
            }
            FILE *stream = fdopen(*model, mode);
            if (stream == nullptr) close(*model);
            return stream;
        }
    }
    const auto next = nextDefinition<FILE *(*)(const char *, const char *)>(nextName);
    return next(path, mode);
}

}  // namespace

#define QUORVEX_MODE_ARGUMENT(flags, mode) \
    mode_t mode = 0;                       \
    if (needsMode(flags)) {                \
        va_list arguments;                 \
        va_start(arguments, flags);        \
        mode = va_arg(arguments, mode_t);  \
        va_end(arguments);                 \
    }

extern "C" {

int open(const char *path, int flags, ...) {
    QUORVEX_MODE_ARGUMENT(flags, mode)
    return openPath(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    QUORVEX_MODE_ARGUMENT(flags, mode)
    return openPath(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...) {
    QUORVEX_MODE_ARGUMENT(flags, mode)
    return openPathAt(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...) {
    QUORVEX_MODE_ARGUMENT(flags, mode)
    return openPathAt(directory, path, flags, mode);
}

int __open_2(const char *path, int flags) { return openPath(path, flags, 0); }
int __open64_2(const char *path, int flags) { return openPath(path, flags, 0); }
int __openat_2(int directory, const char *path, int flags) {
    return openPathAt(directory, path, flags, 0);
}
int __openat64_2(int directory, const char *path, int flags) {
    return openPathAt(directory, path, flags, 0);
}

FILE *fopen(const char *path, const char *mode) { return openStream(path, mode, "fopen"); }
FILE *fopen64(const char *path, const char *mode) { return openStream(path, mode, "fopen64"); }

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (Registry::instance().hasNodes()) {
        if (const auto node = Registry::instance().node(fd)) {
            return systemResult(charged([&] { return node->handle(request, argument); }));
        }
    }
    static const auto next = nextDefinition<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, argument);
}

// A poll on one virtual node waits for its frames; any other set goes to the C library (a set
// that mixes a virtual node with other descriptors is not served).
int poll(struct pollfd *fds, nfds_t count, int timeout) {
    if (count == 1 && fds != nullptr && Registry::instance().hasNodes()) {
        if (const auto node = Registry::instance().node(fds[0].fd)) {
            const short ready = charged([&] { return node->poll(timeout); });
            fds[0].revents =
                static_cast<short>(ready & (fds[0].events | POLLERR | POLLHUP | POLLNVAL));
            return fds[0].revents != 0 ? 1 : 0;
        }
    }
    static const auto next = nextDefinition<int (*)(struct pollfd *, nfds_t, int)>("poll");
    return next(fds, count, timeout);
}

int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t) {
    return poll(fds, count, timeout);
}

int close(int fd) {
    if (Registry::instance().hasNodes()) {
        if (const auto node = Registry::instance().takeNode(fd)) {
            node->shutdown();
            return 0;  // the node's descriptor closes when its last user lets go of it
        }
    }
    static const auto next = nextDefinition<int (*)(int)>("close");
    return next(fd);
}

}  // extern "C"

namespace Quorvex::emulator {

// Preloaded libraries come before the C library in the search order; a library that was only
// loaded as a dependency (or by dlopen) comes after it. Comparing the definitions of ioctl
// would be misled by a sanitizer runtime that is preloaded in front of this library.
bool interposed() {
    Dl_info info{};
    link_map *ours = nullptr;
    link_map *libc = nullptr;
    if (dladdr1(reinterpret_cast<void *>(&videoIndex), &info, reinterpret_cast<void **>(&ours),
                RTLD_DL_LINKMAP) == 0 ||
        dladdr1(dlsym(RTLD_DEFAULT, "gnu_get_libc_version"), &info,
                reinterpret_cast<void **>(&libc), RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    for (const link_map *map = ours; map != nullptr; map = map->l_next) {
        if (map == libc) return true;
    }
    return false;
}

}  // namespace Quorvex::emulator
