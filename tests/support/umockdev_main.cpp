// GoogleTest main for tests over emulated USB devices: makes sure umockdev's preload library is
// loaded (re-running the program with it, behind the sanitizer runtime where there is one).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

namespace {

// The sanitizer runtime must come first in LD_PRELOAD, so name the copy already loaded.
std::string sanitizer_runtime() {
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname) {
        return info.dli_fname;
    }
#endif
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (!dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD)) {
        std::string preload = sanitizer_runtime();
        if (!preload.empty()) preload += ':';
        preload += "libumockdev-preload.so.0";
        if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
            preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("re-running under umockdev");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
