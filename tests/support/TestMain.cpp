// Entry of every test program. The machine's own cameras stay out of the tests: the camera tests
// choose theirs (a caller's own choice in the environment is kept). The suite runs tests side by side,
// so the tools that make and check fixtures (ImageMagick, numpy) run on one thread each rather than
// one per processor in every test.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("VANTORIX_CAMERA_SOURCE", "none", 0);
  setenv("OMP_NUM_THREADS", "1", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
