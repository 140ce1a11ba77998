// The main of every test program: GoogleTest's, with a check after each
// test that it left no process running.
#include <gtest/gtest.h>

#include "leftover_processes.h"

int main(int argc, char** argv) {
    testing_support::markProcessesStartedHere();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new testing_support::LeftoverProcessCheck);
    return RUN_ALL_TESTS();
}
