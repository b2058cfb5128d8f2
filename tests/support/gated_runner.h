#pragma once
// A stand-in for the engine run of queued links: each link goes on until the test releases it (or
// the run is cancelled), noting the order links started in, what each run was given and how many
// ran at once. A shared run takes its links in order; cancelled, it ends the link under way with a
// partial file and the rest unfinished, as the engine's job does.
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "job_queue.h"

namespace test_support {

inline download::LinkOutcome outcome(download::ItemState state, const QStringList& files = {},
                                     download::Problem problem = download::Problem::None,
                                     const QString& detail = {}) {
    download::LinkOutcome made;
    made.state = state;
    made.files = files;
    made.problem = problem;
    made.detail = detail;
    return made;
}

class GatedRunner {
  public:
    // Released rows end as `outcome` says (Saved when not set), with `files` when given.
    download::JobQueue::Runner runner() {
        return [this](const download::DownloadRequest& request, JobControl& job,
                      const download::LinkReports& reports) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                ++running_;
                most_at_once_ = std::max(most_at_once_, running_);
            }
            if (reports.title)
                reports.title(QStringLiteral("Title of ") + request.link.section(QLatin1Char('/'), -1));
            if (reports.progress)
                reports.progress({42.0, QStringLiteral("Unknown B/s"), QStringLiteral("Unknown")});
            std::unique_lock lock(mutex_);
            // The cancel flag is polled, as the engine driver does: nothing wakes the runner for it.
            while (!released_.contains(request.link) && !job.cancel_requested()) {
                changed_.wait_for(lock, std::chrono::milliseconds(20));
            }
            --running_;
            if (job.cancel_requested()) return outcome(download::ItemState::Cancelled);
            return outcomes_.contains(request.link) ? outcomes_.value(request.link)
                                                    : outcome(download::ItemState::Saved);
        };
    }
    download::JobQueue::SharedRunner shared_runner() {
        return [this](const download::SharedRun& run, JobControl& job) {
            QStringList links;
            for (const download::DownloadRequest& request : run.requests) links << request.link;
            {
                std::lock_guard lock(mutex_);
                runs_ << links;
                ++running_;
                most_at_once_ = std::max(most_at_once_, running_);
            }
            std::size_t at = 0;
            for (; at < run.requests.size(); ++at) {
                const download::DownloadRequest& request = run.requests[at];
                run.begun(at);
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                if (run.reports[at].title)
                    run.reports[at].title(QStringLiteral("Title of ") +
                                          request.link.section(QLatin1Char('/'), -1));
                std::unique_lock lock(mutex_);
                while (!released_.contains(request.link) && !job.cancel_requested()) {
                    changed_.wait_for(lock, std::chrono::milliseconds(20));
                }
                if (job.cancel_requested()) break;
                const download::LinkOutcome ending = outcomes_.contains(request.link)
                                                         ? outcomes_.value(request.link)
                                                         : outcome(download::ItemState::Saved);
                lock.unlock();
                run.ended(at, ending);
            }
            for (std::size_t rest = at; rest < run.requests.size(); ++rest) {
                download::LinkOutcome cancelled = outcome(download::ItemState::Cancelled);
                if (rest == at)
                    cancelled.partial_files
                        << run.requests[rest].link.section(QLatin1Char('/'), -1) + QStringLiteral(".part");
                run.ended(rest, cancelled);
            }
            std::lock_guard lock(mutex_);
            --running_;
        };
    }
    // The links of each run, in the order the runs began.
    QList<QStringList> runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    void release(const QString& link, const download::LinkOutcome& ending) {
        std::lock_guard lock(mutex_);
        outcomes_.insert(link, ending);
        released_.insert(link);
        changed_.notify_all();
    }
    void release(const QString& link) { release(link, outcome(download::ItemState::Saved)); }
    QStringList started() {
        std::lock_guard lock(mutex_);
        QStringList links;
        for (const download::DownloadRequest& request : requests_) links << request.link;
        return links;
    }
    std::vector<download::DownloadRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    int most_at_once() {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<download::DownloadRequest> requests_;
    QList<QStringList> runs_;
    QSet<QString> released_;
    QHash<QString, download::LinkOutcome> outcomes_;
    int running_ = 0;
    int most_at_once_ = 0;
};

}  // namespace test_support
