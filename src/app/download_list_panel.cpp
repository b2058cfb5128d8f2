/*
 * Shows a download list model as rows and turns what the user does on a row into calls on that
 * model. The delegate's links, double-clicks, keys and the context menu all end in trigger, which
 * checks the row number and then acts on the list, a file or the clipboard. Results come back as
 * model signals, which refresh the header, announce changed rows and decide again whether the rows
 * can share one height. A stack shows either the rows, the empty text or the drop hint, and the
 * hint holds its place until hide_drop_hint. The notes and the expanded row are kept in the
 * delegate, which fit_rows and row_description ask.
 */
#include "download_list_panel.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "accessible_names.h"
#include "dialogs.h"
#include "download_list.h"
#include "download_list_accessible.h"
#include "words.h"

using download::DownloadList;
using download::ItemState;

DownloadListPanel::DownloadListPanel(DownloadList* list, QWidget* parent) : QWidget(parent), list_(list) {
    setObjectName(QStringLiteral("downloadListPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // A child of the panel but not added to its layout: the window takes it through header() and
    // places it elsewhere.
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("listHeader"));
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    summary_ = new QLabel(header_);
    summary_->setObjectName(QStringLiteral("listSummary"));
    header->addWidget(summary_);
    clear_button_ = new QPushButton(header_);
    clear_button_->setObjectName(QStringLiteral("clearFinishedButton"));
    clear_button_->setFocusPolicy(Qt::TabFocus);
    clear_button_->setCursor(Qt::PointingHandCursor);
    connect(clear_button_, &QPushButton::clicked, list_, &DownloadList::clear_finished);
    header->addWidget(clear_button_);

    view_ = new QListView(this);
    view_->setObjectName(QStringLiteral("downloadList"));
    view_->setModel(list_);
    delegate_ = new DownloadItemDelegate(view_);
    auto* delegate = delegate_;
    view_->setItemDelegate(delegate);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows share one height, which keeps a long list quick to lay out; only while the current row
    // needs more lines for its whole cause do they differ (see fit_rows).
    view_->setUniformItemSizes(true);
    // Two filters because the events arrive at different objects: key presses go to the view,
    // while the resize that tells the rows' usable width goes to its viewport.
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    download_list_accessible::install();
    view_->setMouseTracking(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QListView::customContextMenuRequested, this, &DownloadListPanel::show_menu);
    connect(delegate, &DownloadItemDelegate::action_clicked, this, &DownloadListPanel::trigger);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would not hear this one.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // The delegate has to know the new current row before fit_rows asks it whether the
                // expanded row is taller.
                delegate_->set_expanded(current);
                fit_rows();
            });
    connect(list_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                announce(first, last);
                const int current = view_->currentIndex().row();
                // Only the current row can change the shared height, so changes elsewhere are
                // skipped: with rows 2 to 4 changed, current row 3 refits and row 5 does not.
                // Without a current row the number is -1, which is below any first row.
                if (current >= first.row() && current <= last.row()) fit_rows();
            });
    connect(view_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        const ItemState state = static_cast<ItemState>(index.data(DownloadList::StateRole).toInt());
        if (download::is_saved(state)) trigger(index.row(), RowAction::Open);
    });
    // Created without a parent, like the hint and the stack below; adding them to the stack and
    // the layout gives them their owners.
    empty_ = new QLabel();
    empty_->setObjectName(QStringLiteral("listEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    drop_hint_ = new QLabel();
    drop_hint_->setObjectName(QStringLiteral("listDropHint"));
    drop_hint_->setAlignment(Qt::AlignCenter);
    stack_ = new QStackedWidget();
    stack_->addWidget(empty_);
    stack_->addWidget(view_);
    stack_->addWidget(drop_hint_);
    layout->addWidget(stack_, 1);

    connect(list_, &DownloadList::summary_changed, this, &DownloadListPanel::update_header);
    connect(list_, &QAbstractItemModel::rowsInserted, this, [this] {
        // Goes before the scroll, since the first row to arrive also has to switch the stack from
        // the empty text to the view.
        update_header();
        view_->scrollToBottom();
    });
    connect(list_, &QAbstractItemModel::rowsRemoved, this, &DownloadListPanel::update_header);
    // Fills in the texts and picks the first page; until here the labels and the button are blank.
    update_header();
}

void DownloadListPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) update_header();
    QWidget::changeEvent(event);
}

// Safe to repeat: it works everything out again from the list, so row changes, summary changes and
// a language change can all call it.
void DownloadListPanel::update_header() {
    // The status line sums up this session's rows; here, only what came from earlier sessions.
    const download::ListSummary summary = list_->summary();
    // With 5 rows and a session total of 0, history is 5 and the line reads for 5 earlier rows.
    // With a total of 2, history is 3 but the line stays empty and hidden.
    const int history = list_->rowCount() - summary.total;
    // Shown while this session has no rows of its own; then the status line speaks for those.
    QString earlier;
    if (history > 0 && summary.total == 0) {
        earlier = tr("%n from earlier sessions", nullptr, history);
        // Rows left paused wait for Resume all beside this line.
        if (summary.paused_earlier > 0)
            earlier += QCoreApplication::translate("ListSummary", " · %1 paused").arg(summary.paused_earlier);
    }
    summary_->setText(earlier);
    summary_->setVisible(!summary_->text().isEmpty());
    summary_->setProperty("failed", false);
    // A style sheet rule that tests a property is not evaluated again when the property changes;
    // unpolish and polish make the style look at it anew.
    summary_->style()->unpolish(summary_);
    summary_->style()->polish(summary_);
    clear_button_->setText(tr("Clear finished"));
    bool any_finished = false;
    // Stops at the first finished row, as one is enough to enable the button.
    for (int row = 0; row < list_->rowCount() && !any_finished; ++row) {
        any_finished = download::is_finished(list_->item(row).state);
    }
    clear_button_->setEnabled(any_finished);
    empty_->setText(tr("Paste links and press Download: each link gets its own row here."));
    // A row arriving in the middle of a drag must not replace the hint; hide_drop_hint picks the
    // page later from the row count at that time.
    if (stack_->currentWidget() != drop_hint_) show_rows();
    accessible_names::name_control(view_, tr("Download list"));
}

void DownloadListPanel::show_drop_hint(int links) {
    drop_hint_->setText(tr("Drop to add %n link(s) to the list", nullptr, links));
    stack_->setCurrentWidget(drop_hint_);
}

void DownloadListPanel::hide_drop_hint() {
    // Does nothing unless the hint is showing, so an extra call is harmless.
    if (stack_->currentWidget() == drop_hint_) show_rows();
}

void DownloadListPanel::show_rows() {
    // The cast gives both branches a common type, as a list view pointer and a label pointer do
    // not convert to each other.
    stack_->setCurrentWidget(list_->rowCount() > 0 ? static_cast<QWidget*>(view_) : empty_);
}

// Starts with the actions for the row's state, then adds CopyLink, then Remove if the state did
// not already offer it, so Remove appears once. The keyboard handler picks from this same list. A
// row out of range gives an empty list.
QList<RowAction> DownloadListPanel::menu_actions(int row) const {
    if (row < 0 || row >= list_->rowCount()) return {};
    QList<RowAction> actions = row_actions(list_->item(row).state);
    actions << RowAction::CopyLink;
    if (!actions.contains(RowAction::Remove)) actions << RowAction::Remove;
    return actions;
}

void DownloadListPanel::set_notes(std::function<QString(std::uint64_t)> notes) {
    delegate_->set_notes(std::move(notes));
}

// Joins the state's words and the row's detail with a dot, or gives the state alone when there is
// no detail. The note comes from the delegate, so set_notes affects this text too. A row out of
// range gives an empty string.
QString DownloadListPanel::row_description(int row) const {
    if (row < 0 || row >= list_->rowCount()) return {};
    const QModelIndex index = list_->index(row);
    const QString state = words::state(list_->item(row).state);
    const QString detail = row_detail(index, delegate_->note(index));
    return detail.isEmpty() ? state : state + QStringLiteral(" · ") + detail;
}

// With uniform sizes on, the view measures one row and uses that size for the rest, so a taller
// expanded row would not get its room. The flag therefore goes off while the delegate reports one
// and comes back afterwards.
void DownloadListPanel::fit_rows() {
    const bool uniform = !delegate_->expanded_is_taller();
    if (view_->uniformItemSizes() != uniform) view_->setUniformItemSizes(uniform);
}

void DownloadListPanel::announce(const QModelIndex& first, const QModelIndex& last) {
    // Skips the loop when no assistive technology is listening, since progress can change rows
    // often.
    if (!QAccessible::isActive()) return;
    for (int row = first.row(); row <= last.row(); ++row) {
        QAccessibleEvent event(view_, QAccessible::DescriptionChanged);
        // The event is sent for the view, with the row number naming the child; rows 2 to 4 give
        // three events, as the last row is included.
        event.setChild(row);
        QAccessible::updateAccessibility(&event);
    }
}

bool DownloadListPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A change of height alone leaves the row heights as they are. The event is not consumed,
        // so the viewport still handles its resize.
        if (resize->size().width() != resize->oldSize().width()) {
            delegate_->width_changed();
            fit_rows();
        }
    }
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = view_->currentIndex();
        // Without a current row, or with a modifier such as Ctrl or Shift held, the key goes on to
        // the view's own handling.
        if (current.isValid() && key->modifiers() == Qt::NoModifier) {
            const QList<RowAction> actions = menu_actions(current.row());
            // The first of these the row offers.
            const auto first_of = [&](std::initializer_list<RowAction> choices) {
                for (RowAction action : choices) {
                    if (actions.contains(action)) return trigger(current.row(), action);
                }
            };
            switch (key->key()) {
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    // Enter opens a saved file or retries a failure; it never cancels a run.
                    first_of({RowAction::Open, RowAction::Retry});
                    // Consumed even when the row offers neither action, so the view does not act
                    // on the key as well.
                    return true;
                case Qt::Key_Delete:
                    // Needs no lookup, because menu_actions includes Remove for any valid row.
                    trigger(current.row(), RowAction::Remove);
                    return true;
                case Qt::Key_Space:
                    // Space pauses a run and resumes a paused row.
                    first_of({RowAction::Pause, RowAction::Resume});
                    return true;
                default:
                    break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadListPanel::show_menu(const QPoint& at) {
    QModelIndex index = view_->indexAt(at);
    QPoint place = at;
    // From the keyboard (the menu key, Shift+F10) the menu is for the current row, under it.
    if (!index.isValid() || !view_->viewport()->rect().contains(at)) {
        // A point that hits no row also lands here, so the current row is used; with no current
        // row either, no menu opens.
        index = view_->currentIndex();
        place = view_->visualRect(index).center();
    }
    if (!index.isValid()) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("rowMenu"));
    const int row = index.row();
    for (RowAction action : menu_actions(row)) {
        menu.addAction(action_text(action), this, [this, row, action] { trigger(row, action); });
    }
    // The point is in viewport coordinates, so the viewport does the mapping. exec returns once
    // the menu closes, which lets the menu live on the stack.
    menu.exec(view_->viewport()->mapToGlobal(place));
}

// The row number may come from outside, so it is checked before the list is read, and a row out of
// range is ignored. Open and ShowInFolder use the first of the row's files, even when it has
// several.
void DownloadListPanel::trigger(int row, RowAction action) {
    if (row < 0 || row >= list_->rowCount()) return;
    const download::ListItem& item = list_->item(row);
    const QString file = item.files.isEmpty() ? QString() : item.files.first();
    switch (action) {
        case RowAction::Open:
        case RowAction::ShowInFolder:
            // Looked up at the moment of the click, as a file can be moved or deleted after its
            // download; the user then gets a notice instead of a failed open.
            if (file.isEmpty() || !QFileInfo::exists(file)) {
                Q_EMIT notice(tr("The file is no longer there: %1").arg(file));
            } else if (action == RowAction::Open) {
                dialogs::open_file(window(), file);
            } else {
                dialogs::show_in_file_manager(window(), file);
            }
            break;
        case RowAction::Retry:
            list_->retry(row);
            break;
        case RowAction::DownloadAgain:
            list_->download_again(row);
            break;
        case RowAction::Pause:
            list_->pause(row);
            break;
        case RowAction::Resume:
            list_->resume(row);
            break;
        case RowAction::Cancel:
            list_->cancel(row);
            break;
        case RowAction::Remove:
            list_->remove(row);
            break;
        case RowAction::CopyLink:
            QGuiApplication::clipboard()->setText(item.request.link);
            Q_EMIT notice(tr("Link copied."));
            break;
    }
}
