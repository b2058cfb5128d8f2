#pragma once
// The engine's scheduled update check, once per window on a thread of its own.
#include <QCoreApplication>
#include <QString>

#include "ui_event.h"
#include "worker_thread.h"

class EngineMaintenance {
    Q_DECLARE_TR_FUNCTIONS(EngineMaintenance)
  public:
    // `events` is used on the thread and outlives this.
    explicit EngineMaintenance(EventQueue& events);
    // Joins the thread; the check's own time-outs bound the wait.
    ~EngineMaintenance();

    // Starts the check unless it ran already.
    void start();

  private:
    EventQueue& events_;
    WorkerThread thread_;
};
