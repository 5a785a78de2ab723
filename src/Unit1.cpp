#include "Unit1.h"

#include "BusyWork.h"
#include "Dialogs.h"
#include "FormGeometry.h"
#include "Unit2.h"
#include "ui_Unit1.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

// Qt's emit keyword would rename a function of oneTBB's headers.
#pragma push_macro("emit")
#undef emit
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#pragma pop_macro("emit")

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

#include "TextPane.h"

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/panetext.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kDesignedPosition(644, 132);
constexpr QSize kDesignedOuterSize(566, 492);

// Restores the cursor however the command ends.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QFont formFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QString codePointName(char32_t c) {
    return QStringLiteral("U+") +
           QStringLiteral("%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

// The window must start whatever the locale names, so a code page that ICU lacks gives way to the default.
std::string usableCodePage(const std::string& name) {
    return quorin::isKnownCodePage(name) ? name : quorin::kDefaultCodePage;
}

QFileDialog* makeFileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QLatin1String(name));
    dialog->setAcceptMode(mode);
    dialog->setNameFilter(QStringLiteral("*.txt"));
    // Our own notices answer for a missing file and an existing one; the dialog must not ask first.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setOption(QFileDialog::ReadOnly, false);
    return dialog;
}

} // namespace

TForm1::TForm1(const std::string& collationLocale, const std::string& codePage, QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , m_collator(std::make_unique<quorin::LineCollator>(collationLocale))
    , m_codePage(std::make_unique<quorin::CodePage>(usableCodePage(codePage)))
    , m_openPieceBytes(quorin::kParallelDecodePiece)
    , m_savePieceUnits(quorin::kParallelEncodePiece) {
    ui->setupUi(this);
    Memo1 = ui->Memo1;
    setFont(formFont());
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    // A small screen (or a large scale factor) would leave the right part, close button included, past
    // its edge.
    move(placedOnScreen(kDesignedPosition, kDesignedOuterSize, availableAreaAt(kDesignedPosition)));
    resize(kDesignedOuterSize);
    // A file dropped anywhere on the window opens; what a child takes (the pane's text) stays the child's.
    setAcceptDrops(true);

    // Designer cannot name separators; they keep the names of the menu layout.
    for (QMenu* menu : {ui->F1, ui->E2})
        for (QAction* action : menu->actions())
            if (action->isSeparator())
                action->setObjectName(QLatin1String(menu == ui->F1 ? "E1" : "W1"));
    // The word-wrap item stays checked whatever the user chooses. Not by a one-member exclusive group,
    // which would keep it checked too but have it drawn as a radio button.
    connect(ui->W2, &QAction::toggled, ui->W2, [this](bool checked) {
        if (!checked)
            ui->W2->setChecked(true);
    });

    OpenDialog1 = makeFileDialog(this, "OpenDialog1", QFileDialog::AcceptOpen);
    SaveDialog1 = makeFileDialog(this, "SaveDialog1", QFileDialog::AcceptSave);

    bindCommand(ui->O1, &QAction::triggered, &TForm1::O1Click);
    bindCommand(ui->S1, &QAction::triggered, &TForm1::S1Click);
    bindCommand(ui->E3, &QAction::triggered, &TForm1::E3Click);
    bindCommand(ui->A1, &QAction::triggered, &TForm1::A1Click);
    bindCommand(ui->C1, &QAction::triggered, &TForm1::C1Click);
    bindCommand(ui->V1, &QAction::triggered, &TForm1::V1Click);
    bindCommand(ui->D1, &QAction::triggered, &TForm1::D1Click);
    bindCommand(ui->W2, &QAction::triggered, &TForm1::W2Click);
    bindCommand(ui->A2, &QAction::triggered, &TForm1::A2Click);
    bindCommand(ui->Button1, &QPushButton::clicked, &TForm1::Button1Click);
    connect(Memo1, &quorin::pane::TextPane::fileDropped, this, &TForm1::openDroppedFile);

    runCommand([this] { FormCreate(); });
    if (!quorin::isKnownCodePage(codePage))
        Dialogs::showMessage(
            QStringLiteral("当前区域设置的代码页“%1”不受支持，将改用代码页 %2 打开和保存文件。")
                .arg(QString::fromStdString(codePage), QLatin1String(quorin::kDefaultCodePage)));
    if (!quorin::isKnownLocale(collationLocale))
        Dialogs::showMessage(QStringLiteral("当前区域设置“%1”不受支持，将改用通用的排序规则为各行排序。")
                                 .arg(QString::fromStdString(collationLocale)));
}

TForm1::~TForm1() = default;

template <class Sender, class Signal>
void TForm1::bindCommand(Sender* sender, Signal signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { runCommand([this, handler] { (this->*handler)(); }); });
}

void TForm1::runCommand(const std::function<void()>& command) {
    // No exception may cross Qt's event loop, so this is where every command's failure is shown.
    try {
        command();
    } catch (const quorin::UserError& error) {
        Dialogs::showError(error.text());
    } catch (const std::bad_alloc&) {
        Dialogs::showError(QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        Dialogs::showError(QString::fromUtf8(error.what()));
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!std::exchange(m_frameAdjusted, true))
        fitOuterSize(this, kDesignedOuterSize);
}

quorin::CompactText TForm1::paneText() const {
    return Memo1->compactText();
}

void TForm1::FormCreate() {
    // Emptied, not cleared: the design-time text is no step the user could undo.
    Memo1->setPlainText(QString());
}

void TForm1::E3Click() {
    QCoreApplication::quit();
}

void TForm1::Button1Click() {
    const BusyCursor busy;
    const quorin::CompactText text = paneText();
    if (quorin::lineCount(text) == 0) {
        Dialogs::showMessage(QStringLiteral("memo为空！！！"));
        return;
    }
    quorin::CompactText result;
    runBusy(this, QStringLiteral("正在除重……"),
            [&] { result = quorin::distinctPaneLines(text, *m_codePage, *m_collator); });
    Memo1->replaceText(std::move(result));
}

void TForm1::O1Click() {
    const QString name = Dialogs::chooseFile(*OpenDialog1);
    if (name.isEmpty())
        return;
    openFile(name);
}

void TForm1::openFile(const quorin::FileName& name) {
    if (!quorin::fileExists(name)) {
        Dialogs::showMessage(name.shown() + QStringLiteral("不存在！！！"));
        return;
    }
    const BusyCursor busy;
    std::vector<std::shared_ptr<quorin::pane::TextChunk>> chunks;
    bool changed = false;
    runBusy(this, QStringLiteral("正在打开……"), [&] {
        std::vector<quorin::CompactText> pieces = quorin::paneTextPiecesOfFile(
            name, *m_codePage, {kPaneCapacityUnits, kPaneCapacityLines}, m_openPieceBytes);
        chunks = chunksOf(std::move(pieces));
        changed = !samePaneText(chunks);
    });
    if (changed)
        Memo1->replaceText(std::move(chunks));
}

bool TForm1::samePaneText(const std::vector<std::shared_ptr<quorin::pane::TextChunk>>& chunks) const {
    qsizetype length = 0;
    for (const auto& chunk : chunks)
        length += chunk->size();
    if (length != Memo1->textLength())
        return false;
    // The pane's text does not change while a command runs, so its ranges can be read from here.
    qsizetype at = 0;
    for (const auto& chunk : chunks) {
        const QString units = chunk->isUtf8() ? QString::fromUtf8(chunk->utf8()) : chunk->utf16();
        if (Memo1->textRange(at, at + units.size()) != units)
            return false;
        at += units.size();
    }
    return true;
}

namespace {

// Where the pane indexes a large text in parts: on all cores.
void onAllCores(std::size_t count, const std::function<void(std::size_t)>& f) {
    tbb::task_arena arena;
    arena.execute([&] { tbb::parallel_for(std::size_t(0), count, f); });
}

// The pieces' text joined in one buffer, each piece copied to its place on the threads and let go of.
template <class Text>
Text joined(std::vector<quorin::CompactText>& pieces, const Text& (quorin::CompactText::*form)() const) {
    std::vector<qsizetype> starts(pieces.size() + 1, 0);
    for (std::size_t k = 0; k < pieces.size(); ++k)
        starts[k + 1] = starts[k] + (pieces[k].*form)().size();
    Text text(starts.back(), Qt::Uninitialized);
    auto* const out = text.data();
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_for(std::size_t(0), pieces.size(), [&](std::size_t k) {
            const quorin::CompactText piece = std::exchange(pieces[k], {});
            std::copy_n((piece.*form)().constData(), (piece.*form)().size(), out + starts[k]);
        });
    });
    return text;
}

} // namespace

std::vector<std::shared_ptr<quorin::pane::TextChunk>>
TForm1::chunksOf(std::vector<quorin::CompactText> pieces) {
    // Pieces of one form make one chunk: the button then reads the text where it is, where over
    // chunks it would be copied whole first.
    if (pieces.size() == 1)
        return {pieces[0].isUtf8()
                    ? std::make_shared<quorin::pane::TextChunk>(QByteArray(pieces[0].utf8()), onAllCores)
                    : std::make_shared<quorin::pane::TextChunk>(QString(pieces[0].utf16()), onAllCores)};
    const auto compact = [](const quorin::CompactText& piece) { return piece.isUtf8(); };
    if (std::all_of(pieces.begin(), pieces.end(), compact))
        return {std::make_shared<quorin::pane::TextChunk>(joined(pieces, &quorin::CompactText::utf8),
                                                          onAllCores)};
    if (std::none_of(pieces.begin(), pieces.end(), compact))
        return {std::make_shared<quorin::pane::TextChunk>(joined(pieces, &quorin::CompactText::utf16),
                                                          onAllCores)};
    std::vector<std::shared_ptr<quorin::pane::TextChunk>> chunks(pieces.size());
    // Each chunk finds its own line breaks: one pass over its text, on the thread that takes it.
    tbb::task_arena arena;
    arena.execute([&] {
        tbb::parallel_for(std::size_t(0), pieces.size(), [&](std::size_t k) {
            quorin::CompactText piece = std::exchange(pieces[k], {});
            chunks[k] = piece.isUtf8() ? std::make_shared<quorin::pane::TextChunk>(QByteArray(piece.utf8()))
                                       : std::make_shared<quorin::pane::TextChunk>(QString(piece.utf16()));
        });
    });
    return chunks;
}

void TForm1::openStartupArguments(const QByteArrayList& arguments) {
    if (arguments.isEmpty() || arguments.constFirst().isEmpty())
        return;
    // The system's bytes, which need be valid in no encoding; the notice for a missing file shows the
    // full name, as the dialog gives it.
    const quorin::FileName name = quorin::FileName::fromNative(arguments.constFirst());
    runCommand([&] { openFile(name); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (quorin::pane::droppedFileName(*event).isEmpty()) {
        event->ignore();
        return;
    }
    // Copy, so that a source offering to move the file never deletes it once dropped.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dropEvent(QDropEvent* event) {
    const QByteArray name = quorin::pane::droppedFileName(*event);
    if (name.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    openDroppedFile(name);
}

void TForm1::openDroppedFile(const QByteArray& nativeName) {
    // The source waits for the drop to be answered; it must not wait behind a busy box or a notice.
    QMetaObject::invokeMethod(
        this, [this, nativeName] { runCommand([&] { openFile(quorin::FileName::fromNative(nativeName)); }); },
        Qt::QueuedConnection);
}

void TForm1::S1Click() {
    const QString name = Dialogs::chooseFile(*SaveDialog1);
    if (name.isEmpty())
        return;
    if (quorin::fileExists(name) &&
        Dialogs::ask(this, QStringLiteral("文件已经存在，是否覆盖？"), QStringLiteral("提示"),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) != QMessageBox::Yes) {
        Dialogs::showMessage(QStringLiteral("文件未保存！！！"));
        return;
    }
    writePane(name);
}

void TForm1::writePane(const QString& fileName) {
    const BusyCursor busy;
    // Read from the encoding threads while the command runs, when the pane's text does not change.
    const quorin::pane::SnapshotPtr snapshot = Memo1->snapshot();
    const quorin::PaneTextRanges text{
        snapshot->length(),
        [&snapshot](qsizetype position) { return snapshot->lineOf(position); },
        [&snapshot](qsizetype line) { return snapshot->lineStart(line); },
        [&snapshot](qsizetype start, qsizetype end) { return snapshot->mid(start, end - start); },
        [&snapshot](qsizetype start, qsizetype end) {
            std::vector<quorin::PaneTextSpan> spans;
            snapshot->forEachSpan(start, end, [&](const quorin::pane::TextSpan& span) {
                spans.push_back({span.isUtf8, span.utf8, span.utf16});
            });
            return spans;
        },
    };
    const quorin::FileName name(fileName);
    std::optional<quorin::Unrepresentable> unrepresentable;
    runBusy(this, QStringLiteral("正在保存……"), [&] {
        unrepresentable = quorin::writePaneTextFile(name, text, *m_codePage, false, m_savePieceUnits);
    });
    if (!unrepresentable)
        return;
    const QString character = QString::fromUcs4(&unrepresentable->character, 1);
    const QString question = QStringLiteral("第 %1 行的字符“%2”（%3）无法以当前代码页 %4 保存。\n"
                                            "选择“是”将以替代字符保存，选择“否”则不保存。是否继续保存？")
                                 .arg(unrepresentable->line)
                                 .arg(character, codePointName(unrepresentable->character),
                                      QString::fromStdString(m_codePage->name()));
    if (Dialogs::ask(this, question, QStringLiteral("提示"), QMessageBox::Yes | QMessageBox::No,
                     QMessageBox::Warning, QMessageBox::No) != QMessageBox::Yes) {
        Dialogs::showMessage(QStringLiteral("文件未保存！！！"));
        return;
    }
    runBusy(this, QStringLiteral("正在保存……"),
            [&] { quorin::writePaneTextFile(name, text, *m_codePage, true, m_savePieceUnits); });
}

void TForm1::A1Click() {
    Memo1->selectAll();
}

void TForm1::C1Click() {
    if (!Memo1->hasSelection()) {
        Dialogs::showMessage(QStringLiteral("请选择你要复制的文本！！！"));
        return;
    }
    Memo1->copy();
}

void TForm1::V1Click() {
    Memo1->paste();
}

void TForm1::D1Click() {
    Memo1->clear();
}

void TForm1::W2Click() {
    Memo1->setTabChangesFocus(!ui->W2->isChecked());
}

void TForm1::A2Click() {
    if (!m_aboutShown) {
        m_aboutShown = true;
        centreOver(Form2, TForm2::kOuterSize, this);
    }
    Form2->exec();
}
