#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "quorin/codepage.h"
#include "quorin/collation.h"

int main(int argc, char* argv[]) {
    // Read before the application object exists: Qt switches a non-UTF-8 LC_CTYPE to UTF-8 on creation.
    const std::string codePage = quorin::codePageFromEnvironment();
    const std::string collationLocale = quorin::collationLocaleFromEnvironment();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorin"));
    QApplication::setApplicationVersion(QStringLiteral(QUORIN_VERSION));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("quorin"), QIcon(QStringLiteral(":/quorin.png"))));

    // Qt's own texts (standard buttons, file dialogs, the pane's context menu) in the user's language.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    TForm1 mainForm(collationLocale, codePage);
    Form1 = &mainForm;
    TForm2 aboutForm(&mainForm);
    Form2 = &aboutForm;

    mainForm.show();
    // "Open with" in a file manager passes the file: it opens as File > Open would open it.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1)
        mainForm.openFileNamed(arguments.at(1));
    return QApplication::exec();
}
