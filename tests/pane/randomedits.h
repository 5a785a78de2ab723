#pragma once

#include <functional>
#include <random>
#include <vector>

#include <QString>
#include <QTest>

#include "TextBuffer.h"

// Every line lookup of the snapshot against the plain string it stands for.
inline void compareLines(const quorin::pane::TextSnapshot& text, const QString& reference) {
    QCOMPARE(text.lineCount(), reference.count(QLatin1Char('\n')) + 1);
    qsizetype start = 0;
    for (qsizetype line = 0; line < text.lineCount(); ++line) {
        QCOMPARE(text.lineStart(line), start);
        const qsizetype end = reference.indexOf(QLatin1Char('\n'), start);
        QCOMPARE(text.lineEnd(line), end < 0 ? reference.size() : end);
        QCOMPARE(text.lineOf(start), line);
        QCOMPARE(text.lineOf(text.lineEnd(line)), line);
        QCOMPARE(text.line(line), reference.mid(start, text.lineEnd(line) - start));
        start = end + 1;
    }
}

// Random edits on a TextBuffer and the same edits on a plain string, which the buffer's snapshots must
// match: small edits of a few characters, now and then an insertion large enough to keep a chunk of its
// own (as a paste), and now and then a whole new text.
struct RandomEdits {
    unsigned seed;
    int rounds;
    QString start;
    // The form a whole text is taken in (as Open or the button give it).
    std::function<quorin::CompactText(const QString&)> whole;
    QString alphabet;
    int mostInserted; // characters in a small edit, fewer than this
    int mostRemoved;  // characters a small edit removes, now and then, fewer than this
    std::vector<QString> pastes;
    int pasteEvery; // every this many rounds a paste, chosen at random among pastes
    int wholeEvery; // every this many rounds the text is replaced by what the round inserts
};

// Plays `edits`, calls `check` with the buffer's snapshot and the string after every round (with the
// generator, for checks of their own at random places), and at the end compares the snapshots kept
// every 50 rounds with the strings they stood for: a later edit must never change an earlier snapshot.
inline void playRandomEdits(
    const RandomEdits& edits,
    const std::function<void(const quorin::pane::TextSnapshot&, const QString&, std::mt19937&)>& check) {
    std::mt19937 random(edits.seed);
    QString reference = edits.start;
    quorin::pane::TextBuffer buffer;
    buffer.reset(edits.whole(reference));
    std::vector<quorin::pane::SnapshotPtr> kept;
    std::vector<QString> keptText;
    for (int round = 0; round < edits.rounds; ++round) {
        const qsizetype position = random() % (reference.size() + 1);
        const qsizetype removed =
            random() % 3 == 0 ? random() % (reference.size() - position + 1) % edits.mostRemoved : 0;
        QString inserted;
        for (int i = int(random() % unsigned(edits.mostInserted)); i > 0; --i)
            inserted += edits.alphabet[random() % edits.alphabet.size()];
        if (round % edits.pasteEvery == edits.pasteEvery - 1)
            inserted = edits.pastes.size() == 1 ? edits.pastes.front()
                                                : edits.pastes[random() % edits.pastes.size()];
        if (round % edits.wholeEvery == edits.wholeEvery - 1) {
            buffer.reset(edits.whole(inserted));
            reference = inserted;
        } else {
            buffer.replace(position, removed, inserted);
            reference.replace(position, removed, inserted);
        }
        if (round % 50 == 0) {
            kept.push_back(buffer.current());
            keptText.push_back(reference);
        }
        check(*buffer.current(), reference, random);
        if (QTest::currentTestFailed())
            return;
    }
    for (size_t i = 0; i < kept.size(); ++i)
        QCOMPARE(kept[i]->toString(), keptText[i]);
}
