#pragma once
// A stand-in for the engine run of one download-list row: each row runs until the test releases
// its link (or the row is cancelled), noting the order rows started in, what each was given and
// how many ran at once.
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "download_list.h"

namespace test_support {

class GatedRunner {
  public:
    // Released rows end as `outcome` says (Saved when not set), with `files` when given.
    download::DownloadList::Runner runner() {
        return [this](const download::ItemRequest& request, JobControl& job,
                      const download::ItemReports& reports) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                ++running_;
                most_at_once_ = std::max(most_at_once_, running_);
            }
            reports.title(QStringLiteral("Title of ") + request.link.section(QLatin1Char('/'), -1));
            reports.progress({42.0, QStringLiteral("Unknown B/s"), QStringLiteral("Unknown")});
            std::unique_lock lock(mutex_);
            // The cancel flag is polled, as the engine driver does: nothing wakes the runner for it.
            while (!released_.contains(request.link) && !job.cancel_requested()) {
                changed_.wait_for(lock, std::chrono::milliseconds(20));
            }
            --running_;
            if (job.cancel_requested()) return download::ItemOutcome{download::ItemState::Cancelled, {}, {}};
            return outcomes_.contains(request.link)
                       ? outcomes_.value(request.link)
                       : download::ItemOutcome{download::ItemState::Saved, {}, {}};
        };
    }
    void release(const QString& link, const download::ItemOutcome& outcome) {
        std::lock_guard lock(mutex_);
        outcomes_.insert(link, outcome);
        released_.insert(link);
        changed_.notify_all();
    }
    void release(const QString& link) { release(link, {download::ItemState::Saved, {}, {}}); }
    QStringList started() {
        std::lock_guard lock(mutex_);
        QStringList links;
        for (const download::ItemRequest& request : requests_) links << request.link;
        return links;
    }
    std::vector<download::ItemRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int most_at_once() {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<download::ItemRequest> requests_;
    QSet<QString> released_;
    QHash<QString, download::ItemOutcome> outcomes_;
    int running_ = 0;
    int most_at_once_ = 0;
};

}  // namespace test_support
