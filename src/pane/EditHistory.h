#pragma once

#include <vector>

#include <QString>

#include "TextBuffer.h"

namespace quorin::pane {

/// What made an edit; steps of the same kind that follow on one another merge into one undo step.
enum class EditKind { Typing, DeleteBack, DeleteForward, Other };

/// A caret and its anchor, as UTF-16 offsets.
struct CaretPlace {
    qsizetype position = 0;
    qsizetype anchor = 0;
};

/// One undo step: the texts before and after, and where the caret was in each.
struct EditStep {
    SnapshotPtr before, after;
    CaretPlace caretBefore, caretAfter;
    EditKind kind = EditKind::Other;
    bool wholeText = false;
};

/// The undo and redo stacks of a pane. Typing merges into one step a word, deletions a run; one whole
/// text is kept to go back to; past a budget of pieces in all the steps' snapshots, the oldest go.
class EditHistory {
public:
    // Each step holds a snapshot's list of pieces, which scattered edits lengthen.
    static constexpr qsizetype kDefaultPieceBudget = qsizetype(1) << 22;

    explicit EditHistory(qsizetype pieceBudget = kDefaultPieceBudget)
        : m_pieceBudget(pieceBudget) {}

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    qsizetype undoCount() const { return qsizetype(m_undo.size()); }
    qsizetype redoCount() const { return qsizetype(m_redo.size()); }
    /// The pieces that the undo steps hold, the measure that the budget bounds.
    qsizetype pieceCost() const { return m_cost; }

    /// Records the replacement of `removed` units at `position` of `before` by `inserted`, giving `after`;
    /// merges it into the last step when it continues that step.
    void recordEdit(const SnapshotPtr& before, const SnapshotPtr& after, qsizetype position,
                    qsizetype removed, const QString& inserted, EditKind kind, CaretPlace caretBefore,
                    CaretPlace caretAfter);
    /// Records a replacement of the whole text: undoable, it drops the steps up to an earlier one, with
    /// its text; not undoable, it drops every step.
    void recordReplacement(const SnapshotPtr& before, const SnapshotPtr& after, CaretPlace caretBefore,
                           bool undoable);
    /// Ends the step that typing would merge into, as a caret move does.
    void closeStep() { m_mergeOpen = false; }
    /// The step undone, now on top of the redo stack; null when there is nothing to undo.
    const EditStep* undo();
    /// The step redone, now on top of the undo stack; null when there is nothing to redo.
    const EditStep* redo();

private:
    static qsizetype costOf(const EditStep& step);
    static void releaseLater(std::vector<EditStep> steps);
    void push(EditStep step);
    void dropOldest(qsizetype count);
    void discardRedo();

    std::vector<EditStep> m_undo;
    std::vector<EditStep> m_redo;
    qsizetype m_cost = 0;
    qsizetype m_pieceBudget;
    bool m_mergeOpen = false;
};

} // namespace quorin::pane
