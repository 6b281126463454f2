// Entry of the main program.
#include "app/ProgramEntry.h"

int main(int argc, char** argv) {
  // The frames, the import and the camera-RAW registration plug in here as they arrive.
  return vx::VantorixMain(argc, argv, [] { return vx::TMainFormParts{}; });
}
