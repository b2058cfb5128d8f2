#include "process_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include "child_groups.h"
#include "platform_utils.h"

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#include "file_ops.h"
#else
#include <signal.h>
#include <unistd.h>

#include <cstring>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace process_runner {
namespace {

// How often a quiet child's run looks at the stop flag and the clock.
constexpr int POLL_MS = 50;

#ifdef Q_OS_WIN
// Lets the threads of a child created suspended run. False when none could be resumed.
bool resume_threads(DWORD pid) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    bool resumed = false, failed = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread == nullptr || ResumeThread(thread) == static_cast<DWORD>(-1)) {
            failed = true;
        } else {
            resumed = true;
        }
        if (thread != nullptr) CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return resumed && !failed;
}
#endif

// The child together with everything it starts.
class ProcessTree {
  public:
    explicit ProcessTree(QProcess& process) : process_(process) {
#ifdef Q_OS_WIN
        // Suspended until it is in the job, so that nothing it starts can escape the job.
        process_.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
            args->flags |= platform_utils::hidden_process_flags() | CREATE_SUSPENDED;
        });
#else
        // In the child between fork and exec: its own group, so that ending it reaches its children.
        process_.setChildProcessModifier([parent = ::getpid()] {
            ::setpgid(0, 0);
#ifdef Q_OS_LINUX
            // A backstop for a parent that is killed outright and so never stops its children; the
            // watchdog (child_groups) then ends the rest of the group.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
#endif
        });
#endif
    }
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    ~ProcessTree() {
#ifdef Q_OS_WIN
        // Kill-on-close: whatever the child left behind ends with the handle.
        if (job_ != nullptr) CloseHandle(job_);
#else
        // The run is over: what the child left running in its group would outlive it unwatched.
        if (group_ > 0) {
            ::kill(-group_, SIGKILL);
            child_groups::remove(group_);
        }
#endif
    }

    // False, with the reason in `error` and the child ended, when it cannot be made part of the tree.
    bool started(QString& error) {
#ifdef Q_OS_WIN
        const auto fail = [&](const char* call) {
            error = QStringLiteral("%1: %2").arg(QLatin1String(call),
                                                 file_ops::system_error_text(GetLastError()));
            process_.kill();
            process_.waitForFinished(-1);
            return false;
        };
        job_ = CreateJobObjectW(nullptr, nullptr);
        if (job_ == nullptr) return fail("CreateJobObject");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits))
            return fail("SetInformationJobObject");
        const DWORD pid = static_cast<DWORD>(process_.processId());
        const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
        if (child == nullptr) return fail("OpenProcess");
        const BOOL assigned = AssignProcessToJobObject(job_, child);
        CloseHandle(child);
        if (!assigned) return fail("AssignProcessToJobObject");
        if (!resume_threads(pid)) return fail("ResumeThread");
#else
        Q_UNUSED(error);
        group_ = static_cast<pid_t>(process_.processId());
        child_groups::add(group_);
#endif
        return true;
    }

    // Ends the child and its children and waits for the child; bounded by the grace.
    void end() {
#ifdef Q_OS_WIN
        // A console program without a window ignores the close request that terminate() sends.
        if (job_ == nullptr || !TerminateJobObject(job_, 1)) process_.kill();
        if (!process_.waitForFinished(STOP_GRACE_MS)) process_.kill();
#else
        if (group_ > 0) ::kill(-group_, SIGTERM);
        process_.waitForFinished(STOP_GRACE_MS);
        // Also when the child went at once: children that outlived it still hold the group.
        if (group_ > 0) ::kill(-group_, SIGKILL);
        if (process_.state() != QProcess::NotRunning) process_.kill();
#endif
        process_.waitForFinished(-1);
    }

  private:
    QProcess& process_;
#ifdef Q_OS_WIN
    HANDLE job_ = nullptr;
#else
    pid_t group_ = 0;
#endif
};

#ifndef Q_OS_WIN
bool argument_list_fits(const QString& program, const QStringList& args) {
    // The kernel's bound on one argument (MAX_ARG_STRLEN: 32 pages) and on the whole list with the
    // environment (ARG_MAX), each string with its terminating zero and its pointer.
    constexpr qsizetype ONE_ARGUMENT_LIMIT = 32 * 4096;
    const long whole_limit = ::sysconf(_SC_ARG_MAX);
    qsizetype total = 0;
    for (const QString& text : QStringList{program} + args) {
        const qsizetype bytes = text.toUtf8().size() + 1;
        if (bytes > ONE_ARGUMENT_LIMIT) return false;
        total += bytes + qsizetype(sizeof(char*));
    }
    for (char** entry = environ; *entry != nullptr; ++entry)
        total += qsizetype(std::strlen(*entry)) + 1 + qsizetype(sizeof(char*));
    return whole_limit <= 0 || total < whole_limit;
}
#endif

}  // namespace

Result run(const QString& program, const QStringList& args, const Options& options) {
    Result result;
#ifndef Q_OS_WIN
    // Qt keeps a descriptor of every start whose exec fails; an argument list the kernel would refuse
    // (E2BIG) is told apart here instead, so a hostile link cannot use them up.
    if (!argument_list_fits(program, args)) {
        result.error = QStringLiteral("参数过长，无法启动程序");
        return result;
    }
#endif
    QProcess process;
    platform_utils::apply_hidden_flags(process);
    ProcessTree tree(process);
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.temp_dir.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString temp = QDir::toNativeSeparators(options.temp_dir);
        for (const char* name : {"TEMP", "TMP", "TMPDIR"}) env.insert(QString::fromLatin1(name), temp);
        process.setProcessEnvironment(env);
    }
    process.setProcessChannelMode(options.merge_channels ? QProcess::MergedChannels
                                                         : QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    if (!tree.started(result.error)) return result;
    result.started = true;
    if (options.on_started) options.on_started();

    QByteArray out;
    auto take_output = [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        if (chunk.isEmpty()) return;
        if (options.on_output) {
            options.on_output(chunk);
        } else {
            out += chunk;
        }
    };
    const QDeadlineTimer deadline(options.timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                         : QDeadlineTimer(options.timeout_ms));
    while (process.state() != QProcess::NotRunning) {
        if (options.stop != nullptr && options.stop->load()) {
            result.stopped = true;
            break;
        }
        if (deadline.hasExpired()) {
            result.timed_out = true;
            break;
        }
        const int wait = options.timeout_ms < 0
                             ? POLL_MS
                             : static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, POLL_MS));
        if (options.on_output) {
            process.waitForReadyRead(wait);
        } else {
            process.waitForFinished(wait);
        }
        take_output();
    }
    if (result.stopped || result.timed_out) tree.end();
    process.waitForFinished(-1);
    take_output();
    result.out = QString::fromUtf8(out);
    // Merged, standard error is already in `out`, and asking Qt for it only prints a warning.
    if (!options.merge_channels) result.err = QString::fromUtf8(process.readAllStandardError());
    if (!result.timed_out && !result.stopped) {
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exit_code = result.crashed ? -1 : process.exitCode();
    }
    return result;
}

Result run(const QString& program, const QStringList& args, int timeout_ms, bool merge_channels) {
    Options options;
    options.timeout_ms = timeout_ms;
    options.merge_channels = merge_channels;
    return run(program, args, options);
}

}  // namespace process_runner
