// Makes sure umockdev's preload library is loaded, re-running the program with it if not.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

namespace zuna::test {

inline bool umockdev_preloaded() {
    return dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

// Returns only if the preload is loaded; otherwise re-runs the program (or fails).
// The sanitizer runtime, where there is one, must come first in LD_PRELOAD.
inline void ensure_umockdev_preload(char** argv) {
    if (umockdev_preloaded()) return;
    std::string preload;
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname) {
        preload = std::string(info.dli_fname) + ":";
    }
#endif
    preload += "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("re-running under umockdev");
    std::exit(1);
}

}  // namespace zuna::test
