// The real main program's entry, compiled into the road test under another name: the test process
// runs the program itself, with whatever frames and hooks the program wires up.
#define main VantorixProgramMain
#include "app/main/VantorixMain.cpp"  // NOLINT(bugprone-suspicious-include)
#undef main
