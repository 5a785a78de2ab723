#include "Dialogs.h"

#include "FormGeometry.h"

#include <limits>
#include <memory>
#include <utility>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QProgressDialog>

namespace {

struct TestState {
    bool on = false;
    QList<QMessageBox::StandardButton> answers;
    QStringList fileNames;
    QList<Dialogs::Shown> shown;
};

TestState& testState() {
    static TestState state;
    return state;
}

QMessageBox::StandardButton record(Dialogs::Kind kind, const QString& caption, const QString& text,
                                   QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
    TestState& state = testState();
    state.shown.append({kind, caption, text, icon, buttons, defaultButton});
    if (kind == Dialogs::Kind::Question && !state.answers.isEmpty())
        return state.answers.takeFirst();
    return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
}

// Qt's own button texts follow the translation loaded for the locale, while the questions, which name
// their buttons, are Chinese in every locale.
void nameButtons(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, QString> names[] = {
        {QMessageBox::Ok, QStringLiteral("确定")},
        {QMessageBox::Yes, QStringLiteral("是(&Y)")},
        {QMessageBox::No, QStringLiteral("否(&N)")},
    };
    for (const auto& [which, text] : names)
        if (QAbstractButton* button = box.button(which))
            button->setText(text);
}

// Qt makes a box as wide as its text and its caption's bare width, so a window manager shortens the
// caption of a short notice to fit it beside the title bar's icon and buttons. Room is left for five
// of those, each taken as two lines of bold text wide.
void fitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    const QMargins margins = grid->contentsMargins() + box.contentsMargins();
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 10 * metrics.height() - margins.left() -
                      margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

std::unique_ptr<QMessageBox> messageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons, QWidget* owner = nullptr) {
    auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, owner);
    nameButtons(*box);
    fitCaption(*box);
    return box;
}

// A notice and the error box differ only in their kind and icon: one OK, the application's title,
// centred on the screen.
void showCentred(Dialogs::Kind kind, QMessageBox::Icon icon, const QString& text) {
    if (testState().on) {
        record(kind, Dialogs::applicationTitle(), text, icon, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    const auto box = messageBox(icon, Dialogs::applicationTitle(), text, QMessageBox::Ok);
    centreOnScreen(box.get());
    box->exec();
}

} // namespace

void Dialogs::showMessage(const QString& text) {
    showCentred(Kind::Message, QMessageBox::NoIcon, text);
}

QMessageBox::StandardButton Dialogs::ask(QWidget* owner, const QString& text, const QString& caption,
                                         QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                         QMessageBox::StandardButton defaultButton) {
    if (testState().on)
        return record(Kind::Question, caption, text, icon, buttons, defaultButton);
    const auto box = messageBox(icon, caption, text, buttons, owner);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

QString Dialogs::errorBoxText(const QString& text) {
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void Dialogs::showError(const QString& text) {
    showCentred(Kind::Error, QMessageBox::Critical, errorBoxText(text));
}

std::unique_ptr<QProgressDialog> Dialogs::busyBox(QWidget* owner, const QString& label) {
    auto box = std::make_unique<QProgressDialog>(label, QString(), 0, 0, owner);
    box->setWindowTitle(applicationTitle());
    box->setWindowModality(Qt::WindowModal);
    box->setCancelButton(nullptr);
    box->setMinimumDuration(testState().on ? std::numeric_limits<int>::max() : 1000);
    box->setValue(0);
    return box;
}

QString Dialogs::chooseFile(QFileDialog& dialog) {
    // Each dialog offers the full name last chosen in it; the name is kept on the dialog object itself.
    const QString last = dialog.property("lastChosen").toString();
    QString chosen;
    if (!last.isEmpty())
        dialog.selectFile(last);
    if (testState().on) {
        if (!testState().fileNames.isEmpty())
            chosen = testState().fileNames.takeFirst();
    } else {
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // The name's completion list is a window of its own that Enter can leave up after the dialog
        // has gone, holding the mouse until a click dismisses it.
        for (QCompleter* completer : dialog.findChildren<QCompleter*>())
            completer->popup()->hide();
        if (accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen.isEmpty())
        dialog.setProperty("lastChosen", chosen);
    return chosen;
}

void Dialogs::setTestMode(bool on) {
    testState() = TestState{};
    testState().on = on;
}

void Dialogs::setNextAnswer(QMessageBox::StandardButton answer) {
    testState().answers.append(answer);
}

void Dialogs::setNextFileName(const QString& name) {
    testState().fileNames.append(name);
}

QList<Dialogs::Shown> Dialogs::takeShown() {
    return std::exchange(testState().shown, {});
}
