// Entry of the tray agent.
#include "agent/AgentEntry.h"

int main(int argc, char** argv) {
  return vx::agent::AgentMain(argc, argv);
}
