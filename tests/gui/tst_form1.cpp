/*
 * GUI tests for the main form TForm1 and the about box TForm2: layout and placement, menus, the
 * Button1 de-duplication, opening and saving through the dialogs, drops and startup arguments,
 * code page round trips, and the edit actions. init builds a form for the zh_CN locale with code
 * page windows-936, puts Dialogs into test mode and points the globals Form1 and Form2 at the
 * test's instances. In test mode the boxes a form would show are recorded for takeShown, and file
 * names and answers come from setNextFileName and setNextAnswer; cleanup fails any test that left
 * a recorded box untaken. Where a real dialog or box is needed, a test turns test mode off around
 * the call and closes the window from a timer.
 */
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStringEncoder>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "Dialogs.h"
#include "FormGeometry.h"
#include "TextPane.h"
#include "Unit1.h"
#include "Unit2.h"

using Kind = Dialogs::Kind;
using quorin::pane::TextPane;

namespace {

// What the menu draws for an item: its kind of mark and whether it is set.
QStyleOptionMenuItem drawnMenuItem(const QMenu* menu, const QAction* item) {
    // The local subclass makes the protected QMenu::initStyleOption accessible; the member pointer
    // taken through it is a pointer to a QMenu member, so it can be called on any const QMenu.
    struct Drawing : QMenu {
        using QMenu::initStyleOption;
    };
    // Filled as the style would get it when painting the item, with its check type and checked
    // state.
    QStyleOptionMenuItem option;
    (menu->*&Drawing::initStyleOption)(&option, item);
    return option;
}

// What a real box showed: taken from it while it is up, before it is closed.
struct SeenBox {
    // Outer frame width, including the window manager's decoration.
    int width = 0;
    QString caption;
    // Button texts, sorted so that the order the style lays them out in does not matter.
    QStringList buttons;
};

// A 10 ms timer polls while open() runs the box's modal loop; on the first tick that finds a
// visible QMessageBox it records the box and closes it with done(0), which ends the loop so that
// open() returns.
SeenBox seenBox(const std::function<void()>& open) {
    SeenBox seen;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        look.stop();
        seen.width = box->frameGeometry().width();
        seen.caption = box->windowTitle();
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        seen.buttons.sort();
        // Closing from here returns control to open(); the timer was stopped first, so it does not
        // fire again.
        box->done(0);
    });
    look.start();
    // Test mode is off only during open(), so a real box is shown, and on again before anything
    // else runs.
    Dialogs::setTestMode(false);
    open();
    Dialogs::setTestMode(true);
    return seen;
}

// Dragged onto the form's window and let go at point, as the system delivers it, the window finding
// the widget there; gives the action the drop was taken with, Qt::IgnoreAction if refused.
Qt::DropAction dropOnWindow(QWidget* form, const QMimeData& data, QPoint point, Qt::DropActions offered) {
    // The events go to the QWindow, not to a widget, so Qt's own routing picks the widget under
    // point as it does for a drag from outside.
    QWindow* window = form->windowHandle();
    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(point, offered, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(point, offered, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window, &drop);
    // A drop is answered first and opened after.
    QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    // A refused drop reports IgnoreAction, whatever action the event holds.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// Points of the window outside the pane: the button, the bare client area, the menu bar.
QPoint windowPoint(const TForm1& form, const QString& where) {
    if (where == QLatin1String("button")) {
        const auto* button = form.findChild<QPushButton*>(QStringLiteral("Button1"));
        // The button's centre, mapped into the form's coordinates as the window's drop point.
        return button->mapTo(&form, button->rect().center());
    }
    if (where == QLatin1String("menu bar"))
        return form.menuBar()->geometry().center();
    // (8, 200) in the central widget lies left of the pane, which starts at x 32, so it hits only
    // the bare client area.
    return form.centralWidget()->mapTo(&form, QPoint(8, 200));
}

// Sets the working directory for its lifetime and restores the previous one, so relative names in
// later tests are unaffected.
struct CurrentDirectory {
    explicit CurrentDirectory(const QString& path)
        : m_previous(QDir::currentPath()) {
        QDir::setCurrent(path);
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }
    QString m_previous;
};

} // namespace

class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAsDesigned();
    void placedOnScreen_data();
    void placedOnScreen();
    void menuTree();
    void tabOrderAndWordWrapItem();
    void exitEndsTheLoop();
    void unknownCodePageFallsBack_data();
    void unknownCodePageFallsBack();
    void unknownLocaleTold_data();
    void unknownLocaleTold();
    void boxesAsShown_data();
    void boxesAsShown();
    void errorBoxText_data();
    void errorBoxText();

    void emptyPaneMessage();
    void onlyBreaksEmptyThePane();
    void deduplicatesAndUndoes();

    void openMissingOrDirectory_data();
    void openMissingOrDirectory();
    void openErrorShownInErrorBox();
    void openReplacesUndoably();
    void openSameTextLeavesPane_data();
    void openSameTextLeavesPane();
    void saveNewAndExisting_data();
    void saveNewAndExisting();
    void saveAsksAboutUnrepresentable_data();
    void saveAsksAboutUnrepresentable();
    void openDedupeSaveRoundTrip_data();
    void openDedupeSaveRoundTrip();
    void roundTripUnderUtf8_data();
    void roundTripUnderUtf8();
    void roundTripInCodePage_data();
    void roundTripInCodePage();
    void roundTripInPieces_data();
    void roundTripInPieces();
    void failedWriteKeepsOldFile();
    void saveIntoFifoWritesOnce();
    void dialogsOfferLastName();
    void typedNameLeavesNothingBehind();
    void openFromOutside_data();
    void openFromOutside();
    void dropsThatDoNotOpen_data();
    void dropsThatDoNotOpen();
    void desktopEntryHandsOverTheFile();
    void namesNotInUtf8_data();
    void namesNotInUtf8();
    void saveOverNameNotInUtf8_data();
    void saveOverNameNotInUtf8();
    void dropOnThePane_data();
    void dropOnThePane();
    void droppedTextIsInserted();

    void copyNeedsSelection();
    void pasteAndDelete();
    void aboutBoxPlacement();

private:
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<TForm2> m_about;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Finds a menu action by object name, as listed in menuTree: O1 opens, S1 saves, E3 exits, A1
    // selects all, C1 copies, V1 pastes, D1 deletes, W2 is word wrap and A2 the about box.
    QAction* action(const char* name) const { return m_form->findChild<QAction*>(QLatin1String(name)); }
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Read through TextPane::text, the pane's own view of its content.
    QString paneText() const { return m_form->Memo1->text(); }
    void setPaneText(const QString& text) const { m_form->Memo1->setPlainText(text); }
    // Opens file in form, de-duplicates it if asked, saves it, and compares what was saved.
    void openDedupeSave(TForm1& form, const QByteArray& file, bool dedupe, const QByteArray& saved);
};

void TestForm1::init() {
    // Test mode comes before the form is built, so boxes its constructor shows, such as for an
    // unsupported code page, are recorded rather than shown.
    Dialogs::setTestMode(true);
    m_form = std::make_unique<TForm1>("zh_CN", "windows-936");
    m_about = std::make_unique<TForm2>(m_form.get());
    // The globals are what Dialogs::ask and the forms use, so they must name this test's
    // instances.
    Form1 = m_form.get();
    Form2 = m_about.get();
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestForm1::cleanup() {
    // takeShown also empties the record, so a box left by one test cannot pass into the next one's
    // counts.
    QVERIFY2(Dialogs::takeShown().isEmpty(), "a box was shown that the test did not look at");
    // Released in the reverse order of creation: the about box before the form it was built with.
    m_about.reset();
    m_form.reset();
}

void TestForm1::windowAsDesigned() {
    QCOMPARE(m_form->windowTitle(), QStringLiteral("QuorinBate 1.0"));
    // The designed place, before any adjustment to a screen.
    QCOMPARE(m_form->pos(), QPoint(644, 132));
    QCOMPARE(m_form->size(), QSize(566, 492));
    QCOMPARE(m_form->font().pixelSize(), 11);
    QCOMPARE(m_form->font().families().constFirst(), QStringLiteral("MS Sans Serif"));
    TextPane* memo = m_form->Memo1;
    QCOMPARE(memo->objectName(), QStringLiteral("Memo1"));
    // What a screen reader says for the pane; nothing on screen shows it.
    QCOMPARE(memo->accessibleName(), QStringLiteral("文本内容"));
    QCOMPARE(memo->geometry(), QRect(32, 32, 481, 361));
    QCOMPARE(memo->text(), QString());
    QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo->isUndoAvailable());
    auto* button = m_form->findChild<QPushButton*>(QStringLiteral("Button1"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("除重"));
    QCOMPARE(button->geometry(), QRect(224, 400, 75, 25));

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->resize(900, 700);
    // After a resize the pane and button keep their designed geometry: nothing stretches with the
    // window.
    QCOMPARE(memo->geometry(), QRect(32, 32, 481, 361));
    QCOMPARE(button->geometry(), QRect(224, 400, 75, 25));

    // No line limit of its own, and a line longer than the pane is wide wraps at its width.
    setPaneText(QStringLiteral("word ").repeated(200) + QStringLiteral("\n").repeated(100000));
    QCOMPARE(memo->lineCount(), 100001);
    // The long first line takes more than one row, so it wraps at the pane's width.
    QVERIFY(memo->rowCountOfLine(0) > 1);
}

void TestForm1::placedOnScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("placed");
    // The window is 566 by 492 at 644, 132, so it needs a right edge of 1210 and a bottom of 624.
    const QPoint designed(644, 132);
    QTest::newRow("fits: the designed place") << QRect(0, 0, 1920, 1040) << designed;
    // 1210 by 624 is exactly the area the designed place needs, so it is kept.
    QTest::newRow("exactly fits") << QRect(0, 0, 1210, 624) << designed;
    QTest::newRow("scaled by 2 on 1920 by 1080: moved left and up the least")
        << QRect(0, 0, 960, 540) << QPoint(960 - 566, 540 - 492);
    // 1024 wide: x becomes 1024 - 566 = 458, while y 132 still fits.
    QTest::newRow("too narrow only: moved left only") << QRect(0, 0, 1024, 768) << QPoint(1024 - 566, 132);
    // An area starting at 700, 200 moves the window to that corner, since the designed place lies
    // left of and above it.
    QTest::newRow("panel on the left and at the top") << QRect(700, 200, 1220, 880) << QPoint(700, 200);
    // A screen spanning x -1280 to 0: x becomes 0 - 566 = -566 so that the window ends at its
    // right edge; y 132 fits.
    QTest::newRow("second screen to the left") << QRect(-1280, 0, 1280, 1024) << QPoint(-566, 132);
    // An area smaller than the window in both directions gets the window at its top left corner.
    QTest::newRow("smaller than the window: its top left corner") << QRect(0, 0, 400, 300) << QPoint(0, 0);
}

void TestForm1::placedOnScreen() {
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);
    QCOMPARE(::placedOnScreen(QPoint(644, 132), QSize(566, 492), available), placed);
}

void TestForm1::menuTree() {
    // Each entry is an item's object name and text, "-" for a separator; the first menu's list has
    // the separator second.
    const QList<QPair<QString, QStringList>> expected = {
        {"文件(&F)", {"O1 打开(&O)", "E1 -", "S1 保存(&S)", "E3 退出(&E)"}},
        {"编辑(&E)", {"A1 全选(&A)", "C1 复制(&C)", "V1 粘贴(&V)", "D1 删除(&D)", "W1 -", "W2 自动换行(&W)"}},
        {"帮助(&F)", {"A2 关于(&A)"}},
    };
    auto* menuBar = m_form->findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
    QVERIFY(menuBar);
    QCOMPARE(m_form->menuBar(), menuBar);
    const QList<QAction*> menus = menuBar->actions();
    QCOMPARE(menus.size(), expected.size());
    const QStringList menuNames = {"F1", "E2", "F2"};
    for (int m = 0; m < menus.size(); ++m) {
        QCOMPARE(menus[m]->text(), expected[m].first);
        QCOMPARE(menus[m]->menu()->objectName(), menuNames[m]);
        QStringList items;
        for (QAction* item : menus[m]->menu()->actions()) {
            items << item->objectName() + ' ' + (item->isSeparator() ? QStringLiteral("-") : item->text());
            // No item has a keyboard shortcut.
            QVERIFY(item->shortcut().isEmpty());
        }
        // For the first menu the entry at index 1 moves to index 2: O1, S1, E1, E3.
        QStringList wanted = expected[m].second;
        if (m == 0)
            wanted.move(1, 2); // the separator stands between Save and Exit
        QCOMPARE(items, wanted);
    }
    QVERIFY(action("W2")->isCheckable());
    // Word wrap starts as a checkable item that is already checked.
    QVERIFY(action("W2")->isChecked());
}

void TestForm1::tabOrderAndWordWrapItem() {
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    TextPane* memo = m_form->Memo1;
    auto* button = m_form->findChild<QPushButton*>(QStringLiteral("Button1"));
    memo->setFocus();
    // While W2 has not yet been triggered, Tab leaves the pane for the button and types nothing.
    QTest::keyClick(memo, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    QCOMPARE(paneText(), QString());

    const QMenu* editMenu = m_form->findChild<QMenu*>(QStringLiteral("E2"));
    for (int choice = 0; choice < 2; ++choice) {
        // Triggering W2 leaves it checked each time, and after each trigger Tab types a tab
        // character into the pane rather than moving focus.
        action("W2")->trigger();
        QVERIFY(action("W2")->isChecked());
        const QStyleOptionMenuItem drawn = drawnMenuItem(editMenu, action("W2"));
        // Drawn with a check mark of its own that is set, not as a radio item.
        QCOMPARE(drawn.checkType, QStyleOptionMenuItem::NonExclusive);
        QVERIFY(drawn.checked);
        QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), memo);
    }
    // Each of the two loop passes typed one tab.
    QCOMPARE(paneText(), QStringLiteral("\t\t"));
}

void TestForm1::exitEndsTheLoop() {
    setPaneText(QStringLiteral("unsaved text"));
    m_form->show();
    // Queued so that E3 fires inside exec below; exec must return 0 with unsaved text in the pane,
    // so Exit asks nothing.
    QTimer::singleShot(0, action("E3"), &QAction::trigger);
    // Stopped with the test: left running, it would end whatever event loop a later test runs at the time.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QApplication::exec(), 0);
}

void TestForm1::unknownCodePageFallsBack_data() {
    QTest::addColumn<QString>("codeSet");
    QTest::newRow("Armenian") << "ARMSCII-8";
    QTest::newRow("Georgian") << "GEORGIAN-PS";
    // Code sets for which the form has no converter.
    QTest::newRow("Tajik") << "KOI8-T";
}

void TestForm1::unknownCodePageFallsBack() {
    QFETCH(QString, codeSet);
    TForm1 form("hy_AM", codeSet.toStdString());
    // Constructing the form with such a code set records exactly one message box.
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, Kind::Message);
    QCOMPARE(shown[0].text, QStringLiteral("当前区域设置的代码页“%1”不受支持，将改用代码页 windows-936 "
                                           "打开和保存文件。")
                                .arg(codeSet));
    form.Memo1->setPlainText(QString::fromUtf8("中文"));
    Dialogs::setNextFileName(path("out.txt"));
    form.findChild<QAction*>(QStringLiteral("S1"))->trigger();
    // Saved in the fallback windows-936, the same bytes the zh_CN form writes for that text in
    // saveNewAndExisting.
    QCOMPARE(readRaw(path("out.txt")), QByteArray("\xD6\xD0\xCE\xC4"));
}

void TestForm1::unknownLocaleTold_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("told");
    // A locale name that names no known locale is reported once when the form is built.
    QTest::newRow("mistyped") << "xx_YY" << true;
    QTest::newRow("a language's English name") << "chinese" << true;
    // A known locale whose sorting rules are only root's, and an empty locale, give no box.
    QTest::newRow("known, with root's rules") << "en_US" << false;
    QTest::newRow("none set") << "" << false;
}

void TestForm1::unknownLocaleTold() {
    QFETCH(QString, locale);
    QFETCH(bool, told);
    TForm1 form(locale.toStdString(), "windows-936");
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), told ? 1 : 0);
    if (told) {
        QCOMPARE(shown[0].kind, Kind::Message);
        QCOMPARE(shown[0].text,
                 QStringLiteral("当前区域设置“%1”不受支持，将改用通用的排序规则为各行排序。").arg(locale));
    }
}

void TestForm1::boxesAsShown_data() {
    QTest::addColumn<std::function<void()>>("open");
    QTest::addColumn<QStringList>("buttons");
    const QStringList ok{QStringLiteral("确定")};
    // Each row opens one kind of box through Dialogs with test mode off, as seenBox needs, and
    // lists the buttons it must show.
    QTest::newRow("narrowest notice")
        << std::function<void()>([] { Dialogs::showMessage("memo为空！！！"); }) << ok;
    QTest::newRow("not saved") << std::function<void()>([] { Dialogs::showMessage("文件未保存！！！"); })
                               << ok;
    QTest::newRow("short error") << std::function<void()>([] { Dialogs::showError("Error 5"); }) << ok;
    QTest::newRow("question") << std::function<void()>([] {
        Dialogs::ask(Form1, "选择“是”将以替代字符保存，选择“否”则不保存。", "提示",
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, QMessageBox::No);
    }) << QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")};
}

void TestForm1::boxesAsShown() {
    QFETCH(std::function<void()>, open);
    QFETCH(QStringList, buttons);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    const SeenBox seen = seenBox(open);
    // The words of the questions are Chinese in every locale, and so are the buttons they name.
    QCOMPARE(seen.buttons, buttons);
    // Wide enough for the caption beside a title bar's icon and its minimise, maximise and close
    // buttons, each about as wide as the bar is high, so that no window manager shortens it.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int titleBarHeight = m_form->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // For example, a caption 100 px wide in bold under a 20 px title bar needs 100 + 5 × 20 = 200
    // px.
    const int captionNeeds = QFontMetrics(titleFont).horizontalAdvance(seen.caption) + 5 * titleBarHeight;
    QVERIFY2(seen.width >= captionNeeds,
             qPrintable(QStringLiteral("%1 px wide, caption needs %2 px").arg(seen.width).arg(captionNeeds)));
}

void TestForm1::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A message ending in a letter, a digit or a Chinese character gets a full stop; one already
    // ending in a full stop, a closing parenthesis or a quote is left as it is, and an empty one
    // stays empty.
    QTest::newRow("letter gets a full stop") << "Stream write error"
                                             << "Stream write error.";
    QTest::newRow("full stop stays single") << "Done."
                                            << "Done.";
    QTest::newRow("closing parenthesis sorts below") << "Failed (x)"
                                                     << "Failed (x)";
    QTest::newRow("quote sorts below") << "Bad \"x\""
                                       << "Bad \"x\"";
    QTest::newRow("digit sorts above") << "Error 5"
                                       << "Error 5.";
    QTest::newRow("Chinese sorts above") << "文件"
                                         << "文件.";
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void TestForm1::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(Dialogs::errorBoxText(message), shown);
}

void TestForm1::emptyPaneMessage() {
    // Button1 on an empty pane shows one message and changes nothing.
    m_form->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, Kind::Message);
    QCOMPARE(shown[0].caption, QStringLiteral("Quorin"));
    QCOMPARE(shown[0].text, QStringLiteral("memo为空！！！"));
    QCOMPARE(shown[0].buttons, QMessageBox::Ok);
    QCOMPARE(paneText(), QString());
}

void TestForm1::onlyBreaksEmptyThePane() {
    // A pane holding only breaks counts as having content, but the button leaves it empty.
    setPaneText(QStringLiteral("\n\n"));
    m_form->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    QCOMPARE(paneText(), QString());
}

void TestForm1::deduplicatesAndUndoes() {
    // Holds a repeated line in two spellings each (b and B, Apple and apple), an empty line, and a
    // line ending in a no-break space.
    const QString original = QString::fromUtf8("上海\nb\nApple\n\nB\napple\n北京\nnbsp\u00A0\n");
    setPaneText(original);
    m_form->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    // Empty lines are dropped, and of lines differing only in case the earlier one stays (b,
    // Apple); the order is the locale's sort, and the no-break space stays in its line.
    QCOMPARE(m_form->Memo1->text(), QString::fromUtf8("北京\n上海\nApple\nb\nnbsp\u00A0\n"));
    m_form->Memo1->setFocus();
    // One Ctrl+Z undoes the whole de-duplication.
    QTest::keyClick(m_form->Memo1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(paneText(), original);
}

void TestForm1::openMissingOrDirectory_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "missing.txt";
    QTest::newRow("directory") << "folder";
}

void TestForm1::openMissingOrDirectory() {
    QFETCH(QString, name);
    // The folder exists in every row, but only the directory row opens it.
    QDir(m_dir->path()).mkdir(QStringLiteral("folder"));
    setPaneText(QStringLiteral("kept"));
    Dialogs::setNextFileName(path(name));
    action("O1")->trigger();
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), 1);
    // A missing file and a folder give the same message: the full path followed by the suffix.
    QCOMPARE(shown[0].text, path(name) + QStringLiteral("不存在！！！"));
    QCOMPARE(paneText(), QStringLiteral("kept"));
}

void TestForm1::openErrorShownInErrorBox() {
    const QString big = path("big.txt");
    // A sparse file larger than the pane takes is refused before anything is read.
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Resized without writing, so the file is sparse: one byte beyond four bytes for each unit the
    // pane can hold.
    QVERIFY(file.resize(TForm1::kPaneCapacityUnits * 4 + 1));
    file.close();
    setPaneText(QStringLiteral("kept"));
    Dialogs::setNextFileName(big);
    action("O1")->trigger();
    auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, Kind::Error);
    QCOMPARE(shown[0].icon, QMessageBox::Critical);
    // Shown as an error box with a critical icon; the text ends in the full stop that errorBoxText
    // adds.
    QCOMPARE(shown[0].text, QStringLiteral("Text exceeds memo capacity."));
    QCOMPARE(paneText(), QStringLiteral("kept"));
}

void TestForm1::openReplacesUndoably() {
    // CR LF, a lone LF and a lone CR each become one break in the pane, and the final CR is one
    // too.
    writeRaw(path("list.txt"), "b\r\na\nc\r");
    setPaneText(QStringLiteral("old"));
    Dialogs::setNextFileName(path("list.txt"));
    action("O1")->trigger();
    QCOMPARE(m_form->Memo1->text(), QStringLiteral("b\na\nc\n"));
    // Opening is one undo step, which brings back the text the pane had.
    m_form->Memo1->undo();
    QCOMPARE(paneText(), QStringLiteral("old"));
}

void TestForm1::openSameTextLeavesPane_data() {
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::addColumn<QString>("before");
    // 1 << 18 bytes reads the four-byte file at once; 1 byte reads it in pieces shorter than a
    // line.
    QTest::newRow("read at once") << qsizetype(1 << 18) << QStringLiteral("a\nb");
    QTest::newRow("read in pieces of a line") << qsizetype(1) << QStringLiteral("a\nb");
    // Both texts have the file's length, so the comparison cannot stop at the length; the
    // difference lies in the last or the first piece read.
    QTest::newRow("same length, the last piece differs") << qsizetype(1) << QStringLiteral("a\nc");
    QTest::newRow("same length, the first piece differs") << qsizetype(1) << QStringLiteral("c\nb");
}

void TestForm1::openSameTextLeavesPane() {
    QFETCH(qsizetype, pieceBytes);
    QFETCH(QString, before);
    // The first argument is the size of the pieces read; the pieces written are 1 << 20 bytes.
    m_form->setFilePieces(pieceBytes, 1 << 20);
    writeRaw(path("same.txt"), "a\r\nb");
    setPaneText(before);
    // setPlainText leaves no undo step, so one afterwards can come only from opening.
    QVERIFY(!m_form->Memo1->isUndoAvailable());
    Dialogs::setNextFileName(path("same.txt"));
    action("O1")->trigger();
    // Opening text equal to the pane's leaves no undo step; any difference makes one.
    QCOMPARE(m_form->Memo1->isUndoAvailable(), before != QLatin1String("a\nb"));
    QCOMPARE(paneText(), QStringLiteral("a\nb"));
}

void TestForm1::saveNewAndExisting_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("written");
    // The answer column is only used when the file exists; a new name asks nothing.
    QTest::newRow("new name, no question") << false << int(QMessageBox::NoButton) << true;
    QTest::newRow("existing, Yes overwrites") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("existing, No keeps the file") << true << int(QMessageBox::No) << false;
}

void TestForm1::saveNewAndExisting() {
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(bool, written);
    // A name without an extension is saved as it is; the final check shows no ".txt" is added.
    const QString target = path("out"); // typed without an extension, and it stays so
    if (exists)
        writeRaw(target, "old");
    setPaneText(QString::fromUtf8("中文\n\nlast"));
    Dialogs::setNextFileName(target);
    // Only an existing file is asked about, so an answer is queued only then.
    if (exists)
        Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
    action("S1")->trigger();

    const auto shown = Dialogs::takeShown();
    if (exists) {
        QCOMPARE(shown[0].kind, Kind::Question);
        QCOMPARE(shown[0].text, QStringLiteral("文件已经存在，是否覆盖？"));
        QCOMPARE(shown[0].caption, QStringLiteral("提示"));
        QCOMPARE(shown[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown[0].icon, QMessageBox::Question);
    }
    if (written) {
        QCOMPARE(shown.size(), exists ? 1 : 0);
        // Breaks are written as CR LF, the empty line is kept, and no break is added after the
        // last line; the Chinese text is in windows-936.
        QCOMPARE(readRaw(target), QByteArray("\xD6\xD0\xCE\xC4\r\n\r\nlast"));
    } else {
        // Answering No is followed by a second box saying the file was not saved, and the old file
        // stays as it was.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].text, QStringLiteral("文件未保存！！！"));
        QCOMPARE(readRaw(target), QByteArray("old"));
    }
    QVERIFY(!QFile::exists(target + ".txt"));
}

void TestForm1::saveAsksAboutUnrepresentable_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes saves with the replacement") << int(QMessageBox::Yes);
    QTest::newRow("No writes nothing") << int(QMessageBox::No);
}

void TestForm1::saveAsksAboutUnrepresentable() {
    QFETCH(int, answer);
    const QString target = path("emoji.txt");
    // The emoji is on the second line and has no form in windows-936.
    setPaneText(QString::fromUtf8("ok\nsmile 😀 here"));
    Dialogs::setNextFileName(target);
    Dialogs::setNextAnswer(QMessageBox::StandardButton(answer));
    action("S1")->trigger();
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown[0].kind, Kind::Question);
    // The question names the line and the character with its code point, and No is its default
    // button.
    QVERIFY2(shown[0].text.contains(QStringLiteral("第 2 行")), qPrintable(shown[0].text));
    QVERIFY2(shown[0].text.contains(QString::fromUtf8("“😀”（U+1F600）")), qPrintable(shown[0].text));
    QCOMPARE(shown[0].defaultButton, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        QCOMPARE(shown.size(), 1);
        const QByteArray bytes = readRaw(target);
        QVERIFY(bytes.startsWith("ok\r\nsmile "));
        // Only the ends are checked; what replaces the character is left to the encoder.
        QVERIFY(bytes.endsWith(" here"));
    } else {
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].text, QStringLiteral("文件未保存！！！"));
        // No writes nothing, not even an empty file.
        QVERIFY(!QFile::exists(target));
    }
}

void TestForm1::openDedupeSaveRoundTrip_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("dedupe");
    QTest::addColumn<QByteArray>("saved");
    // With the button: "ABC" and "abc" become one line, the lines are sorted, and the last line
    // gains a CR LF.
    QTest::newRow("GBK keywords") << QByteArray(
                                         "\xC9\xCF\xBA\xA3\n\xB1\xB1\xBE\xA9\r\nABC\rabc\n\xB1\xB1\xBE\xA9")
                                  << true << QByteArray("\xB1\xB1\xBE\xA9\r\n\xC9\xCF\xBA\xA3\r\nABC\r\n");
    // LF, CR and CR LF each become CR LF.
    QTest::newRow("mixed breaks become CR LF")
        << QByteArray("a\nb\rc\r\n") << false << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("no final break") << QByteArray("x\ny") << false << QByteArray("x\r\ny");
    QTest::newRow("empty file") << QByteArray() << false << QByteArray();
    // The explicit lengths keep the NUL bytes; each survives the round trip.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\n\0", 5) << false << QByteArray("a\0b\r\n\0", 6);
    // Bytes that are not valid in windows-936 come back unchanged.
    QTest::newRow("invalid bytes") << QByteArray("\x81\n\xFF\xFE\x80") << false
                                   << QByteArray("\x81\r\n\xFF\xFE\x80");
    QTest::newRow("UTF-8 under 936") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80") << false
                                     << QByteArray("\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80");
    // De-duplication compares and sorts lines with invalid bytes too, keeping those bytes.
    QTest::newRow("invalid bytes de-duplicated")
        << QByteArray("b\x81\na\x81\nb\x81\n") << true << QByteArray("a\x81\r\nb\x81\r\n");
}

void TestForm1::openDedupeSaveRoundTrip() {
    QFETCH(QByteArray, file);
    QFETCH(bool, dedupe);
    QFETCH(QByteArray, saved);
    writeRaw(path("in.txt"), file);
    // Differs from every row's file, so opening always replaces the pane.
    setPaneText(QStringLiteral("something else"));
    Dialogs::setNextFileName(path("in.txt"));
    action("O1")->trigger();
    if (dedupe)
        m_form->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    Dialogs::setNextFileName(path("out.txt"));
    action("S1")->trigger();
    // Compared as spaced hex, so that a mismatch shows the bytes one by one.
    QCOMPARE(readRaw(path("out.txt")).toHex(' '), saved.toHex(' '));
}

// Works on the given form, so callers can build one for another locale and code page; no box may
// appear along the way.
void TestForm1::openDedupeSave(TForm1& form, const QByteArray& file, bool dedupe, const QByteArray& saved) {
    writeRaw(path("in.txt"), file);
    Dialogs::setNextFileName(path("in.txt"));
    form.findChild<QAction*>(QStringLiteral("O1"))->trigger();
    if (dedupe)
        form.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    Dialogs::setNextFileName(path("out.txt"));
    form.findChild<QAction*>(QStringLiteral("S1"))->trigger();
    QCOMPARE(Dialogs::takeShown().size(), 0);
    QCOMPARE(readRaw(path("out.txt")).toHex(' '), saved.toHex(' '));
}
void TestForm1::roundTripUnderUtf8_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("dedupe");
    QTest::addColumn<QByteArray>("saved");
    // Under a UTF-8 code page, bytes that are not UTF-8 come back as they were.
    QTest::newRow("GBK file") << QByteArray("\xD6\xD0\xCE\xC4\r\n\xB1\xB1\xBE\xA9\r\n") << false
                              << QByteArray("\xD6\xD0\xCE\xC4\r\n\xB1\xB1\xBE\xA9\r\n");
    QTest::newRow("GBK file de-duplicated")
        << QByteArray("\xB1\xB1\xBE\xA9\r\n\xD6\xD0\xCE\xC4\r\n\xB1\xB1\xBE\xA9") << true
        << QByteArray("\xB1\xB1\xBE\xA9\r\n\xD6\xD0\xCE\xC4\r\n");
    QTest::newRow("invalid byte before LF")
        << QByteArray("ok\xFF\nnext\n") << false << QByteArray("ok\xFF\r\nnext\r\n");
    // The bytes of U+2029 do not split the line they are in.
    QTest::newRow("paragraph separator in a line") << QByteArray("a\xE2\x80\xA9"
                                                                 "b\n")
                                                   << false
                                                   << QByteArray("a\xE2\x80\xA9"
                                                                 "b\r\n");
    // The separator stays inside its line through sorting: "a" comes first and "b…c" stays one
    // line.
    QTest::newRow("paragraph separator stays inside its line through the button")
        << QByteArray("b\xE2\x80\xA9"
                      "c\na\n")
        << true
        << QByteArray("a\r\nb\xE2\x80\xA9"
                      "c\r\n");
    // The byte-order mark is kept as part of the first line's bytes.
    QTest::newRow("byte-order mark at the start") << QByteArray("\xEF\xBB\xBF"
                                                                "abc\nd\n")
                                                  << false
                                                  << QByteArray("\xEF\xBB\xBF"
                                                                "abc\r\nd\r\n");
    // Sorted, the mark moves with its line "b" behind "a", and the repeated "a" becomes one line.
    QTest::newRow("byte-order mark at the start through the button") << QByteArray("\xEF\xBB\xBF"
                                                                                   "b\na\na\n")
                                                                     << true
                                                                     << QByteArray("a\r\n\xEF\xBB\xBF"
                                                                                   "b\r\n");
}

// Files in another code page than the locale's come back as they were, the bytes of each line in it.
void TestForm1::roundTripUnderUtf8() {
    QFETCH(QByteArray, file);
    QFETCH(bool, dedupe);
    QFETCH(QByteArray, saved);
    // A local form with a UTF-8 code page; the test's m_form stays at windows-936.
    TForm1 form("zh_CN", "UTF-8");
    openDedupeSave(form, file, dedupe, saved);
}

void TestForm1::roundTripInCodePage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("dedupe");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("Big5 second ten") << "zh_TW"
                                     << "Big5" << QByteArray("\xA2\xCC\r\n\xA4\x51\r\n") << false
                                     << QByteArray("\xA2\xCC\r\n\xA4\x51\r\n");
    QTest::newRow("windows-950 second ten")
        << "zh_TW"
        << "windows-950" << QByteArray("\xA4\x51\r\n\xA2\xCC") << false << QByteArray("\xA4\x51\r\n\xA2\xCC");
    QTest::newRow("Big5-HKSCS second ten")
        << "zh_HK"
        << "Big5-HKSCS" << QByteArray("\xA2\xCC\n") << false << QByteArray("\xA2\xCC\r\n");
    QTest::newRow("Shift_JIS NEC and IBM rows")
        << "ja_JP"
        << "Shift_JIS" << QByteArray("\x87\x90\r\n\xED\x40\r\n\x81\xE0\r\n\xFA\x5C\r\n") << false
        << QByteArray("\x87\x90\r\n\xED\x40\r\n\x81\xE0\r\n\xFA\x5C\r\n");
    QTest::newRow("windows-31j IBM row de-duplicated")
        << "ja_JP"
        << "windows-31j" << QByteArray("\xED\x40\r\nb\r\n\xED\x40\r\n") << true
        << QByteArray("b\r\n\xED\x40\r\n");
    QTest::newRow("EUC-JP three bytes") << "ja_JP"
                                        << "EUC-JP" << QByteArray("\x8F\xA2\xB7\n\xA1\xC1\n") << false
                                        << QByteArray("\x8F\xA2\xB7\r\n\xA1\xC1\r\n");
    // Encodings of two and four bytes per unit, each with stray bytes that make no whole unit: one
    // byte for UTF-16, three or one for UTF-32.
    const struct {
        const char* name;
        QStringConverter::Encoding encoding;
        QByteArray stray;
    } wide[] = {{"UTF-16LE", QStringConverter::Utf16LE, "\xFF"},
                {"UTF-16BE", QStringConverter::Utf16BE, "\xFF"},
                {"UTF-32LE", QStringConverter::Utf32LE, "\x01\x02\x03"},
                {"UTF-32BE", QStringConverter::Utf32BE, "\x01"}};
    for (const auto& [name, encoding, stray] : wide) {
        // The init-capture copies the binding, since a lambda before C++20 cannot capture a
        // structured binding; encoded gives the bytes of a text in that encoding.
        auto encoded = [encoding = encoding](const char* text) {
            return QByteArray(QStringEncoder(encoding).encode(QString::fromUtf8(text)));
        };
        // For example "b", "c", "a" with stray bytes after the last line become "a", "b", "c",
        // each with a break, and the stray bytes stay at the very end.
        QTest::addRow("%s stray bytes at the end de-duplicated", name)
            << "en_US" << name << encoded("b\r\nc\r\na") + stray << true
            << encoded("a\r\nb\r\nc\r\n") + stray;
        // U+2029 inside a line keeps the line whole in these encodings too.
        QTest::addRow("%s paragraph separator inside a line de-duplicated", name)
            << "en_US" << name << encoded("b\u2029c\r\na\r\n") << true << encoded("a\r\nb\u2029c\r\n");
    }
}

// Opened and saved in the locale's code page, a file whose lines were not edited comes back as it was.
void TestForm1::roundTripInCodePage() {
    QFETCH(QString, locale);
    QFETCH(QString, codePage);
    QFETCH(QByteArray, file);
    QFETCH(bool, dedupe);
    QFETCH(QByteArray, saved);
    // Each row builds its own form for the locale and code page it names.
    TForm1 form(locale.toStdString(), codePage.toStdString());
    openDedupeSave(form, file, dedupe, saved);
}

void TestForm1::roundTripInPieces_data() {
    // Every row of roundTripInCodePage is repeated here, read and written in pieces.
    roundTripInCodePage_data();
    // Each line ends in a lead byte just before its break, where a piece can end between that byte
    // and the break.
    QTest::newRow("GBK lines, a lead byte before each break")
        << "zh_CN"
        << "windows-936" << QByteArray("\xD6\xD0\x81\n\xCE\xC4\r\n\xB1\xB1\x81\r\n\xD6\xD0\x81\n") << true
        << QByteArray("\xB1\xB1\x81\r\n\xCE\xC4\r\n\xD6\xD0\x81\r\n");
    // The second line ends in a cut four-byte character, whose two bytes must come back unchanged.
    QTest::newRow("UTF-8 lines, four-byte characters and a cut one")
        << "zh_CN"
        << "UTF-8" << QByteArray("\xF0\x9F\x98\x80\n\xE4\xB8\xAD\xF0\x9F\r\n\xF0\x9F\x98\x80") << false
        << QByteArray("\xF0\x9F\x98\x80\r\n\xE4\xB8\xAD\xF0\x9F\r\n\xF0\x9F\x98\x80");
    QTest::newRow("GB18030 four-byte characters")
        << "zh_CN"
        << "GB18030" << QByteArray("\x81\x30\x81\x30\n\x95\x32\x82\x36\r\n") << false
        << QByteArray("\x81\x30\x81\x30\r\n\x95\x32\x82\x36\r\n");
}

// Open and Save cut a file into pieces of a byte or two, wherever that falls in a character: the
// round trip gives the bytes of the whole at once.
void TestForm1::roundTripInPieces() {
    QFETCH(QString, locale);
    QFETCH(QString, codePage);
    QFETCH(QByteArray, file);
    QFETCH(bool, dedupe);
    QFETCH(QByteArray, saved);
    TForm1 form(locale.toStdString(), codePage.toStdString());
    // Pieces of one byte on reading and two on writing.
    form.setFilePieces(1, 2);
    openDedupeSave(form, file, dedupe, saved);
}

// A write that fails midway (here past the process's file size limit) is told, and the old file stays
// as it was with nothing left beside it.
void TestForm1::failedWriteKeepsOldFile() {
    const QString target = path("old.txt");
    writeRaw(target, "old\r\n");
    // 20000 lines of 15 characters; saved with CR LF, 16 bytes each, 320000 bytes in all, far past
    // the 64 KiB limit below.
    setPaneText(QStringLiteral("a line of text\n").repeated(20000));
    // Written in pieces of 1000 bytes, so the limit is hit midway through the write.
    m_form->setFilePieces(1 << 20, 1000);
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit previous = limit;
    limit.rlim_cur = 64 * 1024;
    // Ignoring SIGXFSZ makes the write past the limit fail with an error instead of killing the
    // test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Dialogs::setNextFileName(target);
    Dialogs::setNextAnswer(QMessageBox::Yes);
    action("S1")->trigger();
    // The limit and handler are put back right after the save, before any check could end the test
    // early.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].text, QStringLiteral("文件已经存在，是否覆盖？"));
    QCOMPARE(shown[1].kind, Kind::Error);
    // The write error is told with the full stop errorBoxText adds.
    QCOMPARE(shown[1].text, QStringLiteral("Stream write error."));
    QCOMPARE(readRaw(target), QByteArray("old\r\n"));
    // Hidden entries and folders are listed too, so no temporary file or folder may be left beside
    // the target.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("old.txt")});
}

// A FIFO is written into, not replaced: what reads it gets the pane's text once.
void TestForm1::saveIntoFifoWritesOnce() {
    const QByteArray fifo = QFile::encodeName(path("pipe"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // Opened without blocking before the save, so the FIFO has a reader and the save can write
    // into it.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    setPaneText(QStringLiteral("a\nb"));
    Dialogs::setNextFileName(path("pipe"));
    Dialogs::setNextAnswer(QMessageBox::Yes);
    action("S1")->trigger();
    // The one box is the overwrite question, answered Yes.
    QCOMPARE(Dialogs::takeShown().size(), 1);
    char bytes[64] = {};
    // Nonblocking, so a read finding nothing gives -1 at once; max turns that into an empty array
    // for the comparison.
    const ssize_t n = ::read(reader, bytes, sizeof bytes);
    ::close(reader);
    QCOMPARE(QByteArray(bytes, int(std::max<ssize_t>(n, 0))), QByteArray("a\r\nb"));
}

void TestForm1::dialogsOfferLastName() {
    writeRaw(path("a.txt"), "a");
    Dialogs::setNextFileName(path("a.txt"));
    action("O1")->trigger();
    // No name is queued for the second trigger, which stands for a cancelled dialog.
    action("O1")->trigger(); // cancelled: the name stays
    QCOMPARE(m_form->OpenDialog1->property("lastChosen").toString(), path("a.txt"));
    QCOMPARE(m_form->OpenDialog1->nameFilters(), QStringList{"*.txt"});
    QCOMPARE(m_form->SaveDialog1->nameFilters(), QStringList{"*.txt"});
    // AnyFile lets a typed name through, whether or not it exists.
    QCOMPARE(m_form->OpenDialog1->fileMode(), QFileDialog::AnyFile);
    // The overwrite question is the form's own, so the dialog must not ask one too.
    QVERIFY(m_form->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

void TestForm1::typedNameLeavesNothingBehind() {
    writeRaw(path("alpha.txt"), "b\na\n");
    // A second name starting "alp" gives the completer more than one match to show.
    writeRaw(path("alpine.txt"), "x\n");
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QFileDialog* dialog = m_form->OpenDialog1;
    dialog->setDirectory(m_dir->path());
    bool completionShown = false;
    // Runs inside the dialog's exec: waits until the list shows both files, types "alp" until the
    // completion popup shows, completes the name to alpha.txt and presses Return.
    QTimer::singleShot(0, dialog, [&] {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QVERIFY(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
        QTest::keyClicks(edit, QStringLiteral("alp"));
        completionShown = QTest::qWaitFor([&] { return edit->completer()->popup()->isVisible(); });
        QTest::keyClicks(edit, QStringLiteral("ha.txt"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // Rejects the dialog after 5 s should the typing not accept it, so the test cannot hang.
    QTimer::singleShot(5000, dialog, &QDialog::reject);
    Dialogs::setTestMode(false);
    action("O1")->trigger();
    Dialogs::setTestMode(true);
    QVERIFY(completionShown);
    QCOMPARE(paneText(), QStringLiteral("b\na\n"));
    // Neither the completion popup nor any other popup is left open after the dialog.
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QList<QWidget*> shownWindows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            shownWindows << window;
    // The form is the only visible top-level window.
    QCOMPARE(shownWindows, QList<QWidget*>{m_form.get()});
    // The first click after the dialog acts, rather than only closing what the dialog left.
    // Through the window, as the system delivers it, so that an open popup would take it.
    auto* button = m_form->findChild<QPushButton*>(QStringLiteral("Button1"));
    QTest::mouseClick(m_form->windowHandle(), Qt::LeftButton, {},
                      button->mapTo(m_form.get(), button->rect().center()));
    // The click reached the button: the opened "b", "a" is de-duplicated and sorted.
    QCOMPARE(paneText(), QStringLiteral("a\nb\n"));
}

void TestForm1::openFromOutside_data() {
    // A name for windowPoint says where the drop lands.
    QTest::addColumn<QString>("where"); // "" for the program's arguments at start
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("box");
    const QString kept = QStringLiteral("kept");
    const QString none;
    const QStringList list{"list.txt"};
    QTest::newRow("dropped on the button") << "button" << list << "b\na\n" << none;
    QTest::newRow("dropped on the menu bar") << "menu bar" << list << "b\na\n" << none;
    // Of several files only the first opens.
    QTest::newRow("several dropped, the first opens")
        << "client area" << QStringList{"other.txt", "list.txt"} << "x\n"
        << none;
    QTest::newRow("dropped, missing")
        << "client area" << QStringList{"missing.txt"} << kept << "missing.txt不存在！！！";
    QTest::newRow("dropped, directory")
        << "client area" << QStringList{"folder"} << kept << "folder不存在！！！";
    // The big file is refused before it is read, whether dropped or given as an argument.
    QTest::newRow("dropped, too big")
        << "button" << QStringList{"big.txt"} << kept << "Text exceeds memo capacity.";
    QTest::newRow("argument") << "" << list << "b\na\n" << none;
    QTest::newRow("two arguments, the first opens") << "" << QStringList{"other.txt", "list.txt"} << "x\n"
                                                    << none;
    // Without arguments nothing opens and no box is shown.
    QTest::newRow("no argument") << "" << QStringList{} << kept << none;
    QTest::newRow("argument, missing, shown in full")
        << "" << QStringList{"missing.txt"} << kept << "missing.txt不存在！！！";
    QTest::newRow("argument, directory") << "" << QStringList{"folder"} << kept << "folder不存在！！！";
    QTest::newRow("argument, too big")
        << "" << QStringList{"big.txt"} << kept << "Text exceeds memo capacity.";
}

void TestForm1::openFromOutside() {
    QFETCH(QString, where);
    QFETCH(QStringList, names);
    QFETCH(QString, pane);
    QFETCH(QString, box);
    writeRaw(path("list.txt"), "b\r\na\n");
    writeRaw(path("other.txt"), "x\n");
    QDir(m_dir->path()).mkdir(QStringLiteral("folder"));
    QFile big(path("big.txt"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte beyond four bytes per unit the pane can hold, made sparse as in
    // openErrorShownInErrorBox.
    QVERIFY(big.resize(TForm1::kPaneCapacityUnits * 4 + 1));
    big.close();
    // Always undoable to "kept", which the last checks rely on.
    setPaneText(QStringLiteral("kept"));

    if (where.isEmpty()) {
        // Names as a shell hands them over, relative to where the program was started.
        const CurrentDirectory started(m_dir->path());
        QByteArrayList arguments;
        for (const QString& name : names)
            arguments << QFile::encodeName(name);
        // Relative names are resolved against the working directory, here the test folder.
        m_form->openStartupArguments(arguments);
    } else {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QMimeData files;
        QList<QUrl> urls;
        for (const QString& name : names)
            urls << QUrl::fromLocalFile(path(name));
        files.setUrls(urls);
        // Offered to be moved as well: the file must stay where it is.
        const bool existed = QFileInfo::exists(path(names.constFirst()));
        QCOMPARE(
            dropOnWindow(m_form.get(), files, windowPoint(*m_form, where), Qt::CopyAction | Qt::MoveAction),
            Qt::CopyAction);
        QCOMPARE(QFileInfo::exists(path(names.constFirst())), existed);
    }

    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty()) {
        const bool error = box.startsWith(QLatin1String("Text"));
        QCOMPARE(shown[0].kind, error ? Kind::Error : Kind::Message);
        // An error box holds the error text alone; a message box holds the full path followed by
        // the suffix in the row.
        QCOMPARE(shown[0].text, error ? box : m_dir->path() + QLatin1Char('/') + box);
    }
    QCOMPARE(paneText(), pane);
    // An undo step exists only when a file was opened, and one undo brings back "kept".
    QCOMPARE(m_form->Memo1->isUndoAvailable(), pane != QLatin1String("kept"));
    if (pane != QLatin1String("kept")) {
        m_form->Memo1->undo();
        QCOMPARE(paneText(), QStringLiteral("kept"));
    }
}

void TestForm1::namesNotInUtf8_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("shownName");
    const QByteArray gbk("\xD6\xD0\xCE\xC4.txt");
    const QByteArray latin("bad\xFF.txt");
    // Each route with an existing name in the bytes of another code page and one with a byte that
    // is invalid everywhere.
    for (const char* route : {"argument", "dropped", "dialog"}) {
        QTest::addRow("GBK name, %s", route) << route << gbk << true << "";
        QTest::addRow("invalid byte, %s", route) << route << latin << true << "";
    }
    // Missing files show their undecodable bytes as \xHH escapes, written here with escaped
    // backslashes.
    QTest::newRow("GBK name, argument, missing") << "argument" << gbk << false << "\\xD6\\xD0\\xCE\\xC4.txt";
    QTest::newRow("invalid byte, dropped, missing") << "dropped" << latin << false << "bad\\xFF.txt";
}

// The system's bytes reach the file by every route; a missing one is shown with its undecodable
// bytes as \xHH, as file managers show it.
void TestForm1::namesNotInUtf8() {
    QFETCH(QString, route);
    QFETCH(QByteArray, name);
    QFETCH(bool, exists);
    QFETCH(QString, shownName);
    // The name as the system's bytes, kept out of QString so no conversion can change it.
    const QByteArray full = QFile::encodeName(m_dir->path()) + '/' + name;
    if (exists) {
        // Made with POSIX open, so the file gets exactly those bytes as its name.
        const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "b\na\n", 4), ssize_t(4));
        ::close(fd);
    }
    setPaneText(QStringLiteral("kept"));
    if (route == QLatin1String("argument")) {
        const CurrentDirectory started(m_dir->path());
        // The argument is given as the raw bytes a shell would pass.
        m_form->openStartupArguments({name});
    } else if (route == QLatin1String("dropped")) {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QMimeData files;
        // The URI list is built by hand, percent-encoding each raw byte and keeping '/', so the
        // URL carries the name's exact bytes.
        files.setData(QStringLiteral("text/uri-list"), "file://" + full.toPercentEncoding("/") + "\r\n");
        QCOMPARE(dropOnWindow(m_form.get(), files, windowPoint(*m_form, "button"), Qt::CopyAction),
                 Qt::CopyAction);
    } else {
        // As a file dialog gives it: each byte that is not UTF-8 becomes U+FFFD.
        Dialogs::setNextFileName(QFile::decodeName(full));
        action("O1")->trigger();
    }
    const auto shown = Dialogs::takeShown();
    if (exists) {
        QCOMPARE(shown.size(), 0);
        // With no box and the file's text in the pane, the file of the raw bytes was opened.
        QCOMPARE(paneText(), QStringLiteral("b\na\n"));
    } else {
        QCOMPARE(shown.size(), 1);
        // The shown name column holds the escaped form of the missing name.
        QCOMPARE(shown[0].text,
                 m_dir->path() + QLatin1Char('/') + shownName + QStringLiteral("不存在！！！"));
        QCOMPARE(paneText(), QStringLiteral("kept"));
    }
}

void TestForm1::saveOverNameNotInUtf8_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("GBK name") << QByteArray("\xD6\xD0\xCE\xC4.txt");
    QTest::newRow("invalid byte") << QByteArray("bad\xFF.txt");
}

// A name that a dialog gives with U+FFFD for its undecodable bytes is the file of those bytes: Save asks
// before it overwrites that file, and writes into it, never into a new file of the shown name.
void TestForm1::saveOverNameNotInUtf8() {
    QFETCH(QByteArray, name);
    const QByteArray full = QFile::encodeName(m_dir->path()) + '/' + name;
    // The old file under the raw bytes, written with POSIX open as in namesNotInUtf8.
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "old\n", 4), ssize_t(4));
    ::close(fd);
    setPaneText(QStringLiteral("new"));
    // The dialog's name has U+FFFD in place of the undecodable bytes, as in the dialog route of
    // namesNotInUtf8.
    Dialogs::setNextFileName(QFile::decodeName(full));
    Dialogs::setNextAnswer(QMessageBox::Yes);
    action("S1")->trigger();
    const auto shown = Dialogs::takeShown();
    // The one box is the overwrite question, so Save found the existing file of the raw bytes.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("文件已经存在，是否覆盖？"));
    const int reading = ::open(full.constData(), O_RDONLY);
    QVERIFY(reading >= 0);
    char bytes[16] = {};
    // 3 bytes, "new" with no break, replaced the 4 bytes of "old\n".
    QCOMPARE(::read(reading, bytes, sizeof bytes), ssize_t(3));
    ::close(reading);
    QCOMPARE(QByteArray(bytes), QByteArray("new"));
    // QDir lists no name that is not UTF-8: a new file of the shown name would be the one entry here.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
}

void TestForm1::dropsThatDoNotOpen_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls"); // names in the test's folder, or full URLs
    QTest::addColumn<int>("offered");
    // Files are normally offered for copy or move; the last row offers move only.
    const int copyOrMove = Qt::CopyAction | Qt::MoveAction;
    QTest::newRow("text, no file") << "dropped words" << QStringList{} << copyOrMove;
    QTest::newRow("remote file") << "" << QStringList{"https://example.org/list.txt"} << copyOrMove;
    QTest::newRow("file that may only be moved") << "" << QStringList{"list.txt"} << int(Qt::MoveAction);
}

void TestForm1::dropsThatDoNotOpen() {
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QFETCH(int, offered);
    writeRaw(path("list.txt"), "b\na\n");
    setPaneText(QStringLiteral("kept"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QMimeData data;
    if (!text.isEmpty())
        data.setText(text);
    QList<QUrl> dropped;
    // Entries with a colon are full URLs; others are names in the test folder.
    for (const QString& url : urls)
        dropped << (url.contains(QLatin1Char(':')) ? QUrl(url) : QUrl::fromLocalFile(path(url)));
    if (!dropped.isEmpty())
        data.setUrls(dropped);
    // Each kind of drop is refused both on the bare client area and on the button.
    for (const QString where : {"client area", "button"})
        QCOMPARE(dropOnWindow(m_form.get(), data, windowPoint(*m_form, where), Qt::DropActions(offered)),
                 Qt::IgnoreAction);
    QCOMPARE(paneText(), QStringLiteral("kept"));
    QVERIFY(!m_form->Memo1->isUndoAvailable());
    // Nothing opened, no undo step, and the file offered for a move is still there.
    QVERIFY(QFile::exists(path("list.txt")));
}

// A file manager's "Open with" starts the program from this line, with the chosen file for %f.
void TestForm1::desktopEntryHandsOverTheFile() {
    // The path of the desktop entry comes from the build as a macro.
    QFile entry(QStringLiteral(QUORIN_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList exec;
    QStringList mimeTypes;
    // Every Exec line is collected, so a second one would make the comparison fail.
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            exec << QString::fromUtf8(line.mid(5));
        if (line.startsWith("MimeType="))
            mimeTypes = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    // One local name: the program opens its first argument and reads no URLs.
    QCOMPARE(exec, QStringList{"quorin %f"});
    QVERIFY(mimeTypes.contains(QStringLiteral("text/plain")));
}

void TestForm1::dropOnThePane_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("shown");
    // An existing file opens with its CR LF breaks turned into LF and no box.
    QTest::newRow("text file") << "list.txt"
                               << "b\na\n"
                               << "";
    // A missing file leaves the pane and shows its full path followed by the suffix.
    QTest::newRow("missing file") << "gone.txt"
                                  << "kept"
                                  << "gone.txt不存在！！！";
}

void TestForm1::dropOnThePane() {
    QFETCH(QString, name);
    QFETCH(QString, pane);
    QFETCH(QString, shown);
    writeRaw(path("list.txt"), "b\r\na\r\n");
    setPaneText(QStringLiteral("kept"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(path(name))});
    // The data also holds text, which must not be inserted when it carries a file.
    file.setText(QStringLiteral("not inserted"));
    // Sent straight to the viewport, the widget that handles drops on the pane.
    QWidget* view = m_form->Memo1->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &file, Qt::LeftButton, {});
    QApplication::sendEvent(view, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPoint(20, 20), Qt::CopyAction, &file, Qt::LeftButton, {});
    QApplication::sendEvent(view, &drop);
    // Waits, since the opening may come after the drop has been answered.
    QTRY_COMPARE(paneText(), pane);
    // Lets any queued box be recorded before the boxes are taken.
    QCoreApplication::processEvents();
    const auto boxes = Dialogs::takeShown();
    QCOMPARE(boxes.size(), shown.isEmpty() ? 0 : 1);
    if (!shown.isEmpty())
        QCOMPARE(boxes[0].text, path(shown));
    // Only an opened file leaves an undo step, and one undo brings back "kept".
    QCOMPARE(m_form->Memo1->isUndoAvailable(), shown.isEmpty());
    if (shown.isEmpty()) {
        m_form->Memo1->undo();
        QCOMPARE(paneText(), QStringLiteral("kept"));
    }
}

void TestForm1::droppedTextIsInserted() {
    setPaneText(QStringLiteral("ab"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QMimeData words;
    words.setText(QStringLiteral("x\r\ny"));
    QWidget* view = m_form->Memo1->viewport();
    // A point 2 px right of the cursor at position 2, the end of "ab".
    const QPoint end = m_form->Memo1->cursorRect(2).center() + QPoint(2, 0);
    QDragEnterEvent enter(end, Qt::CopyAction, &words, Qt::LeftButton, {});
    QApplication::sendEvent(view, &enter);
    QDropEvent drop(end, Qt::CopyAction, &words, Qt::LeftButton, {});
    QApplication::sendEvent(view, &drop);
    // Plain text is inserted where it is dropped, with its CR LF turned into LF.
    QCOMPARE(paneText(), QStringLiteral("abx\ny"));
}

void TestForm1::copyNeedsSelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    setPaneText(QString::fromUtf8("one\ntwo\u00A0"));
    // Copy with nothing selected shows a message and leaves the clipboard as it was.
    action("C1")->trigger();
    const auto shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("请选择你要复制的文本！！！"));
    QCOMPARE(clipboard->text(), QStringLiteral("before"));

    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    m_form->Memo1->setFocus();
    // Select all keeps focus on the pane.
    action("A1")->trigger();
    QCOMPARE(QApplication::focusWidget(), m_form->Memo1);
    action("C1")->trigger();
    // The copied text keeps its no-break space.
    QCOMPARE(clipboard->text(), QString::fromUtf8("one\ntwo\u00A0"));
}

void TestForm1::pasteAndDelete() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    setPaneText(QStringLiteral("abcdef"));
    // Selects from position 1 to 3, "bc", which the paste replaces.
    m_form->Memo1->setSelection(1, 3);
    clipboard->setText(QStringLiteral("XY"));
    action("V1")->trigger();
    QCOMPARE(paneText(), QStringLiteral("aXYdef"));

    // Clipboard content with no text: paste leaves the pane unchanged.
    auto* image = new QMimeData;
    image->setData(QStringLiteral("application/octet-stream"), "\x01\x02");
    clipboard->setMimeData(image);
    action("V1")->trigger();
    QCOMPARE(paneText(), QStringLiteral("aXYdef"));

    // Only part of the text is selected, yet D1 empties the whole pane, and one undo brings it all
    // back.
    m_form->Memo1->setSelection(2, 4);
    action("D1")->trigger();
    QCOMPARE(paneText(), QString());
    m_form->Memo1->undo();
    QCOMPARE(paneText(), QStringLiteral("aXYdef"));
}

void TestForm1::aboutBoxPlacement() {
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Waits until the window manager has placed the frame at the designed place.
    QTRY_COMPARE(m_form->frameGeometry(), QRect(644, 132, 566, 492));
    QCOMPARE(m_about->windowTitle(), QStringLiteral("关于"));
    // The about box has a close button but no minimise or maximise buttons.
    QVERIFY(!(m_about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(m_about->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(m_about->findChild<QLabel*>(QStringLiteral("Label2"))->text(),
             QStringLiteral("自己需要一个小软件，自己写了\n，将来就用自己的了。"));
    QCOMPARE(m_about->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Quorin"));

    QList<QPoint> seen;
    bool mainDisabled = false;
    // Each call queues a check 50 ms later, which then runs inside the about box's modal loop: it
    // records the box's position and whether the form is blocked, moves the box to moveTo unless
    // that is null, and closes it, which ends the loop.
    auto closeSoon = [&](QPoint moveTo) {
        QTimer::singleShot(50, m_about.get(), [&, moveTo] {
            seen << m_about->pos();
            // Overwritten at each opening, so the value checked below is from the second.
            mainDisabled = !m_form->isEnabled() || QApplication::activeModalWidget() == m_about.get();
            if (!moveTo.isNull())
                m_about->move(moveTo);
            m_about->close();
        });
    };
    closeSoon(QPoint(10, 20));
    action("A2")->trigger();
    // The form moves before the second opening, which must then keep where the box was left, not
    // centre it again.
    m_form->move(0, 0);
    closeSoon(QPoint());
    action("A2")->trigger();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(m_about->frameGeometry().size(), TForm2::kOuterSize);
    // Centred on the form: x 644 + (566 - 278) / 2 = 788 and y 132 + (492 - 312) / 2 = 222.
    QCOMPARE(seen[0], QPoint(644 + (566 - 278) / 2, 132 + (492 - 312) / 2));
    // The second opening keeps the place the box was moved to, although the form has moved.
    QCOMPARE(seen[1], QPoint(10, 20));
    QVERIFY(mainDisabled);
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
