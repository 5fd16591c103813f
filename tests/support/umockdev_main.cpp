// GoogleTest main for tests over emulated USB devices: runs them under umockdev's preload.
#include <gtest/gtest.h>

#include "support/umockdev_preload.hpp"

int main(int argc, char** argv) {
    zuna::test::ensure_umockdev_preload(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
