#pragma once
// How one row of the download list looks: icon, title and coloured status on the first line; the
// progress bar with speed and time left, the saved file and size, or the failure's cause on the
// second; the row's actions as links on the right. Clicks on an action are reported, not handled.
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <optional>

#include "list_item.h"

// A row's actions. A new one is an entry here, in its name table (download_item_delegate.cpp), in
// row_actions for the states that offer it, and in DownloadListPanel::trigger.
enum class RowAction { Open, ShowInFolder, Retry, DownloadAgain, Pause, Resume, Cancel, Remove, CopyLink };

// The actions a row in `state` offers, in the order shown; the context menu adds Copy link and Remove.
QList<RowAction> row_actions(download::ItemState state);
QString action_text(RowAction action);
// The action's name for assistive technology: fixed, whatever the interface language.
QString action_id(RowAction action);
std::optional<RowAction> action_from_id(const QString& id);

// The second line of a row as words: progress, the saved file and size, or the cause, with what
// happened on the way (`note`). The row, its tooltip and assistive technology read the same.
QString row_detail(const QModelIndex& index, const QString& note);
// Progress as a row shows it: "—" while speed and time left are unknown.
QString progress_text(double percent, const QString& speed, const QString& eta);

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

    // What happened to a row on its way (see DownloadController::note).
    void set_notes(std::function<QString(std::uint64_t)> notes) { notes_ = std::move(notes); }
    QString note(const QModelIndex& index) const;
    // The row that shows its whole cause, however many lines it takes; the others keep two lines.
    void set_expanded(const QModelIndex& index);
    // The view's width changed: the expanded row's lines are counted again.
    void width_changed();
    // True while the expanded row takes more than the two lines every other row has.
    bool expanded_is_taller() const;

    // Where each of the row's action links is drawn.
    QList<QPair<RowAction, QRect>> action_rects(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const;

  Q_SIGNALS:
    void action_clicked(int row, RowAction action);

  private:
    // The lines the second line's text takes at `width` when the row is expanded; 1 otherwise.
    int detail_lines(const QFontMetrics& metrics, const QModelIndex& index, int width) const;
    int detail_width(const QStyleOptionViewItem& option, const QModelIndex& index, int row_width) const;

    std::function<QString(std::uint64_t)> notes_;
    QPersistentModelIndex expanded_;
};
