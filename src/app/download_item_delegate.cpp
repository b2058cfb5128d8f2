#include "download_item_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include "download_list.h"
#include "words.h"

using download::DownloadList;
using download::ItemState;

namespace {

constexpr int PAD = 10;
constexpr int LINE_GAP = 6;
constexpr int ICON = 18;
constexpr int ACTION_GAP = 14;

// The row's cause line in the interface language; empty for rows of another model.
QString cause_of(const QModelIndex& index) {
    const auto* list = qobject_cast<const DownloadList*>(index.model());
    return list ? words::item_cause(list->item(index.row())) : QString();
}

ItemState state_of(const QModelIndex& index) {
    return static_cast<ItemState>(index.data(DownloadList::StateRole).toInt());
}

QString icon_glyph(ItemState state) {
    switch (state) {
        case ItemState::Waiting:
            return QStringLiteral("…");
        case ItemState::Downloading:
            return QStringLiteral("↓");
        case ItemState::Converting:
            return QStringLiteral("⟳");
        case ItemState::Saved:
            return QStringLiteral("✓");
        case ItemState::SavedUnconverted:
            return QStringLiteral("✓");
        case ItemState::AlreadyThere:
            return QStringLiteral("✓");
        case ItemState::Failed:
            return QStringLiteral("!");
        case ItemState::Cancelled:
            return QStringLiteral("–");
        case ItemState::NotALink:
            return QStringLiteral("!");
    }
    return {};
}

QFont bold(QFont font) {
    font.setBold(true);
    return font;
}

}  // namespace

QList<RowAction> row_actions(ItemState state) {
    switch (state) {
        case ItemState::Waiting:
        case ItemState::Downloading:
        case ItemState::Converting:
            return {RowAction::Cancel};
        case ItemState::Saved:
            return {RowAction::Open, RowAction::ShowInFolder};
        case ItemState::SavedUnconverted:
        case ItemState::AlreadyThere:
            return {RowAction::Open, RowAction::ShowInFolder, RowAction::DownloadAgain};
        case ItemState::Failed:
        case ItemState::Cancelled:
            return {RowAction::Retry};
        case ItemState::NotALink:
            return {RowAction::Remove};
    }
    return {};
}

QString action_text(RowAction action) {
    switch (action) {
        case RowAction::Open:
            return DownloadItemDelegate::tr("Open");
        case RowAction::ShowInFolder:
            return DownloadItemDelegate::tr("Show in folder");
        case RowAction::Retry:
            return DownloadItemDelegate::tr("Retry");
        case RowAction::DownloadAgain:
            return DownloadItemDelegate::tr("Download again");
        case RowAction::Cancel:
            return DownloadItemDelegate::tr("Cancel");
        case RowAction::Remove:
            return DownloadItemDelegate::tr("Remove");
        case RowAction::CopyLink:
            return DownloadItemDelegate::tr("Copy link");
    }
    return {};
}

QColor state_colour(ItemState state) {
    switch (state) {
        case ItemState::Downloading:
        case ItemState::Converting:
            return {0x25, 0x63, 0xEB};
        case ItemState::Saved:
        case ItemState::AlreadyThere:
            return {0x16, 0xA3, 0x4A};
        case ItemState::SavedUnconverted:
            // Amber: saved, with something to know about it.
            return {0xB4, 0x53, 0x09};
        case ItemState::Failed:
        case ItemState::NotALink:
            return {0xDC, 0x26, 0x26};
        case ItemState::Waiting:
        case ItemState::Cancelled:
            break;
    }
    return {0x64, 0x74, 0x8B};
}

DownloadItemDelegate::DownloadItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize DownloadItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics metrics(option.font);
    return {200, PAD * 2 + metrics.height() * 2 + LINE_GAP + 2};
}

QList<QPair<RowAction, QRect>> DownloadItemDelegate::action_rects(const QStyleOptionViewItem& option,
                                                                  const QModelIndex& index) const {
    QList<QPair<RowAction, QRect>> rects;
    const QFontMetrics metrics(option.font);
    const int y = option.rect.top() + PAD + metrics.height() + LINE_GAP;
    int right = option.rect.right() - PAD;
    const QList<RowAction> actions = row_actions(state_of(index));
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        const int width = metrics.horizontalAdvance(action_text(*action));
        rects.prepend({*action, QRect(right - width, y, width, metrics.height())});
        right -= width + ACTION_GAP;
    }
    return rects;
}

void DownloadItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(row, selected ? QColor(0xEF, 0xF6, 0xFF) : QColor(Qt::white));
    painter->setPen(QColor(0xE2, 0xE8, 0xF0));
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    const ItemState state = state_of(index);
    const QColor colour = state_colour(state);
    const QFontMetrics metrics(option.font);
    const int line_height = metrics.height();
    const int top = row.top() + PAD;
    const int second = top + line_height + LINE_GAP;

    // The state's icon: a coloured disc with its glyph.
    const QRect icon(row.left() + PAD, top + (line_height - ICON) / 2, ICON, ICON);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawEllipse(icon);
    painter->setPen(Qt::white);
    painter->setFont(bold(option.font));
    painter->drawText(icon, Qt::AlignCenter, icon_glyph(state));

    // First line: title (or link) on the left, the state in its colour on the right.
    const QString state_label = words::state(state);
    const QFontMetrics bold_metrics(bold(option.font));
    const int state_width = bold_metrics.horizontalAdvance(state_label);
    const QRect state_rect(row.right() - PAD - state_width, top, state_width, line_height);
    painter->setPen(colour);
    painter->drawText(state_rect, Qt::AlignRight | Qt::AlignVCenter, state_label);
    const int text_left = icon.right() + 10;
    const QRect title_rect(text_left, top, state_rect.left() - 12 - text_left, line_height);
    painter->setFont(option.font);
    painter->setPen(QColor(0x0F, 0x17, 0x2A));
    painter->drawText(
        title_rect, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, title_rect.width()));

    // Second line, left of the actions.
    const auto actions = action_rects(option, index);
    const int detail_right = (actions.isEmpty() ? row.right() - PAD : actions.first().second.left()) - 16;
    QRect detail(text_left, second, detail_right - text_left, line_height);
    QString detail_text;
    QColor detail_colour(0x64, 0x74, 0x8B);
    if (download::is_active(state)) {
        const double percent = index.data(DownloadList::PercentRole).toDouble();
        QStyleOptionProgressBar bar;
        bar.rect =
            QRect(detail.left(), detail.top() + (line_height - 8) / 2, std::min(180, detail.width() / 2), 8);
        bar.minimum = 0;
        bar.maximum = 1000;
        bar.progress = static_cast<int>(percent * 10);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xE8, 0xED, 0xF4));
        painter->drawRoundedRect(bar.rect, 4, 4);
        QRect chunk = bar.rect;
        chunk.setWidth(static_cast<int>(bar.rect.width() * std::clamp(percent, 0.0, 100.0) / 100.0));
        painter->setBrush(colour);
        if (chunk.width() > 0) painter->drawRoundedRect(chunk, 4, 4);
        detail.setLeft(bar.rect.right() + 10);
        detail_text =
            state == ItemState::Converting
                ? tr("Converting for iPhone…")
                : QStringLiteral("%1% · %2 · %3")
                      .arg(QString::number(percent, 'f', 1),
                           words::rate(index.data(DownloadList::SpeedRole).toString()),
                           tr("%1 left").arg(words::rate(index.data(DownloadList::EtaRole).toString())));
    } else if (state == ItemState::Failed || state == ItemState::NotALink ||
               state == ItemState::SavedUnconverted) {
        // A file saved unconverted shows why and what to do; its file is one click away (Open).
        detail_text = cause_of(index);
        detail_colour = colour;
    } else if (state == ItemState::Saved || state == ItemState::AlreadyThere) {
        const QStringList files = index.data(DownloadList::FilesRole).toStringList();
        const QString name = files.isEmpty() ? QString() : files.first().section(QLatin1Char('/'), -1);
        const QString size = index.data(DownloadList::SizeTextRole).toString();
        detail_text = size.isEmpty() ? name : name + QStringLiteral(" · ") + size;
        if (files.size() > 1) {
            // English counts the other files, Chinese all of them: named places, so either can be used.
            detail_text += tr(" and {others} more", "{others}: files besides the first; {all}: all files")
                               .replace(QStringLiteral("{others}"), QString::number(files.size() - 1))
                               .replace(QStringLiteral("{all}"), QString::number(files.size()));
        }
    } else {
        detail_text = index.data(DownloadList::LinkRole).toString();
    }
    painter->setPen(detail_colour);
    painter->drawText(detail, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(detail_text, Qt::ElideRight, detail.width()));

    painter->setPen(QColor(0x25, 0x63, 0xEB));
    for (const auto& [action, rect] : actions) painter->drawText(rect, Qt::AlignCenter, action_text(action));
    painter->restore();
}

bool DownloadItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() == Qt::LeftButton) {
            for (const auto& [action, rect] : action_rects(option, index)) {
                if (rect.adjusted(-4, -4, 4, 4).contains(click->position().toPoint())) {
                    Q_EMIT action_clicked(index.row(), action);
                    return true;
                }
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool DownloadItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The whole cause line and the link, which the row may have cut short.
    QString tip = index.data(DownloadList::LinkRole).toString();
    const QString cause = cause_of(index);
    if (!cause.isEmpty()) tip += QStringLiteral("\n") + cause;
    const QString error = index.data(DownloadList::ErrorRole).toString();
    if (!error.isEmpty() && error != cause) tip += QStringLiteral("\n") + error;
    QToolTip::showText(event->globalPos(), tip, view, option.rect);
    return true;
}
