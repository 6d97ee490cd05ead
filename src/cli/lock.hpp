#pragma once
// The workspace lock: commands that write a workspace's metadata hold an
// advisory lock on .kivo/.lock for their whole run, so that two writers never
// interleave. The kernel releases it when the process ends, however it ends.
#include <chrono>
#include <string>

#include "core/error.hpp"

namespace kivo::cli {

// Takes the lock of the workspace at root for this process, naming command
// as its holder. Another holder is waited for up to `wait`; then the lock is
// refused with a message naming the holder's command and process id.
Status lockWorkspace(const std::string& root, const std::string& command,
                     std::chrono::milliseconds wait = std::chrono::seconds(3));

// Gives the lock back (init, when the folder it creates is not the
// workspace the run started in).
void unlockWorkspace();

}  // namespace kivo::cli
