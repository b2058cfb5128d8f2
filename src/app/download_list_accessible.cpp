/*
 * Gives assistive technology a view of the download list in which each row is a child that can be
 * read and acted on. install registers a factory with Qt, which builds a RowList for the list view
 * with the matching object name; that in turn makes a RowItem the first time a row is asked for
 * and keeps its registered id. A RowItem stores the download's id and looks up its row again for
 * each question. Descriptions and actions come from the enclosing DownloadListPanel, found by
 * walking up the parents.
 */
#include "download_list_accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QListView>
#include <QPointer>
#include <QWindow>
#include <map>

#include "download_list.h"
#include "download_list_panel.h"

namespace {

// Climbs the chain of QObject parents, so the view may sit at any depth inside the panel. Gives
// null for a null view or one outside a panel.
DownloadListPanel* panel_of(const QListView* view) {
    for (QObject* parent = view ? view->parent() : nullptr; parent; parent = parent->parent()) {
        if (auto* panel = qobject_cast<DownloadListPanel*>(parent)) return panel;
    }
    return nullptr;
}

// One row, found by its id: rows move when others go, and a removed row's item answers nothing.
class RowItem : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    RowItem(QListView* view, std::uint64_t id) : view_(view), id_(id) {}

    // Turns false once the row or the view is gone; the item object itself lives on until RowList
    // deletes it.
    bool isValid() const override { return row() >= 0; }
    // A row has no QObject of its own, so Qt cannot derive its place in the tree; parent and
    // window supply it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        const int at = row();
        // A negative row also covers a destroyed view, so the view can be used without another
        // check below.
        if (at < 0) return {};
        switch (kind) {
            case QAccessible::Name:
                return view_->model()->index(at, 0).data(Qt::DisplayRole).toString();
            case QAccessible::Description:
                return panel_of(view_) ? panel_of(view_)->row_description(at) : QString();
            default:
                return {};
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const int at = row();
        // Answers with the invalid flag instead of an empty state, which would pass for an
        // ordinary row.
        if (at < 0) {
            state.invalid = true;
            return state;
        }
        const QModelIndex index = view_->model()->index(at, 0);
        state.selectable = true;
        state.focusable = true;
        state.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index);
        state.focused = view_->hasFocus() && view_->currentIndex() == index;
        state.active = state.focused;
        const QRect shown = view_->visualRect(index);
        state.invisible = !view_->isVisible();
        // Scrolled out of sight is different from invisible: the row can still be read and brought
        // into view.
        state.offscreen = !shown.intersects(view_->viewport()->rect());
        return state;
    }

    QRect rect() const override {
        const int at = row();
        if (at < 0 || !view_) return {};
        const QRect shown = view_->visualRect(view_->model()->index(at, 0));
        // visualRect counts from the viewport's corner, while accessibility clients expect screen
        // coordinates.
        return QRect(view_->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast is needed because the class has two bases: the action part lies at another
        // address than the object's start, and a void pointer cannot be adjusted later.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (DownloadListPanel* panel = panel_of(view_)) {
            // Gives the fixed ids, not the labels; doAction and localizedActionName turn them back
            // into actions with action_from_id.
            for (RowAction action : panel->menu_actions(row())) names << action_id(action);
        }
        return names;
    }

    QString localizedActionName(const QString& name) const override {
        const std::optional<RowAction> action = action_from_id(name);
        return action ? action_text(*action) : QString();
    }

    QString localizedActionDescription(const QString& name) const override {
        return localizedActionName(name);
    }

    void doAction(const QString& name) override {
        const std::optional<RowAction> action = action_from_id(name);
        DownloadListPanel* panel = panel_of(view_);
        const int at = row();
        // The offer is checked again at this moment, since the row may have changed state after
        // the client read the names. An unknown name, a removed row or an action no longer offered
        // does nothing.
        if (action && panel && at >= 0 && panel->menu_actions(at).contains(*action))
            panel->trigger(at, *action);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    int row() const {
        // Gives -1 when the view is gone or shows another kind of model; callers treat any
        // negative number as a removed row.
        const auto* list = view_ ? qobject_cast<const download::DownloadList*>(view_->model()) : nullptr;
        return list ? list->row_of(id_) : -1;
    }

    // Becomes null by itself when the view is destroyed, so an item still held by a client does
    // not reach a dead view.
    QPointer<QListView> view_;
    std::uint64_t id_;
};

// The list itself: its children are the rows (the view's scroll bars are left out of the reading).
class RowList : public QAccessibleWidget {
  public:
    explicit RowList(QListView* view) : QAccessibleWidget(view, QAccessible::List) {}

    ~RowList() override {
        // The items are registered with Qt, so they are deleted through it, which also clears
        // their ids. Items of removed rows stay in the map until this point.
        for (const auto& [id, item] : items_) QAccessible::deleteAccessibleInterface(item);
    }

    int childCount() const override { return list() ? list()->rowCount() : 0; }

    QAccessibleInterface* child(int index) const override {
        const download::DownloadList* rows = list();
        if (!rows || index < 0 || index >= rows->rowCount()) return nullptr;
        const std::uint64_t id = rows->item(index).id;
        if (const auto found = items_.find(id); found != items_.end()) {
            // The map holds ids, not pointers, so an item deleted elsewhere shows up as null here
            // and is replaced by a new one below.
            if (QAccessibleInterface* item = QAccessible::accessibleInterface(found->second)) return item;
        }
        auto* item = new RowItem(view(), id);
        // Registering hands the item to Qt's cache. Later calls return the same object, which the
        // pointer comparison in indexOfChild depends on.
        items_[id] = QAccessible::registerAccessibleInterface(item);
        return item;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int index = 0; index < childCount(); ++index) {
            // Goes through child, so the search creates the items of the rows it passes, and its
            // cost grows with the list.
            if (this->child(index) == child) return index;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates, and indexAt expects those of the viewport.
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

  private:
    // The static cast holds because the constructor accepts only a QListView.
    QListView* view() const { return static_cast<QListView*>(widget()); }
    const download::DownloadList* list() const {
        return qobject_cast<const download::DownloadList*>(view()->model());
    }

    // Row id -> its item's registered id; an item stays valid only while its row is in the list.
    mutable std::map<std::uint64_t, QAccessible::Id> items_;
};

QAccessibleInterface* make_interface(const QString& class_name, QObject* object) {
    auto* view = qobject_cast<QListView*>(object);
    // Qt asks factories about widgets of many kinds. Null leaves the others, including list views
    // with another object name, to the rest of the factories and Qt's own.
    if (class_name != QLatin1String("QListView") || !view ||
        view->objectName() != QLatin1String("downloadList"))
        return nullptr;
    return new RowList(view);
}

}  // namespace

namespace download_list_accessible {

void install() {
    // A local static is initialised on the first call only, so repeated calls do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(make_interface);
        return true;
    }();
    (void)installed;
}

}  // namespace download_list_accessible
