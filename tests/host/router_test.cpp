/*
 * Passes whenever command_router.h compiles and the test program links.
 */
#include "command_router.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { SUCCEED(); }
