#include "StartOptions.h"

#include <QCommandLineParser>

StartOptions StartOptions::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption continuous(QStringLiteral("continuous"),
                                        QStringLiteral("Start with \"Continous Check\" selected."));
    const QCommandLineOption hidden(QStringLiteral("hidden"),
                                    QStringLiteral("Start with the window hidden in the tray."));
    parser.addOption(continuous);
    parser.addOption(hidden);
    if (!parser.parse(arguments))
        qWarning("Quillmere: %s", qPrintable(parser.errorText()));
    else if (!parser.positionalArguments().isEmpty())
        qWarning("Quillmere: ignored: %s", qPrintable(parser.positionalArguments().join(u' ')));
    StartOptions options;
    options.continuous = parser.isSet(continuous);
    options.hidden = parser.isSet(hidden);
    return options;
}
