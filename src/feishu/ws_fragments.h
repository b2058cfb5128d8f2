#pragma once
// Joins the fragments of a large event under one message id, within bounds: a set completes only
// when every seq below its sum is present and no fragment disagrees on the sum; sets, bytes in
// flight and a set's life are capped, so fragments that never complete cannot pile up.
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

namespace feishu {

struct FragmentLimits {
    int max_sum = 1024;                      // fragments in one set
    qsizetype max_sets = 64;                 // sets waiting at once
    qsizetype max_bytes = 16 * 1024 * 1024;  // payload bytes waiting, all sets together
    qint64 life_ms = 10000;                  // a set not complete by then is dropped
};

class FragmentJoiner {
  public:
    enum class Outcome {
        Complete,  // payload holds the whole event
        Pending,   // waiting for more fragments
        Invalid,   // the fragment's sum or seq is unusable; reason says why
        Conflict,  // the fragment disagrees with its set on sum: the whole set was dropped
    };
    struct Result {
        Outcome outcome = Outcome::Pending;
        QByteArray payload;
        QString reason;
    };

    explicit FragmentJoiner(FragmentLimits limits = {}) : limits_(limits) {}

    // sum_text and seq_text are the frame's headers ("" when absent; an absent sum means one).
    Result add(const QString& message_id, const QString& sum_text, const QString& seq_text,
               const QByteArray& part, qint64 now_ms);
    void clear();
    qsizetype sets() const { return sets_.size(); }
    qsizetype bytes() const { return bytes_; }

  private:
    struct Set {
        int sum = 0;
        qint64 first_ms = 0;
        qsizetype bytes = 0;
        QMap<int, QByteArray> parts;
    };
    void drop(const QString& message_id);
    bool drop_oldest(const QString& keep);  // false when no other set is left
    void expire(qint64 now_ms);

    FragmentLimits limits_;
    QHash<QString, Set> sets_;
    qsizetype bytes_ = 0;
};

}  // namespace feishu
