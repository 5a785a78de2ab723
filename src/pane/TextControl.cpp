#include "TextControl.h"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QUrl>

namespace quorin::pane {

namespace {

QString withLineFeeds(QString text) {
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    if (text.contains(QChar(0x2029)))
        text.replace(QChar(0x2029), QLatin1Char('\n'));
    return text;
}

// The primary selection is asked for only when another program pastes it, so the text is cut out then.
class SelectionMimeData : public QMimeData {
public:
    SelectionMimeData(SnapshotPtr snapshot, qsizetype start, qsizetype count)
        : m_snapshot(std::move(snapshot))
        , m_start(start)
        , m_count(count) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType != QLatin1String("text/plain"))
            return {};
        const QString text = m_snapshot->mid(m_start, m_count);
        if (type.id() == QMetaType::QByteArray)
            return text.toUtf8();
        return text;
    }

private:
    SnapshotPtr m_snapshot;
    qsizetype m_start;
    qsizetype m_count;
};

// What QPlainTextEdit takes as typed: printable characters, format characters such as ZWJ, and
// characters beyond the BMP as surrogate pairs; private use too, for the fonts of icons and rare
// ideographs. Control characters and lone surrogates are not text.
bool isTypedText(const QString& text) {
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return false;
        }
        const QChar::Category category = QChar::category(c);
        if (!QChar::isPrint(c) && category != QChar::Other_Format && category != QChar::Other_PrivateUse &&
            c != U'\t')
            return false;
    }
    return true;
}

} // namespace

QByteArray localFileBytes(const QUrl& url) {
    if (!url.isLocalFile())
        return {};
    // toLocalFile() decodes the path as UTF-8, which makes every other byte U+FFFD.
    const QString host = url.host(QUrl::FullyEncoded);
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (host.isEmpty() || host == QLatin1String("localhost"))
        return path;
    return "//" + host.toLatin1() + path;
}

QByteArray droppedFileName(const QDropEvent& event) {
    if (!(event.possibleActions() & Qt::CopyAction))
        return {};
    for (const QUrl& url : event.mimeData()->urls())
        if (const QByteArray name = localFileBytes(url); !name.isEmpty())
            return name;
    return {};
}

TextControl::TextControl(TextView& view, TextBuffer& buffer, RowLayout& layout, ViewRows& rows)
    : m_view(view)
    , m_buffer(buffer)
    , m_layout(layout)
    , m_rows(rows) {}

QString TextControl::selectedText() const {
    const qsizetype start = std::min(m_position, m_anchor);
    return m_buffer.current()->mid(start, std::abs(m_position - m_anchor));
}

// Edits

void TextControl::textChanged(const PaneState& before, Change change) {
    m_preferredX = -1;
    m_view.changed(before, change);
}

void TextControl::edit(qsizetype position, qsizetype removed, const QString& inserted, EditKind kind) {
    if (removed == 0 && inserted.isEmpty())
        return;
    const PaneState before = state();
    const SnapshotPtr previous = m_buffer.current();
    const qsizetype removedBreaks = previous->lineOf(position + removed) - previous->lineOf(position);
    m_buffer.replace(position, removed, inserted);
    m_position = m_anchor = position + inserted.size();
    m_rows.textEdited(position, removed, inserted.size(), removedBreaks, inserted.count(QLatin1Char('\n')));
    m_history.recordEdit(previous, m_buffer.current(), position, removed, inserted, kind,
                         {before.position, before.anchor}, {m_position, m_anchor});
    m_view.announceEdit(*previous, position, removed, inserted);
    textChanged(before, Change::Edit);
}

void TextControl::replaceSelection(const QString& inserted, EditKind kind) {
    const qsizetype start = std::min(m_position, m_anchor);
    edit(start, std::abs(m_position - m_anchor), inserted, kind);
}

template <class Text> void TextControl::swapIn(Text text, bool undoable) {
    const PaneState before = state();
    const SnapshotPtr previous = m_buffer.current();
    m_buffer.reset(std::move(text));
    m_history.recordReplacement(previous, m_buffer.current(), {m_position, m_anchor}, undoable);
    m_position = m_anchor = 0;
    m_rows.resetTop();
    m_view.announceReplacement(*previous, true);
    textChanged(before, Change::WholeText);
}

void TextControl::setPlainText(const QString& text) {
    swapIn(CompactText(withLineFeeds(text)), false);
}

void TextControl::replaceText(CompactText text) {
    swapIn(std::move(text), true);
}

void TextControl::replaceText(std::vector<std::shared_ptr<TextChunk>> chunks) {
    swapIn(std::move(chunks), true);
}

void TextControl::clear() {
    if (m_buffer.current()->length() == 0 && m_position == 0)
        return;
    swapIn(CompactText(), true);
}

void TextControl::insertText(const QString& text) {
    replaceSelection(withLineFeeds(text), EditKind::Other);
}

void TextControl::deleteSelection() {
    replaceSelection(QString(), EditKind::Other);
}

void TextControl::restore(const EditStep* step, bool undone) {
    const SnapshotPtr shown = m_buffer.current();
    m_buffer.restore(undone ? step->before : step->after);
    m_view.announceReplacement(*shown, step->wholeText);
    const CaretPlace caret = undone ? step->caretBefore : step->caretAfter;
    m_position = caret.position;
    m_anchor = caret.anchor;
}

void TextControl::undo() {
    const PaneState before = state();
    if (const EditStep* step = m_history.undo()) {
        restore(step, true);
        textChanged(before, Change::WholeText);
    }
}

void TextControl::redo() {
    const PaneState before = state();
    if (const EditStep* step = m_history.redo()) {
        restore(step, false);
        textChanged(before, Change::WholeText);
    }
}

// Selection and clipboard

void TextControl::selectAll() {
    const PaneState before = state();
    m_anchor = 0;
    m_position = m_buffer.current()->length();
    m_history.closeStep();
    m_preferredX = -1;
    m_view.changed(before, Change::SelectAll);
    updatePrimarySelection();
}

void TextControl::setSelection(qsizetype anchor, qsizetype position) {
    const qsizetype length = m_buffer.current()->length();
    const PaneState before = state();
    m_anchor = std::clamp<qsizetype>(anchor, 0, length);
    m_position = std::clamp<qsizetype>(position, 0, length);
    m_history.closeStep();
    m_preferredX = -1;
    m_view.changed(before, Change::Caret);
}

void TextControl::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextControl::cut() {
    if (!hasSelection())
        return;
    copy();
    replaceSelection(QString(), EditKind::Other);
}

void TextControl::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    if (!text.isEmpty())
        insertText(text);
}

void TextControl::updatePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection())
        return;
    const qsizetype start = std::min(m_position, m_anchor);
    clipboard->setMimeData(new SelectionMimeData(m_buffer.current(), start, std::abs(m_position - m_anchor)),
                           QClipboard::Selection);
}

// Caret movement

void TextControl::moveCaret(qsizetype position, bool keepAnchor) {
    const PaneState before = state();
    m_position = std::clamp<qsizetype>(position, 0, m_buffer.current()->length());
    if (!keepAnchor)
        m_anchor = m_position;
    m_history.closeStep();
    m_preferredX = -1;
    m_view.changed(before, Change::Caret);
}

qsizetype TextControl::movedPosition(Move move) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(m_position);
    const qsizetype lineStart = text.lineStart(line);
    const qsizetype lineEnd = text.lineEnd(line);
    switch (move) {
    case Move::PrevChar:
        return m_position == lineStart
                   ? std::max<qsizetype>(0, m_position - 1)
                   : m_layout.previousCursorPosition(m_position, QTextLayout::SkipCharacters);
    case Move::NextChar:
        return m_position == lineEnd ? std::min(text.length(), m_position + 1)
                                     : m_layout.nextCursorPosition(m_position, QTextLayout::SkipCharacters);
    case Move::PrevWord:
        return m_position == lineStart ? std::max<qsizetype>(0, m_position - 1)
                                       : m_layout.previousCursorPosition(m_position, QTextLayout::SkipWords);
    case Move::NextWord:
        return m_position == lineEnd ? std::min(text.length(), m_position + 1)
                                     : m_layout.nextCursorPosition(m_position, QTextLayout::SkipWords);
    case Move::RowStart:
        return m_layout.rowSpan(m_layout.rowOf(m_position)).first;
    case Move::RowEnd:
        return m_layout.rowEnd(m_layout.rowOf(m_position));
    case Move::Left:
    case Move::Right:
    case Move::WordLeft:
    case Move::WordRight:
        return visualTarget(move);
    case Move::Start:
        return 0;
    case Move::End:
        return text.length();
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown:
        break;
    }
    return verticalTarget(move).value_or(move == Move::Down || move == Move::PageDown ? text.length() : 0);
}

qsizetype TextControl::visualTarget(Move move) const {
    // Left and Right, with Ctrl or without, follow the paragraph's direction, as in QPlainTextEdit: in a
    // right-to-left paragraph Left goes on in the text and Right back.
    const bool rightToLeft = m_layout.isRightToLeft(m_buffer.current()->lineOf(m_position));
    const bool back = (move == Move::Left || move == Move::WordLeft) != rightToLeft;
    if (move == Move::WordLeft || move == Move::WordRight)
        return movedPosition(back ? Move::PrevWord : Move::NextWord);
    return movedPosition(back ? Move::PrevChar : Move::NextChar);
}

std::optional<qsizetype> TextControl::verticalTarget(Move move) const {
    const int rows = (move == Move::Up || move == Move::Down) ? 1 : m_rows.pageMoveRows();
    const bool down = move == Move::Down || move == Move::PageDown;
    const qreal x = m_preferredX >= 0 ? m_preferredX : m_layout.xOf(m_position);
    RowPlace target = m_layout.rowOf(m_position);
    for (int step = 0; step < rows; ++step) {
        const std::optional<RowPlace> next = down ? m_layout.nextRow(target) : m_layout.previousRow(target);
        if (!next)
            return std::nullopt;
        target = *next;
    }
    return m_layout.positionInRow(target, x);
}

void TextControl::moveBy(Move move, bool select) {
    const bool collapse = hasSelection() && !select && (move == Move::Left || move == Move::Right);
    const bool vertical =
        move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    if (vertical && m_preferredX < 0)
        m_preferredX = m_layout.xOf(m_position);
    qreal keptX = m_preferredX;
    const std::optional<qsizetype> rowTarget = vertical ? verticalTarget(move) : std::nullopt;
    qsizetype target = rowTarget ? *rowTarget : movedPosition(move);
    // Selecting past the first or the last row takes the selection to the text's start or end, and the
    // next Up or Down starts from where the caret shows there, as in QPlainTextEdit. Without Shift the
    // column is kept: QPlainTextEdit does not move the caret there, and keeps it; so it does after
    // Page Up or Page Down with Shift, which it takes there row by row.
    if ((move == Move::Up || move == Move::Down) && select && !rowTarget)
        keptX = -1;
    if (collapse) {
        const bool back =
            (move == Move::Left) != m_layout.isRightToLeft(m_buffer.current()->lineOf(m_position));
        target = back ? std::min(m_position, m_anchor) : std::max(m_position, m_anchor);
    }
    if (move == Move::PageUp || move == Move::PageDown)
        m_view.scrollByRows((move == Move::PageDown ? 1 : -1) * m_rows.pageMoveRows());
    moveCaret(target, select);
    // Also a key that leaves the caret where it is brings it back into view, as in QPlainTextEdit:
    // after the wheel, Ctrl+Home is how one goes back to the start.
    m_view.ensureCursorVisible();
    m_preferredX = vertical ? keptX : -1;
    if (select)
        updatePrimarySelection();
}

void TextControl::deleteBy(Move move) {
    // Also where there is nothing to delete, the next Up or Down starts from the caret, as in
    // QPlainTextEdit.
    m_preferredX = -1;
    if (hasSelection()) {
        replaceSelection(QString(), EditKind::Other);
        return;
    }
    const qsizetype target = movedPosition(move);
    const qsizetype from = std::min(target, m_position);
    const qsizetype to = std::max(target, m_position);
    const bool back = target < m_position;
    edit(from, to - from, QString(), back ? EditKind::DeleteBack : EditKind::DeleteForward);
}

// Keys

void TextControl::deletePreviousWord() {
    deleteBy(Move::PrevWord);
}

void TextControl::deleteNextWord() {
    deleteBy(Move::NextWord);
}

void TextControl::deletePreviousChar() {
    deleteBy(Move::PrevChar);
}

void TextControl::deleteNextChar() {
    deleteBy(Move::NextChar);
}

void TextControl::insertLineBreak() {
    replaceSelection(QStringLiteral("\n"), EditKind::Typing);
}

void TextControl::insertTab() {
    replaceSelection(QStringLiteral("\t"), EditKind::Typing);
}

// A key is bound either by the platform's standard key or, for the keys that users of other desktops
// expect besides, by its key code and exact modifiers; `orShift` lets Shift be held as well. A binding
// without a command moves the caret.
struct TextControl::KeyBinding {
    QKeySequence::StandardKey standard = QKeySequence::UnknownKey;
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool orShift = false;
    void (TextControl::*command)() = nullptr;
    Move move = Move::PrevChar;
    bool select = false;
};

// In the order they are tried: a command before a move, so that a platform binding both share is a command.
const TextControl::KeyBinding TextControl::kKeyBindings[] = {
    {QKeySequence::SelectAll, 0, {}, false, &TextControl::selectAll},
    {QKeySequence::Undo, 0, {}, false, &TextControl::undo},
    {QKeySequence::Redo, 0, {}, false, &TextControl::redo},
    {QKeySequence::UnknownKey, Qt::Key_Y, Qt::ControlModifier, false, &TextControl::redo},
    {QKeySequence::UnknownKey, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false, &TextControl::redo},
    {QKeySequence::Copy, 0, {}, false, &TextControl::copy},
    {QKeySequence::UnknownKey, Qt::Key_Insert, Qt::ControlModifier, false, &TextControl::copy},
    {QKeySequence::Cut, 0, {}, false, &TextControl::cut},
    {QKeySequence::UnknownKey, Qt::Key_Delete, Qt::ShiftModifier, false, &TextControl::cut},
    {QKeySequence::Paste, 0, {}, false, &TextControl::paste},
    {QKeySequence::UnknownKey, Qt::Key_Insert, Qt::ShiftModifier, false, &TextControl::paste},
    {QKeySequence::DeleteStartOfWord, 0, {}, false, &TextControl::deletePreviousWord},
    {QKeySequence::DeleteEndOfWord, 0, {}, false, &TextControl::deleteNextWord},
    {QKeySequence::UnknownKey, Qt::Key_Backspace, Qt::NoModifier, true, &TextControl::deletePreviousChar},
    {QKeySequence::Delete, 0, {}, false, &TextControl::deleteNextChar},
    {QKeySequence::InsertParagraphSeparator, 0, {}, false, &TextControl::insertLineBreak},
    {QKeySequence::InsertLineSeparator, 0, {}, false, &TextControl::insertLineBreak},
    {QKeySequence::UnknownKey, Qt::Key_Tab, Qt::NoModifier, true, &TextControl::insertTab},
    {QKeySequence::MoveToPreviousChar, 0, {}, false, nullptr, Move::Left},
    {QKeySequence::MoveToNextChar, 0, {}, false, nullptr, Move::Right},
    {QKeySequence::MoveToPreviousWord, 0, {}, false, nullptr, Move::WordLeft},
    {QKeySequence::MoveToNextWord, 0, {}, false, nullptr, Move::WordRight},
    {QKeySequence::MoveToStartOfLine, 0, {}, false, nullptr, Move::RowStart},
    {QKeySequence::MoveToEndOfLine, 0, {}, false, nullptr, Move::RowEnd},
    {QKeySequence::MoveToStartOfBlock, 0, {}, false, nullptr, Move::RowStart},
    {QKeySequence::MoveToEndOfBlock, 0, {}, false, nullptr, Move::RowEnd},
    {QKeySequence::MoveToPreviousLine, 0, {}, false, nullptr, Move::Up},
    {QKeySequence::MoveToNextLine, 0, {}, false, nullptr, Move::Down},
    {QKeySequence::MoveToPreviousPage, 0, {}, false, nullptr, Move::PageUp},
    {QKeySequence::MoveToNextPage, 0, {}, false, nullptr, Move::PageDown},
    {QKeySequence::MoveToStartOfDocument, 0, {}, false, nullptr, Move::Start},
    {QKeySequence::MoveToEndOfDocument, 0, {}, false, nullptr, Move::End},
    {QKeySequence::SelectPreviousChar, 0, {}, false, nullptr, Move::Left, true},
    {QKeySequence::SelectNextChar, 0, {}, false, nullptr, Move::Right, true},
    {QKeySequence::SelectPreviousWord, 0, {}, false, nullptr, Move::WordLeft, true},
    {QKeySequence::SelectNextWord, 0, {}, false, nullptr, Move::WordRight, true},
    {QKeySequence::SelectStartOfLine, 0, {}, false, nullptr, Move::RowStart, true},
    {QKeySequence::SelectEndOfLine, 0, {}, false, nullptr, Move::RowEnd, true},
    {QKeySequence::SelectStartOfBlock, 0, {}, false, nullptr, Move::RowStart, true},
    {QKeySequence::SelectEndOfBlock, 0, {}, false, nullptr, Move::RowEnd, true},
    {QKeySequence::SelectPreviousLine, 0, {}, false, nullptr, Move::Up, true},
    {QKeySequence::SelectNextLine, 0, {}, false, nullptr, Move::Down, true},
    {QKeySequence::SelectPreviousPage, 0, {}, false, nullptr, Move::PageUp, true},
    {QKeySequence::SelectNextPage, 0, {}, false, nullptr, Move::PageDown, true},
    {QKeySequence::SelectStartOfDocument, 0, {}, false, nullptr, Move::Start, true},
    {QKeySequence::SelectEndOfDocument, 0, {}, false, nullptr, Move::End, true},
};

bool TextControl::matches(const KeyBinding& binding, const QKeyEvent& event) {
    if (binding.standard != QKeySequence::UnknownKey)
        return event.matches(binding.standard);
    Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (binding.orShift)
        modifiers &= ~Qt::ShiftModifier;
    return event.key() == binding.key && modifiers == binding.modifiers;
}

bool TextControl::isEditingKey(const QKeyEvent& key) const {
    return key.matches(QKeySequence::Copy) || key.matches(QKeySequence::Cut) ||
           key.matches(QKeySequence::Paste) || key.matches(QKeySequence::Undo) ||
           key.matches(QKeySequence::Redo) || key.matches(QKeySequence::SelectAll) ||
           key.matches(QKeySequence::Delete) || key.matches(QKeySequence::Backspace) ||
           key.key() == Qt::Key_Home || key.key() == Qt::Key_End || key.key() == Qt::Key_Left ||
           key.key() == Qt::Key_Right ||
           (isTypedText(key.text()) && !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
}

void TextControl::keyPress(QKeyEvent* event) {
    // A key between a double click and the next click makes that a click of its own: after typing over
    // the word, a click puts the caret. A modifier alone is part of the click.
    const int key = event->key();
    if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
        m_tripleClickTimer.stop();
    for (const KeyBinding& binding : kKeyBindings) {
        if (!matches(binding, *event))
            continue;
        if (binding.command == &TextControl::insertTab && m_tabChangesFocus)
            event->ignore();
        else if (binding.command)
            (this->*binding.command)();
        else
            moveBy(binding.move, binding.select);
        return;
    }
    const QString typed = event->text();
    if (isTypedText(typed) && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        replaceSelection(typed, EditKind::Typing);
    else
        event->ignore();
}

// Input methods

void TextControl::inputMethod(QInputMethodEvent* event) {
    const QString commit = withLineFeeds(event->commitString());
    if (!commit.isEmpty() || event->replacementLength() > 0 ||
        (hasSelection() && !event->preeditString().isEmpty())) {
        // As in QPlainTextEdit the selection goes first, and the replacement is counted from where the
        // caret is then: a commit that replaces the character before the caret takes it too.
        const qsizetype selectionStart = std::min(m_position, m_anchor);
        const qsizetype selectionEnd = std::max(m_position, m_anchor);
        qsizetype start = selectionStart;
        qsizetype end = selectionEnd;
        if (event->replacementLength() > 0) {
            const qsizetype lengthAfter = m_buffer.current()->length() - (selectionEnd - selectionStart);
            const qsizetype from =
                std::clamp<qsizetype>(selectionStart + event->replacementStart(), 0, lengthAfter);
            const qsizetype to = std::min<qsizetype>(from + event->replacementLength(), lengthAfter);
            const auto beforeRemoval = [&](qsizetype at) {
                return at > selectionStart ? at + (selectionEnd - selectionStart) : at;
            };
            if (beforeRemoval(from) <= selectionEnd && beforeRemoval(to) >= selectionStart) {
                start = std::min(start, beforeRemoval(from));
                end = std::max(end, beforeRemoval(to));
            } else {
                edit(selectionStart, selectionEnd - selectionStart, QString(), EditKind::Typing);
                start = from;
                end = to;
            }
        }
        edit(start, end - start, commit, EditKind::Typing);
    }
    const QString preedit = event->preeditString();
    QList<QTextLayout::FormatRange> formats;
    int cursor = int(preedit.size());
    m_preeditCursorShown = true;
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            if (format.isValid())
                formats << QTextLayout::FormatRange{attribute.start, attribute.length, format};
        } else if (attribute.type == QInputMethodEvent::Cursor) {
            cursor = attribute.start;
            m_preeditCursorShown = attribute.length != 0;
        }
    }
    // A preedit without formats of its own is underlined, so the user sees it is not yet committed.
    if (!preedit.isEmpty() && formats.isEmpty()) {
        QTextCharFormat underlined;
        underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        formats << QTextLayout::FormatRange{0, int(preedit.size()), underlined};
    }
    m_layout.setPreedit(m_position, preedit, formats, cursor);
    if (preedit.isEmpty()) {
        for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
            if (attribute.type != QInputMethodEvent::Selection)
                continue;
            const qsizetype lineStart = m_buffer.current()->lineStart(m_buffer.current()->lineOf(m_position));
            setSelection(lineStart + attribute.start, lineStart + attribute.start + attribute.length);
        }
    }
    m_layout.forgetLine(m_buffer.current()->lineOf(m_position));
    m_view.ensureCursorVisible();
    m_view.updateView();
    event->accept();
}

std::optional<QVariant> TextControl::inputMethodQuery(Qt::InputMethodQuery query) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(m_position);
    const qsizetype lineStart = text.lineStart(line);
    const QPoint offset = m_view.viewOffset();
    switch (query) {
    case Qt::ImCursorRectangle:
        return m_rows.cursorRect(m_position).translated(offset);
    case Qt::ImAnchorRectangle:
        return m_rows.cursorRect(m_anchor).translated(offset);
    case Qt::ImSurroundingText:
        return text.line(line);
    case Qt::ImCursorPosition:
        return int(m_position - lineStart);
    case Qt::ImAnchorPosition:
        return int(std::clamp(m_anchor, lineStart, text.lineEnd(line)) - lineStart);
    case Qt::ImAbsolutePosition:
        return m_position;
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImTextBeforeCursor:
        return text.mid(lineStart, m_position - lineStart);
    case Qt::ImTextAfterCursor:
        return text.mid(m_position, text.lineEnd(line) - m_position);
    case Qt::ImMaximumTextLength:
        return QVariant();
    default:
        return std::nullopt;
    }
}

// Mouse

std::pair<qsizetype, qsizetype> TextControl::unitAround(qsizetype position, Unit unit) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype start = text.lineStart(line);
    const qsizetype end = text.lineEnd(line);
    if (unit == Unit::Line)
        return {start, line < text.lineCount() - 1 ? end + 1 : end};
    if (unit == Unit::Character)
        return {position, position};
    // The words around the position, not the whole line: in a line of millions of characters a
    // double click would otherwise run the word rules over all of them. A word is never this long.
    constexpr qsizetype kReach = 1024;
    const qsizetype windowStart = std::max(start, position - kReach);
    const QString lineText = text.mid(windowStart, std::min(end, position + kReach) - windowStart);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, lineText);
    const qsizetype column = position - windowStart;
    const auto segment = [&](qsizetype from) {
        words.setPosition(from);
        const qsizetype to = words.toNextBoundary();
        return std::pair(from, to < 0 ? lineText.size() : to);
    };
    const auto blank = [&](std::pair<qsizetype, qsizetype> span) {
        return std::all_of(lineText.begin() + span.first, lineText.begin() + span.second,
                           [](QChar c) { return c.isSpace(); });
    };
    words.setPosition(column);
    const bool atBoundary = words.isAtBoundary();
    std::pair<qsizetype, qsizetype> word;
    if (column < lineText.size() && atBoundary &&
        (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
        word = segment(column);
    else
        word = segment(std::max<qsizetype>(0, words.toPreviousBoundary()));
    // Ideographs and emoji start no word of their own by Unicode's rules: after spaces, the word pointed
    // at is the one after the caret.
    if (blank(word) && atBoundary && column < lineText.size())
        word = segment(column);
    // On spaces within a line the word before them is taken, as in QPlainTextEdit.
    while (blank(word) && word.first > 0 && column < lineText.size()) {
        words.setPosition(word.first);
        word = segment(std::max<qsizetype>(0, words.toPreviousBoundary()));
    }
    // Between words there is nothing to select, as in QPlainTextEdit: a double click past the end of a
    // line that ends in spaces leaves the caret there.
    if (blank(word))
        return {position, position};
    return {windowStart + word.first, windowStart + word.second};
}

void TextControl::selectUnitAt(qsizetype position, Unit unit, bool extend) {
    const PaneState before = state();
    if (!extend) {
        const auto [from, to] = unitAround(position, unit);
        m_unitStart = from;
        m_unitEnd = to;
        m_selectUnit = unit;
        m_anchor = from;
        m_position = to;
    } else if (unit == Unit::Character) {
        m_position = position;
    } else {
        const auto [from, to] = unitAround(position, unit);
        if (from < m_unitStart) {
            m_anchor = m_unitEnd;
            m_position = from;
        } else {
            m_anchor = m_unitStart;
            m_position = std::max(to, m_unitEnd);
        }
    }
    m_history.closeStep();
    m_preferredX = -1;
    m_view.changed(before, Change::Caret);
}

void TextControl::mousePress(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const qsizetype position = m_rows.positionAt(point);
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            const QString text = clipboard->text(QClipboard::Selection);
            if (!text.isEmpty()) {
                setSelection(position, position);
                insertText(text);
            }
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        if (event->button() == Qt::RightButton && !hasSelection())
            setSelection(position, position);
        return;
    }
    m_lastMousePoint = point;
    // A drag's loop takes the release that ended it, so the press before may still look like one.
    m_mightStartDrag = false;
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const bool tripleClick = m_tripleClickTimer.isActive() && (point - m_tripleClickPoint).manhattanLength() <
                                                                  QApplication::startDragDistance();
    // A press inside the selection may start dragging it; a release without a drag puts the caret. At an
    // edge of the selection a press starts a new one, so that one can select on from there.
    if (hasSelection() && !shift && !tripleClick && position > std::min(m_position, m_anchor) &&
        position < std::max(m_position, m_anchor)) {
        m_tripleClickTimer.stop();
        m_mightStartDrag = true;
        return;
    }
    m_selecting = true;
    // A third click counts only right after a double click: a press elsewhere ends the clicks.
    m_tripleClickTimer.stop();
    // The line double-clicked, where the caret went, even where the third press lands a few pixels off
    // on the row above or below.
    if (tripleClick) {
        selectUnitAt(m_position, Unit::Line, false);
    } else {
        m_selectUnit = Unit::Character;
        moveCaret(position, shift);
    }
}

void TextControl::mouseMove(QMouseEvent* event) {
    if (m_mightStartDrag && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_lastMousePoint).manhattanLength() >=
            QApplication::startDragDistance()) {
        dragSelection();
        return;
    }
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_lastMousePoint = event->position().toPoint();
    if (m_lastMousePoint.y() < 0 || m_lastMousePoint.y() > m_rows.size().height()) {
        if (!m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(50, m_view.eventTarget());
        return;
    }
    m_autoScrollTimer.stop();
    selectUnitAt(m_rows.positionAt(m_lastMousePoint), m_selectUnit, true);
}

void TextControl::mouseRelease(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_mightStartDrag) {
        m_mightStartDrag = false;
        moveCaret(m_rows.positionAt(event->position().toPoint()), false);
        return;
    }
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        m_autoScrollTimer.stop();
        updatePrimarySelection();
    }
}

void TextControl::mouseDoubleClick(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    m_selecting = true;
    selectUnitAt(m_rows.positionAt(point), Unit::Word, false);
    m_tripleClickPoint = point;
    m_tripleClickTimer.start(QApplication::doubleClickInterval(), m_view.eventTarget());
    updatePrimarySelection();
}

bool TextControl::timer(QTimerEvent* event) {
    if (event->timerId() == m_autoScrollTimer.timerId()) {
        const QPoint point = m_lastMousePoint;
        const int height = m_rows.size().height();
        if (point.y() < 0)
            m_view.scrollByRows(-1);
        else if (point.y() > height)
            m_view.scrollByRows(1);
        else
            m_autoScrollTimer.stop();
        const QPoint inside(point.x(), std::clamp(point.y(), 0, height - 1));
        selectUnitAt(m_rows.positionAt(inside), m_selectUnit, true);
        return true;
    }
    if (event->timerId() == m_tripleClickTimer.timerId()) {
        m_tripleClickTimer.stop();
        return true;
    }
    return false;
}

// Drags and drops

void TextControl::dragSelection() {
    // The press stays a drag until the drag ends; a release that the drag did not take puts the caret.
    const qsizetype start = std::min(m_position, m_anchor);
    const qsizetype end = std::max(m_position, m_anchor);
    auto* data = new QMimeData;
    data->setText(selectedText());
    // On the heap and never deleted here: another program asks for the data after exec() has
    // returned, and the platform's drag deletes the drag once that is over.
    auto* drag = new QDrag(m_view.eventTarget());
    drag->setMimeData(data);
    m_dragging = Dragging{start, end, data};
    m_view.execDrag(drag, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    m_dragging.reset();
    // A drop within the pane moved the text there. Another program gets a copy, even where it asked to
    // move: the pane holds the user's list, and a program that loses what it took would lose it with it.
}

void TextControl::moveText(qsizetype start, qsizetype end, qsizetype to) {
    // One edit, so that one undo puts the text back where it was.
    const PaneState before = state();
    const SnapshotPtr previous = m_buffer.current();
    const QString moved = previous->mid(start, end - start);
    const qsizetype at = to > end ? to - (end - start) : to;
    const qsizetype movedBreaks = moved.count(QLatin1Char('\n'));
    m_buffer.replace(start, end - start, QString());
    m_rows.textEdited(start, end - start, 0, movedBreaks, 0);
    m_buffer.replace(at, 0, moved);
    m_rows.textEdited(at, 0, moved.size(), 0, movedBreaks);
    m_position = at + moved.size();
    m_anchor = at;
    m_history.recordEdit(previous, m_buffer.current(), start, end - start, QString(), EditKind::Other,
                         {before.position, before.anchor}, {m_position, m_anchor});
    m_view.announceReplacement(*previous, false);
    textChanged(before, Change::Edit);
}

void TextControl::dragEnter(QDragEnterEvent* event) {
    if (!droppedFileName(*event).isEmpty()) {
        // Copy, so that a source offering to move the file never deletes it once dropped.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TextControl::dragMove(QDragMoveEvent* event) {
    if (!droppedFileName(*event).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    if (event->mimeData()->hasText()) {
        m_dropPosition = m_rows.positionAt(event->position().toPoint());
        m_view.updateView();
    }
    event->acceptProposedAction();
}

void TextControl::dragLeave() {
    m_dropPosition = -1;
    m_view.updateView();
}

void TextControl::drop(QDropEvent* event) {
    m_dropPosition = -1;
    const QByteArray file = droppedFileName(*event);
    if (!file.isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        m_view.dropFile(file);
        return;
    }
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const qsizetype position = m_rows.positionAt(event->position().toPoint());
    const bool ownDrag =
        m_dragging && (m_view.isDragSource(event->source()) || event->mimeData() == m_dragging->data);
    if (ownDrag && event->dropAction() == Qt::MoveAction) {
        event->accept();
        const auto [start, end] = std::pair(m_dragging->start, m_dragging->end);
        if (position < start || position > end)
            moveText(start, end, position);
        m_view.takeFocus();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setSelection(position, position);
    insertText(event->mimeData()->text());
    m_view.takeFocus();
}

} // namespace quorin::pane
