#pragma once

#include <memory>

#include <QList>
#include <QMessageBox>
#include <QString>

class QFileDialog;
class QProgressDialog;
class QWidget;

/// Every modal box and file dialog of the program goes through here, so that tests can answer them.
class Dialogs {
public:
    /// The caption of notices and of the error box.
    static QString applicationTitle() { return QStringLiteral("Quorin"); }

    /// A notice with one OK button, captioned with the application title and centred on the screen.
    static void showMessage(const QString& text);

    /// A question with the given caption, buttons and icon, owned by owner; returns the button pressed.
    static QMessageBox::StandardButton ask(QWidget* owner, const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    /// The error box for a failed command: text as errorBoxText gives it, error icon, OK.
    static void showError(const QString& text);

    /// The error's text with "." appended when its last character sorts above ".".
    static QString errorBoxText(const QString& text);

    /// A window-modal busy box saying label, without buttons, that shows itself once it has been up for
    /// a second (never in test mode); it goes when destroyed.
    static std::unique_ptr<QProgressDialog> busyBox(QWidget* owner, const QString& label);

    /// Runs dialog starting at the name last chosen in it; returns the chosen name, or empty on cancel.
    static QString chooseFile(QFileDialog& dialog);

    // Test hooks: in test mode nothing is shown; boxes are recorded and answered from the queues.
    enum class Kind { Message, Question, Error };
    struct Shown {
        Kind kind;
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };
    static void setTestMode(bool on);
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static void setNextFileName(const QString& name);
    static QList<Shown> takeShown();
};
