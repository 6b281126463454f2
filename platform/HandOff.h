// Hand-off of a second start's arguments to the running instance over a per-user Unix-domain socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::platform {

// Wire form: a 4-byte little-endian length, then that many bytes of UTF-8 text. The receiver answers
// with one byte (kHandOffReply) once it has the whole message, before it acts on it.
inline constexpr uint32_t kHandOffMaxMessage = 64 * 1024;
inline constexpr unsigned char kHandOffReply = 0;

// "<Name>.socket" in the private runtime folder; empty when there is no such folder.
std::optional<std::filesystem::path> HandOffSocketPath(const std::string& name);

// Connects (retrying while the running instance is still starting, up to ConnectFor), sends Text and
// waits up to ReplyWithin for the reply. True when the reply came.
bool SendHandOff(const std::filesystem::path& socketPath, const std::string& text,
                 std::chrono::milliseconds connectFor, std::chrono::milliseconds replyWithin,
                 std::string* error = nullptr);

}  // namespace vx::platform
