#pragma once
// How one row of the download list looks: icon, title and coloured status on the first line; the
// progress bar with speed and time left, the saved file and size, or the failure's cause on the
// second; the row's actions as links on the right. Clicks on an action are reported, not handled.
#include <QStyledItemDelegate>

#include "list_item.h"

enum class RowAction { Open, ShowInFolder, Retry, DownloadAgain, Cancel, Remove, CopyLink };

// The actions a row in `state` offers, in the order shown; the context menu adds Copy link and Remove.
QList<RowAction> row_actions(download::ItemState state);
QString action_text(RowAction action);

// The colour of a state: blue running, green saved, red failed, grey waiting or cancelled.
QColor state_colour(download::ItemState state);

class DownloadItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit DownloadItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where each of the row's action links is drawn.
    QList<QPair<RowAction, QRect>> action_rects(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const;

  Q_SIGNALS:
    void action_clicked(int row, RowAction action);
};
