// Entry of the main program.
#include "app/ProgramEntry.h"

int main(int argc, char** argv) {
  return vx::VantorixMain(argc, argv);
}
