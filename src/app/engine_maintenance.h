#pragma once
// The engine's scheduled update check, once per window on a thread of its own.
#include <QCoreApplication>
#include <QString>
#include <functional>

#include "ui_event.h"
#include "worker_thread.h"

class EngineMaintenance {
    Q_DECLARE_TR_FUNCTIONS(EngineMaintenance)
  public:
    // `words` puts engine management's messages into the interface language; it and `events` are
    // used on the thread and outlive this.
    EngineMaintenance(EventQueue& events, std::function<QString(const QString&)> words);
    // Joins the thread; the check's own time-outs bound the wait.
    ~EngineMaintenance();

    // Starts the check unless it ran already.
    void start();

  private:
    EventQueue& events_;
    std::function<QString(const QString&)> words_;
    WorkerThread thread_;
};
