/*
 * Collects the numbered parts of an event until all have come, then returns them joined. add()
 * checks the numbers, expires old sets, finds or starts the set, makes room and stores the part.
 * bytes_ must equal the sum of the sets' own byte counts, so whatever removes or changes a set
 * adjusts both.
 */
#include "ws_fragments.h"

namespace feishu {

void FragmentJoiner::clear() {
    sets_.clear();
    bytes_ = 0;
}

void FragmentJoiner::drop(const QString& message_id) {
    const auto it = sets_.find(message_id);
    if (it == sets_.end()) return;
    bytes_ -= it->bytes;
    sets_.erase(it);
}

bool FragmentJoiner::drop_oldest(const QString& keep) {
    auto oldest = sets_.end();
    for (auto it = sets_.begin(); it != sets_.end(); ++it)
        if (it.key() != keep && (oldest == sets_.end() || it->first_ms < oldest->first_ms)) oldest = it;
    if (oldest == sets_.end()) return false;
    bytes_ -= oldest->bytes;
    sets_.erase(oldest);
    return true;
}

// Age counts from the first fragment and later ones do not renew it. With a life of 10000 ms, a
// set begun at 1000 survives at 11000 and goes at 11001.
void FragmentJoiner::expire(qint64 now_ms) {
    for (auto it = sets_.begin(); it != sets_.end();) {
        if (now_ms - it->first_ms > limits_.life_ms) {
            bytes_ -= it->bytes;
            it = sets_.erase(it);
        } else {
            ++it;
        }
    }
}

FragmentJoiner::Result FragmentJoiner::add(const QString& message_id, const QString& sum_text,
                                           const QString& seq_text, const QByteArray& part, qint64 now_ms) {
    Result result;
    bool ok = true;
    const int sum = sum_text.isEmpty() ? 1 : sum_text.toInt(&ok);
    if (!ok || sum < 1 || sum > limits_.max_sum) {
        result.outcome = Outcome::Invalid;
        result.reason = QStringLiteral("分片总数无效：%1").arg(sum_text.left(32));
        return result;
    }
    // A single-part event skips the sets, the seq check and the size limit.
    if (sum == 1) {
        result.outcome = Outcome::Complete;
        result.payload = part;
        return result;
    }
    const int seq = seq_text.toInt(&ok);
    // seq counts from 0: with a sum of 3, the valid values are 0, 1 and 2.
    if (!ok || seq < 0 || seq >= sum) {
        result.outcome = Outcome::Invalid;
        result.reason = QStringLiteral("分片序号无效：%1/%2").arg(seq_text.left(32)).arg(sum);
        return result;
    }
    if (part.size() > limits_.max_bytes) {
        result.outcome = Outcome::Invalid;
        result.reason = QStringLiteral("分片过大：%1 字节").arg(part.size());
        return result;
    }
    // Done before the search, so a late fragment starts a new set instead of joining a stale one.
    expire(now_ms);
    auto it = sets_.find(message_id);
    if (it != sets_.end() && it->sum != sum) {
        const int first_sum = it->sum;
        drop(message_id);
        result.outcome = Outcome::Conflict;
        result.reason = QStringLiteral("分片总数不一致：%1 与 %2").arg(first_sum).arg(sum);
        return result;
    }
    if (it == sets_.end()) {
        while (sets_.size() >= limits_.max_sets && drop_oldest(message_id)) {
        }
        Set fresh;
        fresh.sum = sum;
        fresh.first_ms = now_ms;
        it = sets_.insert(message_id, fresh);
    }
    // Make room among the other sets; a repeated seq replaces its earlier payload.
    const qsizetype replaced = it->parts.value(seq).size();
    // With a limit of 16777216 bytes, 16000000 waiting and a new part of 1000000, the total of
    // 17000000 is too much and the oldest other set goes.
    while (bytes_ - replaced + part.size() > limits_.max_bytes && drop_oldest(message_id)) {
    }
    // Searched again, because erasing other sets can invalidate the iterator.
    it = sets_.find(message_id);
    if (bytes_ - replaced + part.size() > limits_.max_bytes) {
        drop(message_id);
        result.outcome = Outcome::Invalid;
        result.reason = QStringLiteral("事件过大：超过 %1 字节").arg(limits_.max_bytes);
        return result;
    }
    it->parts.insert(seq, part);
    // Negative when a repeated part is shorter: 300 bytes in place of 500 change both counts by
    // -200.
    it->bytes += part.size() - replaced;
    bytes_ += part.size() - replaced;
    if (it->parts.size() < it->sum) {
        result.outcome = Outcome::Pending;
        return result;
    }
    // Keys are distinct and all below sum, so sum of them means every seq is present.
    QByteArray whole;
    whole.reserve(it->bytes);
    // QMap iterates by ascending key, so the parts join in seq order however they arrived.
    for (const QByteArray& piece : std::as_const(it->parts)) whole += piece;
    drop(message_id);
    result.outcome = Outcome::Complete;
    result.payload = whole;
    return result;
}

}  // namespace feishu
