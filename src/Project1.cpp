#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QByteArrayList>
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
    // Qt has taken its own options out of argv; what is left is the name of a file to open, if any.
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    mainForm.openStartupArguments(arguments);
    return QApplication::exec();
}
