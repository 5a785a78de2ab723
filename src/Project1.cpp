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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kUsage =
    "Usage: quorin [OPTION]... [FILE]\n"
    "Open the window that removes duplicate lines from a text: type, paste or open a plain-text\n"
    "file into its pane and press \"除重\", and the pane holds the distinct non-empty lines,\n"
    "sorted in the collation of the locale; lines that differ only in letter case count as one,\n"
    "and the first one is kept with its spelling. With FILE, the window starts with FILE open.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "      --         take the next argument as FILE, even where it begins with '-'\n"
    "\n"
    "Qt's own options (-platform NAME, -display DISPLAY, -style NAME, ...) are taken as Qt takes\n"
    "them. Files are read and written in the code page of LC_ALL, LC_CTYPE or LANG (Windows code\n"
    "page 936, GBK, where that is plain ASCII or nothing is set), lines collated in the locale of\n"
    "LC_ALL, LC_COLLATE or LANG. A file name is the system's bytes, valid in no encoding necessarily.\n"
    "Exit status is 0, or 1 if the help could not be written, 2 on bad usage.\n";

constexpr const char* kVersion = "quorin (Quorin) " QUORIN_VERSION "\n"
                                 "Copyright (C) 2026 the Quorin authors.\n";

// Written and flushed, so that a full disk or a closed output is an error, not a silent success.
int writeOut(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quorin: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// --help and --version are answered before the window exists, so that they need no display.
std::optional<int> answeredOption(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0)
            return std::nullopt;
        if (std::strcmp(argument, "--help") == 0)
            return writeOut(kUsage);
        if (std::strcmp(argument, "--version") == 0)
            return writeOut(kVersion);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = answeredOption(argc, argv))
        return *status;

    // Read before the application object exists: Qt switches a non-UTF-8 LC_CTYPE to UTF-8 on creation.
    const std::string codePage = quorin::codePageFromEnvironment();
    const std::string collationLocale = quorin::collationLocaleFromEnvironment();

    QApplication application(argc, argv);
    // Qt has taken its own options out of argv; what is left is the name of a file to open, if any.
    QByteArrayList arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.startsWith('-') && argument.size() > 1) {
            std::fprintf(stderr,
                         "quorin: unrecognized option '%s'\n"
                         "Try 'quorin --help' for more information.\n",
                         argv[i]);
            return 2;
        } else {
            arguments << argument;
        }
    }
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
    mainForm.openStartupArguments(arguments);
    return QApplication::exec();
}
