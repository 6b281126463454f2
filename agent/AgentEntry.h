// Entry of the tray agent: one agent per user, the hand-off socket for "setupuninstall", the window.
#pragma once

namespace vx::agent {

inline constexpr const char* kAgentInstanceName = "vantorix_agent_check_mutex_for_running";
inline constexpr const char* kAgentHandOffName = "vantorix_agent";

int AgentMain(int argc, char** argv);

}  // namespace vx::agent
