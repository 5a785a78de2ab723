#include <QTest>

#include "EditHistory.h"
#include "TextBuffer.h"

using quorin::pane::CaretPlace;
using quorin::pane::EditHistory;
using quorin::pane::EditKind;
using quorin::pane::EditStep;
using quorin::pane::SnapshotPtr;
using quorin::pane::TextBuffer;

namespace {

// A text with a caret whose edits go through a history, as the pane's do.
class Editor {
public:
    explicit Editor(const QString& text, qsizetype pieceBudget = EditHistory::kDefaultPieceBudget)
        : history(pieceBudget) {
        buffer.reset(text);
        caret = text.size();
    }

    void replace(qsizetype position, qsizetype removed, const QString& inserted, EditKind kind) {
        const SnapshotPtr before = buffer.current();
        const CaretPlace caretBefore{caret, caret};
        buffer.replace(position, removed, inserted);
        caret = position + inserted.size();
        history.recordEdit(before, buffer.current(), position, removed, inserted, kind, caretBefore,
                           {caret, caret});
    }
    void replaceWhole(const QString& text, bool undoable) {
        const SnapshotPtr before = buffer.current();
        buffer.reset(text);
        history.recordReplacement(before, buffer.current(), {caret, caret}, undoable);
        caret = 0;
    }
    // One token a step, '_' standing for a space: "t<c>" types c at the caret, "b" is Backspace, "d" is
    // Delete, "p<text>" pastes, "<n" puts the caret n units back, ">" puts it at the end, "m" is a caret
    // move that ends the step.
    void play(const QString& script) {
        for (const QString& token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QChar op = token.front();
            const QString argument = token.mid(1).replace(QLatin1Char('_'), QLatin1Char(' '));
            if (op == QLatin1Char('t'))
                replace(caret, 0, argument, EditKind::Typing);
            else if (op == QLatin1Char('b'))
                replace(caret - 1, 1, QString(), EditKind::DeleteBack);
            else if (op == QLatin1Char('d'))
                replace(caret, 1, QString(), EditKind::DeleteForward);
            else if (op == QLatin1Char('p'))
                replace(caret, 0, argument, EditKind::Other);
            else if (op == QLatin1Char('<'))
                moveTo(caret - argument.toInt());
            else if (op == QLatin1Char('>'))
                moveTo(buffer.current()->length());
            else if (op == QLatin1Char('m'))
                moveTo(caret);
        }
    }
    void moveTo(qsizetype position) {
        caret = position;
        history.closeStep();
    }
    bool undo() {
        const EditStep* step = history.undo();
        if (!step)
            return false;
        buffer.restore(step->before);
        caret = step->caretBefore.position;
        return true;
    }
    bool redo() {
        const EditStep* step = history.redo();
        if (!step)
            return false;
        buffer.restore(step->after);
        caret = step->caretAfter.position;
        return true;
    }
    QString text() const { return buffer.current()->toString(); }

    TextBuffer buffer;
    EditHistory history;
    qsizetype caret = 0;
};

} // namespace

class TestEditHistory : public QObject {
    Q_OBJECT

private slots:
    void stepsMerge_data();
    void stepsMerge();
    void undoAndRedoRestoreTextAndCaret();
    void wholeTextKeepsOneToGoBackTo();
    void budgetDropsTheOldestSteps();
};

void TestEditHistory::stepsMerge_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("undone"); // the text after each undo, newest first

    QTest::newRow("a word typed is one step") << "ta tb tc" << QStringList{"x"};
    QTest::newRow("spaces join the word before") << "ta t_ t_" << QStringList{"x"};
    QTest::newRow("a word after a space is a new step") << "ta t_ tb" << QStringList{"xa_", "x"};
    QTest::newRow("a line after a break is a new step") << "ta t\n tb" << QStringList{"xa\n", "x"};
    QTest::newRow("a run of Backspace is one step") << "ta tb tc m b b" << QStringList{"xabc", "x"};
    QTest::newRow("a run of Delete is one step") << "ta tb <2 d d" << QStringList{"xab", "x"};
    QTest::newRow("typing then deleting are two steps") << "ta tb b" << QStringList{"xab", "x"};
    QTest::newRow("a caret move ends the step") << "ta m tb" << QStringList{"xa", "x"};
    QTest::newRow("pastes never merge") << "pab pcd" << QStringList{"xab", "x"};
}

void TestEditHistory::stepsMerge() {
    QFETCH(QString, script);
    QFETCH(QStringList, undone);
    Editor editor(QStringLiteral("x"));
    editor.play(script);
    for (QString& expected : undone)
        expected.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList texts;
    while (editor.undo())
        texts << editor.text();
    QCOMPARE(texts, undone);
}

void TestEditHistory::undoAndRedoRestoreTextAndCaret() {
    Editor editor(QStringLiteral("abc"));
    editor.play(QStringLiteral("<1 pX"));
    QCOMPARE(editor.text(), QStringLiteral("abXc"));
    QVERIFY(editor.undo());
    QCOMPARE(editor.text(), QStringLiteral("abc"));
    QCOMPARE(editor.caret, qsizetype(2));
    QVERIFY(editor.history.canRedo());
    QVERIFY(editor.redo());
    QCOMPARE(editor.text(), QStringLiteral("abXc"));
    QCOMPARE(editor.caret, qsizetype(3));
    QVERIFY(!editor.redo());
    // A new edit after an undo leaves nothing to redo.
    QVERIFY(editor.undo());
    editor.play(QStringLiteral("pY"));
    QVERIFY(!editor.history.canRedo());
    QCOMPARE(editor.text(), QStringLiteral("abYc"));
}

void TestEditHistory::wholeTextKeepsOneToGoBackTo() {
    Editor editor(QStringLiteral("typed"));
    editor.play(QStringLiteral("p1"));
    editor.replaceWhole(QStringLiteral("first result"), true);
    editor.play(QStringLiteral("> p2"));
    editor.replaceWhole(QStringLiteral("second result"), true);
    // The first replacement goes with the steps before it: only its result is there to go back to.
    QCOMPARE(editor.history.undoCount(), qsizetype(2));
    QVERIFY(editor.undo());
    QCOMPARE(editor.text(), QStringLiteral("first result2"));
    QVERIFY(editor.undo());
    QCOMPARE(editor.text(), QStringLiteral("first result"));
    QVERIFY(!editor.undo());

    // A text set from outside, as a file opened, cannot be undone, nor anything before it.
    editor.play(QStringLiteral("p3"));
    editor.replaceWhole(QStringLiteral("opened"), false);
    QVERIFY(!editor.history.canUndo());
    QVERIFY(!editor.history.canRedo());
}

void TestEditHistory::budgetDropsTheOldestSteps() {
    // Every paste between two old characters splits a piece, so each step's snapshot holds more pieces.
    constexpr qsizetype kBudget = 40;
    Editor editor(QStringLiteral("0123456789"), kBudget);
    QStringList texts{editor.text()};
    for (int i = 0; i < 12; ++i) {
        editor.moveTo(1 + 2 * i % 9);
        editor.play(QStringLiteral("p") + QChar(u'a' + i));
        texts << editor.text();
        QVERIFY2(editor.history.pieceCost() <= kBudget || editor.history.undoCount() == 1,
                 qPrintable(QString::number(editor.history.pieceCost())));
    }
    const qsizetype kept = editor.history.undoCount();
    QVERIFY(kept > 1);
    QVERIFY(kept < 12);
    // The newest steps stay and undo in order; the oldest are gone, so undo stops short of the start.
    for (qsizetype i = 0; i < kept; ++i) {
        QVERIFY(editor.undo());
        QCOMPARE(editor.text(), texts[texts.size() - 2 - i]);
    }
    QVERIFY(!editor.undo());
    QCOMPARE_NE(editor.text(), texts.front());

    // A single step larger than the budget is still kept, so the last edit can always be undone.
    Editor tight(QStringLiteral("0123456789"), 1);
    tight.moveTo(5);
    tight.play(QStringLiteral("pa"));
    tight.moveTo(2);
    tight.play(QStringLiteral("pb"));
    QCOMPARE(tight.history.undoCount(), qsizetype(1));
    QVERIFY(tight.undo());
    QCOMPARE(tight.text(), QStringLiteral("01234a56789"));
}

QTEST_GUILESS_MAIN(TestEditHistory)
#include "tst_edithistory.moc"
