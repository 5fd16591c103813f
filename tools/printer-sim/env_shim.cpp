// Preload shim of zuna-printer-sim: keeps the USB emulation in the simulator's child only.
//
// Loaded together with umockdev's preload library into the child, it removes LD_PRELOAD and
// UMOCKDEV_DIR from the environment as the child starts, so that the programs the child starts
// (WebKit's web and network processes, inside their sandbox) run without the emulation. The
// child itself keeps it: umockdev's library asks getenv("UMOCKDEV_DIR") on every trapped call,
// and this library's getenv, found before the C library's, still answers it from a copy.
#include <cstdlib>
#include <cstring>

extern "C" char** environ;

namespace {

char* umockdev_dir = nullptr;
bool hidden = false;

// getenv over `environ`, without calling into anything that may itself ask the environment.
char* lookup(const char* name) {
    const std::size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

__attribute__((constructor)) void hide_emulation() {
    if (const char* dir = lookup("UMOCKDEV_DIR")) umockdev_dir = strdup(dir);
    unsetenv("UMOCKDEV_DIR");
    unsetenv("LD_PRELOAD");
    hidden = true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char* getenv(const char* name) {
    if (hidden && std::strcmp(name, "UMOCKDEV_DIR") == 0) return umockdev_dir;
    return lookup(name);
}
