#pragma once
// The download list in the window: a header with the overall count and "Clear finished", the rows in a list
// view, and each row's actions from its links or context menu.
#include <QWidget>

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
    // The context menu's entries for a row, in order.
    QList<RowAction> menu_actions(int row) const;

  Q_SIGNALS:
    // A short result to show inline ("Link copied").
    void notice(const QString& text);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void update_header();
    void show_menu(const QPoint& at);

    download::DownloadList* list_;
    QWidget* header_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QListView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};
