/*
 * Holds one empty test, so the ZIP test target builds and runs.
 */
#include <gtest/gtest.h>
TEST(ZipPlaceholder, Builds) {}
