#pragma once
// The download list in the window: a header with the overall count and "Clear finished", the rows in a list
// view, and each row's actions from its links or context menu.
#include <QWidget>
#include <cstdint>
#include <functional>

#include "download_item_delegate.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace download {
class DownloadList;
}

class DownloadListPanel : public QWidget {
    Q_OBJECT
  public:
    DownloadListPanel(download::DownloadList* list, QWidget* parent = nullptr);

    // Runs a row's action as its link or menu entry would.
    void trigger(int row, RowAction action);
    QListView* view() const { return view_; }
    // The overall count and "Clear finished", for the window to place (beside the list's tab).
    QWidget* header() const { return header_; }
    // The context menu's entries for a row, in order; also the row's accessible actions.
    QList<RowAction> menu_actions(int row) const;
    // What happened to a row on its way, shown on the row and read with it.
    void set_notes(std::function<QString(std::uint64_t)> notes);
    // The row as assistive technology reads it: state, file and size, progress or cause.
    QString row_description(int row) const;
    download::DownloadList* list() const { return list_; }
    // While links are dragged over the window, the list's place says what letting go will do.
    void show_drop_hint(int links);
    void hide_drop_hint();

  Q_SIGNALS:
    // A short result to show inline ("Link copied").
    void notice(const QString& text);

  protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void update_header();
    // The rows, or the empty list's invitation.
    void show_rows();
    void show_menu(const QPoint& at);
    // Rows of one height, unless the current one needs more for its whole cause.
    void fit_rows();
    // Announces a row's change to assistive technology.
    void announce(const QModelIndex& first, const QModelIndex& last);

    download::DownloadList* list_;
    QWidget* header_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QListView* view_ = nullptr;
    DownloadItemDelegate* delegate_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* drop_hint_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};
