#pragma once
// The bot worker's supervisor: a second instance of this program in worker mode, its start, checks,
// restarts and stop, and the status the window and the settings dialog show for it.
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

class BotSupervisor : public QObject {
    Q_OBJECT
  public:
    // How long a worker asked to stop may take before it is killed: its own deadline, and more.
    static constexpr int STOP_WAIT_MS = 5000;

    // `config_path` is the bot file the worker runs with; its credentials and auto-start switch decide
    // whether a start goes ahead.
    BotSupervisor(const QString& config_path, const QString& initial_status, QObject* parent = nullptr);
    // Ends the worker processes without reporting anything.
    ~BotSupervisor() override;

    void start();
    void stop();
    // Stops a running worker and starts a new one shortly after; starts at once when none runs.
    void restart();
    // Starts when the bot file asks for it.
    void auto_start();
    // Ends every worker this supervisor started, asking each to stop and waiting for it up to
    // STOP_WAIT_MS before killing it, and reports nothing more.
    void release();

    // True while the current worker has not ended.
    bool running() const;
    // The current worker: null before a start and after a stop; one that ended by itself stays until
    // the next start or stop.
    const QProcess* worker() const { return process_; }

    QString status() const { return status_; }
    void set_status(const QString& value);

    // The program started as the worker; empty (the default) is this executable. Tests put a stand-in here.
    void set_worker_program(const QString& program) { worker_program_ = program; }
    QStringList worker_command() const;

  Q_SIGNALS:
    void status_changed(const QString& status);
    // One trimmed, non-blank line of the worker's output.
    void output_line(const QString& line);

  private:
    // Splits the worker's output into lines; `pending` holds a partial line.
    void read_output(QProcess* process, QByteArray& pending, bool at_end);
    // Takes a line of the worker's output: a status line moves the status, any other goes to the log.
    void take_line(QProcess* process, const QString& line);

    QString config_path_;
    QString worker_program_;
    QString status_;
    QProcess* process_ = nullptr;
};
