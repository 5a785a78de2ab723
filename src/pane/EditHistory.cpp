/*
 * Keeps a pane's undo and redo stacks as pairs of text snapshots with carets. recordEdit either
 * folds a continuing keystroke into the top step or pushes a new one, then drops the oldest steps
 * while the piece cost is over budget. recordReplacement keeps at most one whole-text step. Every
 * record empties the redo stack, and undo and redo move steps between the stacks. m_cost stays
 * equal to the summed costOf of the undo stack, and discarded steps are released later on a worker
 * thread.
 */
#include "EditHistory.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

namespace quorin::pane {

namespace {

bool isWordSpace(QChar c) {
    return c.isSpace();
}

} // namespace

void EditHistory::recordEdit(const SnapshotPtr& before, const SnapshotPtr& after, qsizetype position,
                             qsizetype removed, const QString& inserted, EditKind kind,
                             CaretPlace caretBefore, CaretPlace caretAfter) {
    bool merged = false;
    // Merging needs the window left open by the previous record of a kind other than Other;
    // closeStep, undo, redo and replacements shut it.
    if (m_mergeOpen && !m_undo.empty() && m_undo.back().kind == kind) {
        const EditStep& top = m_undo.back();
        switch (kind) {
        case EditKind::Typing: {
            // A step ends where a new word or line begins, as in most editors.
            const QChar last = before->at(position - 1);
            // Only a pure insertion at the previous caret merges, and not a non-space typed after
            // a space: after "foo " typing "b" opens a new step.
            merged = removed == 0 && position == top.caretAfter.position &&
                     !(isWordSpace(last) && !isWordSpace(inserted.front()));
            break;
        }
        case EditKind::DeleteBack:
            // Backspace continues when the removed range ends at the last caret: caret 10,
            // removing 1 at 9 gives 9+1 == 10.
            merged = position + removed == top.caretAfter.position;
            break;
        case EditKind::DeleteForward:
            merged = position == top.caretAfter.position;
            break;
        case EditKind::Other:
            break;
        }
    }
    if (merged) {
        // The cost is taken again because the new after snapshot may hold a different number of
        // pieces.
        m_cost -= costOf(m_undo.back());
        m_undo.back().after = after;
        m_undo.back().caretAfter = caretAfter;
        m_cost += costOf(m_undo.back());
    } else {
        push({before, after, caretBefore, caretAfter, kind});
        qsizetype dropped = 0;
        // Budget 10 with costs 4, 5, 6 (15): dropping 4 leaves 11, dropping 5 leaves 6, so two go;
        // the newest step always stays.
        for (qsizetype cost = m_cost; cost > m_pieceBudget && dropped + 1 < qsizetype(m_undo.size());)
            cost -= costOf(m_undo[size_t(dropped++)]);
        dropOldest(dropped);
    }
    discardRedo();
    m_mergeOpen = kind != EditKind::Other;
}

void EditHistory::recordReplacement(const SnapshotPtr& before, const SnapshotPtr& after,
                                    CaretPlace caretBefore, bool undoable) {
    if (!undoable) {
        dropOldest(qsizetype(m_undo.size()));
    } else {
        // One whole text is kept to go back to: the steps up to an earlier replacement go, with its text.
        const auto older =
            std::find_if(m_undo.rbegin(), m_undo.rend(), [](const EditStep& step) { return step.wholeText; });
        if (older != m_undo.rend())
            dropOldest(m_undo.rend() - older);
        push({before, after, caretBefore, CaretPlace{}, EditKind::Other, true});
    }
    discardRedo();
    m_mergeOpen = false;
}

const EditStep* EditHistory::undo() {
    m_mergeOpen = false;
    if (m_undo.empty())
        return nullptr;
    EditStep step = std::move(m_undo.back());
    m_undo.pop_back();
    m_cost -= costOf(step);
    // The returned pointer lives in m_redo and holds until that vector next changes.
    m_redo.push_back(std::move(step));
    return &m_redo.back();
}

const EditStep* EditHistory::redo() {
    m_mergeOpen = false;
    if (m_redo.empty())
        return nullptr;
    EditStep step = std::move(m_redo.back());
    m_redo.pop_back();
    push(std::move(step));
    return &m_undo.back();
}

qsizetype EditHistory::costOf(const EditStep& step) {
    // At least 1, so every step counts against the budget.
    return std::max<qsizetype>(1, step.after->pieceCount());
}

void EditHistory::push(EditStep step) {
    m_cost += costOf(step);
    m_undo.push_back(std::move(step));
}

void EditHistory::dropOldest(qsizetype count) {
    if (count <= 0)
        return;
    const auto end = m_undo.begin() + count;
    for (auto step = m_undo.begin(); step != end; ++step)
        m_cost -= costOf(*step);
    releaseLater(
        std::vector<EditStep>(std::make_move_iterator(m_undo.begin()), std::make_move_iterator(end)));
    m_undo.erase(m_undo.begin(), end);
}

void EditHistory::discardRedo() {
    // Clearing after the move leaves m_redo in a known empty state.
    releaseLater(std::move(m_redo));
    m_redo.clear();
}

void EditHistory::releaseLater(std::vector<EditStep> steps) {
    if (steps.empty())
        return;
    // A step may hold the only reference to a whole text. Releasing hundreds of megabytes is left to a
    // worker, and a little later, so that the keystroke that discarded it is shown first.
    auto held = std::make_shared<std::vector<EditStep>>(std::move(steps));
    // After 250 ms on the application's thread, a pool thread clears the steps; the shared_ptr
    // keeps them alive through both lambdas.
    QTimer::singleShot(250, qApp,
                       [held] { QThreadPool::globalInstance()->start([held] { held->clear(); }); });
}

} // namespace quorin::pane
