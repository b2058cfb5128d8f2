#pragma once
// The engine's temporary folder on Windows: the single-file engine unpacks itself into %TEMP%\_MEI… and
// removes that only on a normal exit, so every stopped run would leave tens of MB behind in the user's
// %TEMP%. Each run gets a folder of the program's own instead, removed after it, and folders that earlier
// runs left are removed before the next one.
#include <QString>
#include <memory>

class QLockFile;

namespace engine_temp {

// <local data>/TovaloPro/tmp; only computed.
QString root();

// The folder of one run, held by a lock beside it for the object's life and removed with it. Folders whose
// lock nobody holds (their run has ended, however) are removed first; another process's running engine keeps
// its own. Never throws: path() is empty when no folder could be made, and outside Windows, where the
// engine is not a self-unpacking program.
class RunDir {
  public:
    RunDir();
    ~RunDir();
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;
    const QString& path() const { return path_; }

  private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace engine_temp
