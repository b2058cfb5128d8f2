#pragma once
// A window whose bot worker is a stand-in shell script, and helpers to watch processes and time pass.
#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>

#include "window_fixture.h"

class FeishuTest : public WindowTest {
  protected:
    QTemporaryDir scripts;

    // An executable stand-in worker running `body` under sh; it sees the worker's command line as $1 $2.
    QString worker_script(const QString& name, const QString& body) {
        const QString path = scripts.filePath(name);
        test_support::write_file(path, (QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n')).toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Credentials as the dialog stores them; only their presence matters to a start.
    void save_credentials(const QString& extra = {}) {
        test_support::write_file(
            feishu,
            QStringLiteral(R"({"app_id": "cli_test", "app_secret": "c2VjcmV0"%1})").arg(extra).toUtf8());
    }

    // Opens a Chinese window whose worker is `program`.
    MainWindow& open_with_worker(const QString& program, const QString& language = QStringLiteral("zh-CN")) {
        MainWindow& w = open(language);
        w.bot().set_worker_program(program);
        return w;
    }

    // The log panel's lines after a pump pass.
    QStringList log_lines() {
        pump();
        return window->log->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static bool wait_for(const std::function<bool()>& condition, int timeout_ms = 10000) {
        return QTest::qWaitFor(condition, timeout_ms);
    }
};
