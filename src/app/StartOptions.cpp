/*
 * Turns the command line into four independent flags. A bad argument costs a warning and not the
 * start: the flags are read from the parser whether or not parsing succeeded.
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
                                   QStringLiteral("Open the set-up assistant before the window."));
    const QCommandLineOption setupIfMissing(
        QStringLiteral("setup-if-missing"),
        QStringLiteral("Open the set-up assistant first when there is no account file."));
    parser.addOption(setup);
    parser.addOption(setupIfMissing);
    parser.addOption(continuous);
    parser.addOption(hidden);
    // parse() is used because process() would end the program on an unknown option. With "--hidden
    // --foo", foo is named in the warning and hidden still becomes true.
    if (!parser.parse(arguments))
        qWarning("Quillmere: %s", qPrintable(parser.errorText()));
    else if (!parser.positionalArguments().isEmpty())
        qWarning("Quillmere: ignored: %s", qPrintable(parser.positionalArguments().join(u' ')));
    StartOptions options;
    // Both set-up flags can be true together; the caller then opens the assistant without looking
    // for the account file.
    options.setup = parser.isSet(setup);
    options.setupIfMissing = parser.isSet(setupIfMissing);
    options.continuous = parser.isSet(continuous);
    options.hidden = parser.isSet(hidden);
    return options;
}
