#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArrayList>
#include <QFont>
#include <QMainWindow>

namespace quorin {
class CodePage;
class CompactText;
class FileName;
class LineCollator;
namespace pane {
class TextChunk;
class TextPane;
} // namespace pane
} // namespace quorin
namespace Ui {
class TForm1;
}
class QFileDialog;

/// The main window: the text pane, the button "除重" and the menus, with one handler per command.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    /// collationLocale and codePage pin what the environment would otherwise decide; a code page ICU
    /// does not know gives way to quorin::kDefaultCodePage, with a notice saying so.
    explicit TForm1(const std::string& collationLocale, const std::string& codePage,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    quorin::pane::TextPane* Memo1 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;

    /// The largest text the pane takes from a file, in UTF-16 units and in lines.
    static constexpr qsizetype kPaneCapacityUnits = qsizetype(1) << 29;
    static constexpr qsizetype kPaneCapacityLines = qsizetype(1) << 26;

    /// Opens the file called name into the pane as File > Open does once that name is chosen; throws
    /// quorin::UserError for a file it cannot read or the pane cannot take.
    void openFile(const quorin::FileName& name);

    /// Opens the first of the program's own arguments, the name of a file in the system's bytes, as
    /// File > Open would, its failure shown in the error box; no argument leaves the pane as it is.
    void openStartupArguments(const QByteArrayList& arguments);

    /// Smaller pieces than Open decodes and Save encodes at a time on each thread, for a test that cuts
    /// a small file into several.
    void setFilePieces(qsizetype openBytes, qsizetype saveUnits) {
        m_openPieceBytes = openBytes;
        m_savePieceUnits = saveUnits;
    }

public slots:
    void FormCreate();
    void O1Click();
    void S1Click();
    void E3Click();
    void A1Click();
    void C1Click();
    void V1Click();
    void D1Click();
    void W2Click();
    void A2Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    template <class Sender, class Signal>
    void bindCommand(Sender* sender, Signal signal, void (TForm1::*handler)());
    static void runCommand(const std::function<void()>& command);

    quorin::CompactText paneText() const;
    void openDroppedFile(const QByteArray& nativeName);
    void writePane(const QString& fileName);
    bool samePaneText(const std::vector<std::shared_ptr<quorin::pane::TextChunk>>& chunks) const;
    static std::vector<std::shared_ptr<quorin::pane::TextChunk>>
    chunksOf(std::vector<quorin::CompactText> pieces);

    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<quorin::LineCollator> m_collator;
    std::unique_ptr<quorin::CodePage> m_codePage;
    bool m_frameAdjusted = false;
    bool m_aboutShown = false;
    qsizetype m_openPieceBytes;
    qsizetype m_savePieceUnits;
};

extern TForm1* Form1;
