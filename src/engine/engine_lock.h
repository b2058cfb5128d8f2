#pragma once
// Mutual exclusion of engine installs between the threads of one process and between processes
// (the window and the bot worker share the engine directory).

namespace engine_manager {

// Holds the lock file "download-engine.lock" in the engine directory for its lifetime, waiting
// while another thread or process holds it. A lock left by a process that died is taken over.
// Re-entrant within one thread, so an install may call another locked step.
// Throws tovalo::SystemCallError when the directory or the lock file cannot be created.
class EngineDirLock {
  public:
    EngineDirLock();
    ~EngineDirLock();
    EngineDirLock(const EngineDirLock&) = delete;
    EngineDirLock& operator=(const EngineDirLock&) = delete;
};

}  // namespace engine_manager
