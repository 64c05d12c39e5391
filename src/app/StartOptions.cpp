/*
 * Turns the arguments into the three start flags and warns about whatever it does not know instead
 * of ending the program.
 */
#include "StartOptions.h"

#include <QCommandLineParser>

StartOptions StartOptions::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption continuous(QStringLiteral("continuous"),
                                        QStringLiteral("Start with \"Continous Check\" selected."));
    const QCommandLineOption hidden(QStringLiteral("hidden"),
                                    QStringLiteral("Start with the window hidden in the tray."));
    const QCommandLineOption setup(QStringLiteral("setup"),
                                   QStringLiteral("Open the account editor before the window."));
    parser.addOption(setup);
    parser.addOption(continuous);
    parser.addOption(hidden);
    // Unlike process(), parse() returns on an error and keeps the options it knew: "--hidden
    // --odd" warns about "odd" and still sets hidden. The first argument is skipped as the
    // program's name.
    if (!parser.parse(arguments))
        qWarning("Quillmere: %s", qPrintable(parser.errorText()));
    else if (!parser.positionalArguments().isEmpty())
        qWarning("Quillmere: ignored: %s", qPrintable(parser.positionalArguments().join(u' ')));
    StartOptions options;
    options.setup = parser.isSet(setup);
    options.continuous = parser.isSet(continuous);
    options.hidden = parser.isSet(hidden);
    return options;
}
