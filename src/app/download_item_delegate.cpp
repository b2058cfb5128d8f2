/*
 * Paints each row of the download list, measures its height and turns clicks on its action links
 * into the action_clicked signal. The row's state, read from the model, decides the glyph, the
 * colour, the actions on offer and the words of the second line. Painting and hit testing share
 * action_rects, and painting and measuring share detail_width and detail_lines, so a change to the
 * layout belongs in those helpers. One row at a time may be expanded: set_expanded records it and
 * asks the view to measure it again. The free functions above the class keep the names and wording
 * of actions independent of any painter.
 */
#include "download_item_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QToolTip>
#include <cmath>

#include "download_list.h"
#include "words.h"

using download::DownloadList;
using download::ItemState;

namespace {

// Pixels between the row's edges and its content on all four sides; detail_width, sizeHint,
// action_rects and paint must use the same value.
constexpr int PAD = 8;
constexpr int LINE_GAP = 6;
constexpr int ICON = 18;
// Kept above 8: editorEvent grows each link by 4 px on both sides, and a smaller gap would make
// neighbouring click areas overlap.
constexpr int ACTION_GAP = 14;

// The row's cause line in the interface language; empty for rows of another model.
QString cause_of(const QModelIndex& index) {
    // The cast gives null for a proxy model too, as the row number would then not be a row of the
    // DownloadList.
    const auto* list = qobject_cast<const DownloadList*>(index.model());
    return list ? words::item_cause(list->item(index.row())) : QString();
}

ItemState state_of(const QModelIndex& index) {
    // A missing value reads as 0, so an invalid index yields whichever state has the value 0.
    return static_cast<ItemState>(index.data(DownloadList::StateRole).toInt());
}

QString icon_glyph(ItemState state) {
    // There is no default case, so a compiler that checks enum switches can point out a state left
    // without a glyph. A number outside the enum, possible after the cast in state_of, ends at the
    // empty string below.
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
        case ItemState::Paused:
            return QStringLiteral("‖");
    }
    return {};
}

// Takes the font by value, so the caller's option.font stays regular for the title and the second
// line.
QFont bold(QFont font) {
    font.setBold(true);
    return font;
}

}  // namespace

QList<RowAction> row_actions(ItemState state) {
    // The order matters: action_rects draws the links from left to right as listed here. The
    // labels also take width from the second line, so one more action leaves less room for its
    // text.
    switch (state) {
        case ItemState::Waiting:
        case ItemState::Downloading:
            return {RowAction::Pause, RowAction::Cancel};
        case ItemState::Converting:
            return {RowAction::Cancel};
        case ItemState::Paused:
            return {RowAction::Resume, RowAction::Cancel};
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
    // A value outside the enum offers no links, and detail_width then reserves no room for them.
    return {};
}

namespace {

// One action with its fixed id and its untranslated English label. Ids must differ from each
// other, since action_from_id takes the first match.
struct ActionName {
    RowAction action;
    const char* id;
    const char* text;
};

// The macro only marks the labels for the translation tools; the lookup happens in action_text at
// each call, so a label follows the current language. The context given here must be the class
// whose tr is called there, or the translation would not be found.
constexpr ActionName ACTION_NAMES[] = {
    {RowAction::Open, "open", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Open")},
    {RowAction::ShowInFolder, "showInFolder", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Show in folder")},
    {RowAction::Retry, "retry", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Retry")},
    {RowAction::DownloadAgain, "downloadAgain", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Download again")},
    {RowAction::Pause, "pause", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Pause")},
    {RowAction::Resume, "resume", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Resume")},
    {RowAction::Cancel, "cancel", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Cancel")},
    {RowAction::Remove, "remove", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Remove")},
    {RowAction::CopyLink, "copyLink", QT_TRANSLATE_NOOP("DownloadItemDelegate", "Copy link")},
};

// A linear search over the table; null means the action has no entry, which action_text and
// action_id turn into an empty string.
const ActionName* name_of(RowAction action) {
    for (const ActionName& name : ACTION_NAMES) {
        if (name.action == action) return &name;
    }
    return nullptr;
}

}  // namespace

QString action_text(RowAction action) {
    const ActionName* name = name_of(action);
    return name ? DownloadItemDelegate::tr(name->text) : QString();
}

QString action_id(RowAction action) {
    const ActionName* name = name_of(action);
    return name ? QLatin1String(name->id) : QString();
}

// The reverse of action_id. The match is exact and case-sensitive, so "showInFolder" is found and
// "ShowInFolder" is not; a translated label finds nothing unless it happens to equal an id.
std::optional<RowAction> action_from_id(const QString& id) {
    for (const ActionName& name : ACTION_NAMES) {
        if (id == QLatin1String(name.id)) return name.action;
    }
    return std::nullopt;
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
        case ItemState::Paused:
            return {0xD9, 0x77, 0x06};
        case ItemState::Waiting:
        case ItemState::Cancelled:
            // Both leave the switch for the grey below, which also serves a value outside the
            // enum.
            break;
    }
    return {0x64, 0x74, 0x8B};
}

// With 45.23, "1.2MiB/s" and "00:30" the result is "45.2% · 1.2MiB/s · 00:30 left" in English. If
// only the time is unknown, a dash takes its place, so the three positions stay put.
QString progress_text(double percent, const QString& speed, const QString& eta) {
    const bool speed_known = download::rate_known(speed);
    const bool eta_known = download::rate_known(eta);
    const QString share = QString::number(percent, 'f', 1) + QLatin1Char('%');
    // With both unknown, one dash stands for the pair: 45.23 gives "45.2% · —", while 0 gives the
    // dash alone.
    if (!speed_known && !eta_known)
        return percent > 0.0 ? share + QStringLiteral(" · —") : QStringLiteral("—");
    // The strings go in through one arg call, which fills the places in a single pass; chained
    // calls could take a percent sign and digit inside an inserted text for another place.
    return QStringLiteral("%1 · %2 · %3")
        .arg(share, speed_known ? speed.trimmed() : QStringLiteral("—"),
             eta_known ? DownloadItemDelegate::tr("%1 left").arg(eta.trimmed()) : QStringLiteral("—"));
}

QString row_detail(const QModelIndex& index, const QString& note) {
    const ItemState state = state_of(index);
    QString text;
    // Tested ahead of is_active, so a converting row gets words instead of figures whatever
    // is_active answers for it.
    if (state == ItemState::Converting) {
        text = DownloadItemDelegate::tr("Converting for iPhone…");
    } else if (download::is_active(state)) {
        text = progress_text(index.data(DownloadList::PercentRole).toDouble(),
                             index.data(DownloadList::SpeedRole).toString(),
                             index.data(DownloadList::EtaRole).toString());
    } else if (state == ItemState::Paused) {
        const double percent = index.data(DownloadList::PercentRole).toDouble();
        text = percent > 0.0 ? DownloadItemDelegate::tr("Paused at %1% · the part downloaded is kept")
                                   .arg(QString::number(percent, 'f', 1))
                             : DownloadItemDelegate::tr("Paused before it started");
    } else if (state == ItemState::Failed || state == ItemState::NotALink ||
               state == ItemState::SavedUnconverted) {
        // A file saved unconverted shows why and what to do; its file is one click away (Open).
        text = cause_of(index);
    } else if (download::is_saved(state)) {
        const QStringList files = index.data(DownloadList::FilesRole).toStringList();
        // Takes what follows the last slash: "/videos/a/clip.mp4" becomes "clip.mp4". With no
        // files the name is empty.
        const QString name = files.isEmpty() ? QString() : files.first().section(QLatin1Char('/'), -1);
        const QString size = index.data(DownloadList::SizeTextRole).toString();
        text = size.isEmpty() ? name : name + QStringLiteral(" · ") + size;
        // With three files {others} becomes 2 and {all} becomes 3. A translation may use either
        // place, as replacing one that does not occur changes nothing.
        if (files.size() > 1) {
            // English counts the other files, Chinese all of them: named places, so either can be used.
            text += DownloadItemDelegate::tr(" and {others} more",
                                             "{others}: files besides the first; {all}: all files")
                        .replace(QStringLiteral("{others}"), QString::number(files.size() - 1))
                        .replace(QStringLiteral("{all}"), QString::number(files.size()));
        }
    } else if (const QStringList parts = index.data(DownloadList::PartialFilesRole).toStringList();
               state == ItemState::Cancelled && !parts.isEmpty()) {
        // Left in the user's folder: named, so that it is no stray file, and what Retry will do with it.
        text = DownloadItemDelegate::tr("The part downloaded is kept (%1); Retry continues it")
                   .arg(parts.first());
    } else {
        text = index.data(DownloadList::LinkRole).toString();
    }
    // The separator is added only between two texts, so a note on a row without other words does
    // not start with a dot.
    if (!note.isEmpty()) text = text.isEmpty() ? note : text + QStringLiteral(" · ") + note;
    return text;
}

// The parent is more than an owner: sizeHint and expanded_is_taller cast it to the view to learn
// the viewport's width. With another parent sizeHint falls back to the option's width and
// expanded_is_taller answers false.
DownloadItemDelegate::DownloadItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString DownloadItemDelegate::note(const QModelIndex& index) const {
    // Looks the note up by item id, not by row number. An empty function must not be called, as
    // std::function would throw, so before set_notes every row has an empty note.
    return notes_ ? notes_(index.data(DownloadList::ItemIdRole).toULongLong()) : QString();
}

// An invalid index collapses the expanded row. The stored index is persistent: it follows its row
// when others are inserted or removed and turns invalid when its own row goes.
void DownloadItemDelegate::set_expanded(const QModelIndex& index) {
    if (index == expanded_) return;
    const QModelIndex previous = expanded_;
    // Set before the signals, because a sizeHint call made in answer to them compares its index
    // with expanded_. In the other order the old row would still be measured as expanded.
    expanded_ = index;
    if (previous.isValid()) Q_EMIT sizeHintChanged(previous);
    if (index.isValid()) Q_EMIT sizeHintChanged(index);
}

void DownloadItemDelegate::width_changed() {
    // Only the expanded row wraps its text, so no other row's height depends on the width.
    if (expanded_.isValid()) Q_EMIT sizeHintChanged(expanded_);
}

bool DownloadItemDelegate::expanded_is_taller() const {
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    if (!view || !expanded_.isValid()) return false;
    // No view hands over an option here, so one is built. initFrom does not fill the item's font,
    // and detail_width measures with that font, so it is set separately.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    const QFontMetrics metrics(option.font);
    return detail_lines(metrics, expanded_, detail_width(option, expanded_, view->viewport()->width())) > 1;
}

int DownloadItemDelegate::detail_width(const QStyleOptionViewItem& option, const QModelIndex& index,
                                       int row_width) const {
    const QFontMetrics metrics(option.font);
    int actions = 0;
    for (RowAction action : row_actions(state_of(index)))
        actions += metrics.horizontalAdvance(action_text(action)) + ACTION_GAP;
    // From the title's left edge to 16 px short of the first action.
    return std::max(40, row_width - (PAD + ICON + 10) - PAD - (actions > 0 ? actions - ACTION_GAP + 16 : 0));
}

int DownloadItemDelegate::detail_lines(const QFontMetrics& metrics, const QModelIndex& index,
                                       int width) const {
    // An active row stays at one line even when expanded, since paint places a progress bar beside
    // its text.
    if (index != expanded_ || download::is_active(state_of(index))) return 1;
    // The rectangle is very tall so that only the width limits the wrapping. The text must be the
    // one paint draws, note included, or the row would get the wrong height.
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignLeft,
                                              row_detail(index, note(index)));
    // Rounded because the measured height need not be a whole multiple of the spacing: 50 at a
    // spacing of 17 is 2.94, hence 3 lines. Empty text still counts as one.
    return std::max(1, static_cast<int>(std::lround(double(needed.height()) / metrics.lineSpacing())));
}

QSize DownloadItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics metrics(option.font);
    int lines = 1;
    if (index == expanded_) {
        const auto* view = qobject_cast<const QAbstractItemView*>(parent());
        // Uses the viewport's width where there is a view, the same measure as in
        // expanded_is_taller, so both count the same lines.
        const int row_width = view ? view->viewport()->width() : option.rect.width();
        lines = detail_lines(metrics, index, detail_width(option, index, row_width));
    }
    // The expanded row's extra lines are spaced as wrapped text is.
    const int detail = lines > 1 ? metrics.lineSpacing() * lines : metrics.height();
    // With a font height of 16 a normal row is 16 + 16 + 16 + 6 + 2 = 56 high; expanded to 3 lines
    // at a spacing of 17 it is 16 + 16 + 51 + 6 + 2 = 91.
    return {200, PAD * 2 + metrics.height() + detail + LINE_GAP + 2};
}

QList<QPair<RowAction, QRect>> DownloadItemDelegate::action_rects(const QStyleOptionViewItem& option,
                                                                  const QModelIndex& index) const {
    QList<QPair<RowAction, QRect>> rects;
    const QFontMetrics metrics(option.font);
    // The links sit at the height of the first detail line, and stay there when the row is
    // expanded.
    const int y = option.rect.top() + PAD + metrics.height() + LINE_GAP;
    int right = option.rect.right() - PAD;
    const QList<RowAction> actions = row_actions(state_of(index));
    // Laid out from the right edge, so the last action is placed first; prepend restores the order
    // of row_actions. If the right limit is 591 and the last label is 50 wide, it starts at 541
    // and the next one ends at 591 - 50 - 14 = 527.
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
        const int width = metrics.horizontalAdvance(action_text(*action));
        rects.prepend({*action, QRect(right - width, y, width, metrics.height())});
        right -= width + ACTION_GAP;
    }
    return rects;
}

void DownloadItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // Paired with restore at the end, so that pen, brush, font and render hint do not carry over
    // into the next row.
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
    // The label is drawn while the bold font is still set, so it must be measured in bold; regular
    // metrics could leave it too narrow a rectangle.
    const QFontMetrics bold_metrics(bold(option.font));
    const int state_width = bold_metrics.horizontalAdvance(state_label);
    const QRect state_rect(row.right() - PAD - state_width, top, state_width, line_height);
    painter->setPen(colour);
    painter->drawText(state_rect, Qt::AlignRight | Qt::AlignVCenter, state_label);
    const int text_left = icon.right() + 10;
    // The title gets what the state label leaves, less 12 px, so a longer label in another
    // language shortens the title instead of running into it.
    const QRect title_rect(text_left, top, state_rect.left() - 12 - text_left, line_height);
    // Back to the regular font before the title, which is elided with the regular metrics.
    painter->setFont(option.font);
    painter->setPen(QColor(0x0F, 0x17, 0x2A));
    painter->drawText(
        title_rect, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, title_rect.width()));

    // Second line (and more on the expanded row), left of the actions.
    const auto actions = action_rects(option, index);
    const int width = detail_width(option, index, row.width());
    const int lines = detail_lines(metrics, index, width);
    // The height follows the same rule as in sizeHint, so the wrapped text fits the row it was
    // measured for.
    QRect detail(text_left, second, width, lines > 1 ? metrics.lineSpacing() * lines : line_height);
    const QString note_text = note(index);
    const QString detail_text = row_detail(index, note_text);
    QColor detail_colour(0x64, 0x74, 0x8B);
    if (download::is_active(state)) {
        const double percent = index.data(DownloadList::PercentRole).toDouble();
        // The bar takes at most half of the detail width: at 436 it is 180 wide, at 200 it is 100.
        const QRect bar(detail.left(), detail.top() + (line_height - 8) / 2,
                        std::min(180, detail.width() / 2), 8);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xE8, 0xED, 0xF4));
        painter->drawRoundedRect(bar, 4, 4);
        QRect chunk = bar;
        // Clamped so that a percentage outside 0 to 100 cannot draw beyond the track. At 45.5 a
        // bar of 180 fills 81 px, the fraction being cut off.
        chunk.setWidth(static_cast<int>(bar.width() * std::clamp(percent, 0.0, 100.0) / 100.0));
        painter->setBrush(colour);
        // Near zero the width rounds down to 0, and no rounded chunk is drawn.
        if (chunk.width() > 0) painter->drawRoundedRect(chunk, 4, 4);
        // Moves only the left edge, so the text starts after the bar and is elided at the same
        // right edge as before.
        detail.setLeft(bar.right() + 10);
    } else if (state == ItemState::Failed || state == ItemState::NotALink ||
               state == ItemState::SavedUnconverted) {
        detail_colour = colour;
    } else if (!note_text.isEmpty()) {
        // Saved another way than asked: amber, like a file saved unconverted.
        detail_colour = state_colour(ItemState::SavedUnconverted);
    }
    painter->setPen(detail_colour);
    if (lines > 1) {
        // Top alignment keeps the first line level with the action links.
        painter->drawText(detail, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip,
                          detail_text);
    } else {
        painter->drawText(detail, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(detail_text, Qt::ElideRight, detail.width()));
    }

    painter->setPen(QColor(0x25, 0x63, 0xEB));
    for (const auto& [action, rect] : actions) painter->drawText(rect, Qt::AlignCenter, action_text(action));
    painter->restore();
}

bool DownloadItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() == Qt::LeftButton) {
            // The rectangles are computed afresh from the option and the state at the time of the
            // click, so no positions are stored that a state change could make stale.
            for (const auto& [action, rect] : action_rects(option, index)) {
                // The area is 4 px larger than the text on each side, to make the links easier to
                // hit.
                if (rect.adjusted(-4, -4, 4, 4).contains(click->position().toPoint())) {
                    Q_EMIT action_clicked(index.row(), action);
                    // Ends the handling here, so a click on a link does not also reach the base
                    // class; other events go on to it.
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
    if (const QString text = note(index); !text.isEmpty()) tip += QStringLiteral("\n") + text;
    const QString error = index.data(DownloadList::ErrorRole).toString();
    // The raw error is added only if it says something other than the cause, so the same line does
    // not appear twice.
    if (!error.isEmpty() && error != cause) tip += QStringLiteral("\n") + error;
    // The tip is tied to the row's rectangle, so it goes away once the pointer leaves the row.
    QToolTip::showText(event->globalPos(), tip, view, option.rect);
    return true;
}
