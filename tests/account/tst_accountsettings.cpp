/*
 * Checks the name=value settings that may follow the three account lines, and the edits that must
 * leave other lines alone. Parsing tests turn settings and problems into short strings with their
 * line numbers and compare whole lists. Edits are first tried on plain bytes through
 * AccountLines::apply(), then on disk through AccountFile::write() and update(), where a refused
 * change must leave the old file as it was. A Change tells apart what is to be set, to be removed
 * and to be left.
 */
#include "TestFiles.h"
#include "account/AccountFile.h"

#include <QTemporaryDir>
#include <QTest>

using Change = AccountLines::Change;
// Lets the tables below have columns of this type.
Q_DECLARE_METATYPE(Change)

class TestAccountSettings : public QObject {
    Q_OBJECT
private slots:
    void readsSettings_data();
    void readsSettings();
    void namesProblemsBounded();
    void applies_data();
    void applies();
    void saveKeepsLaterLines_data();
    void saveKeepsLaterLines();
    void updateRefusesWhatCannotBeRead_data();
    void updateRefusesWhatCannotBeRead();
};

namespace {

// "name=value@line" for each setting, "line: what" for each problem.
QStringList settingsOf(const AccountSettings& settings) {
    QStringList out;
    for (const AccountSettings::Setting& s : settings.all())
        out << QString::fromLatin1(s.name + '=' + s.value) + QStringLiteral("@%1").arg(s.line);
    return out;
}

// Keeps the order of the problems and puts the line number in front, so a test compares place,
// wording and count at once.
QStringList problemsOf(const AccountSettings& settings) {
    QStringList out;
    for (const AccountSettings::Problem& p : settings.problems())
        out << QStringLiteral("%1: %2").arg(p.line).arg(p.what);
    return out;
}

const QString kNotASetting = QStringLiteral("is not a setting of the form name=value.");

} // namespace

// Line numbers count from 1 and include the three account lines, so the first line that can hold a
// setting is 4.
void TestAccountSettings::readsSettings_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("problems");

    const QByteArray head = "s\r\nl\r\np\r\n";
    QTest::newRow("three lines only") << head << QStringList() << QStringList();
    QTest::newRow("fewer than three lines")
        << QByteArray("s\r\ncafile=/x\r\n") << QStringList() << QStringList();
    QTest::newRow("one setting") << head + "cafile=/etc/ca.pem\r\n"
                                 << QStringList{"cafile=/etc/ca.pem@4"} << QStringList();
    QTest::newRow("LF, CR and no final end")
        << QByteArray("s\nl\np\ncafile=/a\rscope=x y\nclient_id=q")
        << QStringList{"cafile=/a@4", "scope=x y@5", "client_id=q@6"} << QStringList();
    // Only the first "=" divides name from value. The value here is " a=b= ", with both spaces and
    // the later signs kept.
    QTest::newRow("value kept exactly, '=' and spaces included")
        << head + "token= a=b= \r\n"
        << QStringList{"token= a=b= @4"} << QStringList();
    QTest::newRow("empty value") << head + "scope=\r\n" << QStringList{"scope=@4"} << QStringList();
    QTest::newRow("unknown names are settings all the same")
        << head + "colour=blue\r\nx.y-z_1=2\r\n"
        << QStringList{"colour=blue@4", "x.y-z_1=2@5"} << QStringList();
    QTest::newRow("empty and blank lines passed over") << head + "\r\n \t\r\ncafile=/c\r\n\r\n"
                                                       << QStringList{"cafile=/c@6"} << QStringList();
    QTest::newRow("no '='") << head + "cafile /c\r\nscope=a\r\n"
                            << QStringList{"scope=a@5"} << QStringList{"4: " + kNotASetting};
    // The space before "=" belongs to the name, where it is not allowed; nothing is trimmed to
    // make the line fit.
    QTest::newRow("space in the name") << head + "cafile =/c\r\n"
                                       << QStringList() << QStringList{"4: " + kNotASetting};
    QTest::newRow("name not beginning with a letter")
        << head + "=x\r\n1a=x\r\n_a=x\r\n"
        << QStringList() << QStringList{"4: " + kNotASetting, "5: " + kNotASetting, "6: " + kNotASetting};
    QTest::newRow("a comment is no setting") << head + "# cafile=/c\r\n"
                                             << QStringList() << QStringList{"4: " + kNotASetting};
    // 64 bytes is the longest name accepted; one more makes the line a problem, not a shortened
    // name.
    QTest::newRow("name of 64 bytes, and of 65")
        << head + QByteArray(64, 'n') + "=1\r\n" + QByteArray(65, 'n') + "=2\r\n"
        << QStringList{QString(64, u'n') + "=1@4"} << QStringList{"5: " + kNotASetting};
    QTest::newRow("set twice: the first holds")
        << head + "cafile=/first\r\ncafile=/second\r\n"
        << QStringList{"cafile=/first@4"}
        << QStringList{"5: sets cafile again (line 4 sets it first, and that one is used)."};
    QByteArray many = head;
    QStringList manySettings;
    for (int n = 0; n < 3000; ++n) {
        many += "n" + QByteArray::number(n) + "=v\n";
        manySettings << QStringLiteral("n%1=v@%2").arg(n).arg(n + 4);
    }
    QTest::newRow("thousands of names, one set again at the end")
        << many + "n5=again\n"
        << manySettings << QStringList{"3004: sets n5 again (line 9 sets it first, and that one is used)."};
    QTest::newRow("line longer than 4 KiB")
        << head + "token=" + QByteArray(AccountLines::MaxLineBytes, 't') + "\r\nscope=s\r\n"
        << QStringList{"scope=s@5"} << QStringList{"4: is longer than 4096 bytes."};
}

void TestAccountSettings::readsSettings() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, problems);
    const AccountSettings parsed = AccountSettings::parse(bytes);
    QCOMPARE(settingsOf(parsed), settings);
    QCOMPARE(problemsOf(parsed), problems);
    for (const AccountSettings::Setting& s : parsed.all()) {
        // Compares addresses: find() must return the very entry that all() lists, not a copy of
        // it.
        QCOMPARE(parsed.find(s.name), &s);
        QCOMPARE(parsed.value(s.name), std::optional<QByteArray>(s.value));
    }
    // A name that is not set gives no value at all, unlike "scope=", which gives an empty one.
    QCOMPARE(parsed.value("nothing"), std::nullopt);

    // The file's reader gives the same, and its values are unchanged by them.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeAccountBytes(dir.path(), bytes));
    const AccountFile::ReadResult read = AccountFile::read(dir.path());
    QCOMPARE(read.status, AccountFile::ReadResult::Ok);
    // Settings and even malformed lines must not disturb the three account values or the Ok
    // status.
    QCOMPARE(read.values, AccountFile::parse(bytes));
    QCOMPARE(settingsOf(read.settings), settings);
    QCOMPARE(problemsOf(read.settings), problems);
}

// The box lists a few lines by number, never their text (a token may be
// there), and counts the rest.
void TestAccountSettings::namesProblemsBounded() {
    QByteArray bytes = "s\r\nl\r\np\r\n";
    // Eight malformed lines take the numbers 4 to 11. The first five are named, 4 to 8, and the
    // other three appear only as a count.
    for (int i = 0; i < 8; ++i)
        bytes += "token secret-" + QByteArray::number(i) + "\r\n";
    const QString text = AccountSettings::parse(bytes).describeProblems("/h/account.dat");
    QCOMPARE(text, QStringLiteral("Line 4 of /h/account.dat is not a setting of the form name=value.\n"
                                  "Line 5 of /h/account.dat is not a setting of the form name=value.\n"
                                  "Line 6 of /h/account.dat is not a setting of the form name=value.\n"
                                  "Line 7 of /h/account.dat is not a setting of the form name=value.\n"
                                  "Line 8 of /h/account.dat is not a setting of the form name=value.\n"
                                  "3 more lines with a problem are not listed here."));
    // With no problems the text is empty.
    QCOMPARE(AccountSettings::parse("s\r\nl\r\np\r\nscope=a\r\n").describeProblems("f"), QString());
}

void TestAccountSettings::applies_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("after");

    // All three account lines are set and no setting is named, as when the editor saves.
    const Change save{.server = "S", .login = "L", .password = "P", .settings = {}};
    // A member left as {} means that its line stays as it is, which differs from setting the line
    // to an empty value.
    const Change line3{.server = {}, .login = {}, .password = "P", .settings = {}};
    // Builds a change of one setting: a value replaces or adds it, std::nullopt removes it.
    auto setting = [](const char* name, std::optional<QByteArray> value) {
        return Change{.server = {}, .login = {}, .password = {}, .settings = {{name, value}}};
    };

    QTest::newRow("save: three lines") << QByteArray("s\nl\np\n") << save << QByteArray("S\r\nL\r\nP\r\n");
    QTest::newRow("save: later lines kept byte for byte")
        << QByteArray("s\nl\np\ncafile=/c\n\r\n odd \xff\rtoken=t") << save
        << QByteArray("S\r\nL\r\nP\r\ncafile=/c\n\r\n odd \xff\rtoken=t");
    QTest::newRow("save: a file of one line") << QByteArray("s") << save << QByteArray("S\r\nL\r\nP\r\n");
    QTest::newRow("save: an empty file") << QByteArray() << save << QByteArray("S\r\nL\r\nP\r\n");
    QTest::newRow("line 3 alone: lines 1 and 2 as they were")
        << QByteArray("s\nl\rp\r\nscope=x\n") << line3 << QByteArray("s\nl\rP\r\nscope=x\n");
    QTest::newRow("line 3 alone, file of one line without an end")
        << QByteArray("s") << line3 << QByteArray("s\r\n\r\nP\r\n");
    QTest::newRow("nothing to change") << QByteArray("s\nl\np") << Change{} << QByteArray("s\nl\np");
    // The new line ends in CR LF though its neighbours end in LF; only the line that changes is
    // written anew.
    QTest::newRow("setting replaced in its place")
        << QByteArray("s\nl\np\nscope=a\ntoken=old\nclient_id=c\n") << setting("token", "new")
        << QByteArray("s\nl\np\nscope=a\ntoken=new\r\nclient_id=c\n");
    // The last line needs an end first, or the new setting would run on as part of the value of
    // scope.
    QTest::newRow("setting added after a last line without an end")
        << QByteArray("s\nl\np\nscope=a") << setting("token", "t")
        << QByteArray("s\nl\np\nscope=a\r\ntoken=t\r\n");
    QTest::newRow("setting added to a file of one line")
        << QByteArray("s\n") << setting("token", "t") << QByteArray("s\n\r\n\r\ntoken=t\r\n");
    QTest::newRow("setting of the same name on a malformed line is no setting")
        << QByteArray("s\nl\np\ntoken t\n") << setting("token", "t")
        << QByteArray("s\nl\np\ntoken t\ntoken=t\r\n");
    // Readers use the first line of a name, so replacing that one is enough for the new value to
    // hold.
    QTest::newRow("set twice before: the first replaced, the second left")
        << QByteArray("s\nl\np\ntoken=1\ntoken=2\n") << setting("token", "3")
        << QByteArray("s\nl\np\ntoken=3\r\ntoken=2\n");
    // Both lines have to go: if only the first were removed, the second would become the value in
    // force.
    QTest::newRow("removed, every line of that name")
        << QByteArray("s\nl\np\ntoken=1\nscope=a\ntoken=2") << setting("token", std::nullopt)
        << QByteArray("s\nl\np\nscope=a\n");
    // Taking out the token line puts the CR after scope=a directly before the LF of the empty
    // line. Read together they would be one line end and the empty line would vanish, so that line
    // is given CR LF instead.
    QTest::newRow("removed: an empty LF line after a lone CR stays a line")
        << QByteArray("s\nl\np\nscope=a\rtoken=1\r\n\ncafile=c\n") << setting("token", std::nullopt)
        << QByteArray("s\nl\np\nscope=a\r\r\ncafile=c\n");
    QTest::newRow("removing what is not there changes nothing")
        << QByteArray("s\nl\np") << setting("token", std::nullopt) << QByteArray("s\nl\np");
    QTest::newRow("line 3 and settings at once")
        << QByteArray("s\nl\nold\nauthorize=https://a/\ntoken=old\n")
        << Change{.server = {}, .login = {}, .password = "", .settings = {{"token", "T"}, {"scope", "pop"}}}
        << QByteArray("s\nl\n\r\nauthorize=https://a/\ntoken=T\r\nscope=pop\r\n");
}

void TestAccountSettings::applies() {
    QFETCH(QByteArray, before);
    QFETCH(Change, change);
    QFETCH(QByteArray, after);
    QCOMPARE(AccountLines::apply(before, change), after);
}

void TestAccountSettings::saveKeepsLaterLines_data() {
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("settings, CR LF") << QByteArray("cafile=/etc/ca.pem\r\nscope=pop\r\n");
    QTest::newRow("LF, CR, blank lines, no final end") << QByteArray("cafile=/a\n\n  \rscope=x y");
    QTest::newRow("malformed and 8-bit lines") << QByteArray("just words\r\n\xe9\xff\0=\r\n", 14);
    // 12288 bytes on one line, three times the limit but well within the size of a file. A line
    // after the third is carried over even when it is too long to be read as a setting.
    QTest::newRow("a line longer than 4 KiB") << QByteArray(3 * AccountLines::MaxLineBytes, 'x') + "\r\n";
}

// The editor's Save writes its three lines and leaves the rest as it was.
void TestAccountSettings::saveKeepsLaterLines() {
    QFETCH(QByteArray, tail);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeAccountBytes(dir.path(), "old\nme\npw\n" + tail));
    QCOMPARE(AccountFile::write(dir.path(), {"new", "me2", "pw2"}), QString());
    QCOMPARE(readRaw(AccountFile::path(dir.path())), "new\r\nme2\r\npw2\r\n" + tail);
    QCOMPARE(modeOf(AccountFile::path(dir.path())), 0600);

    // A change of line 3 alone keeps lines 1 and 2 too.
    QCOMPARE(AccountFile::update(dir.path(), {.server = {}, .login = {}, .password = "pw3", .settings = {}}),
             QString());
    QCOMPARE(readRaw(AccountFile::path(dir.path())), "new\r\nme2\r\npw3\r\n" + tail);
}

// Each change would give a file that could not be read back as meant, so it has to be refused
// before anything is written.
void TestAccountSettings::updateRefusesWhatCannotBeRead_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("line break in line 3")
        << Change{.server = {}, .login = {}, .password = "a\nb", .settings = {}}
        << "Line 3 of the account file";
    // A lone CR ends a line too, so it is refused in a value just as LF is.
    QTest::newRow("CR in a setting") << Change{.server = {},
                                               .login = {},
                                               .password = {},
                                               .settings = {{"token", "a\rb"}}}
                                     << "The setting token of the account file";
    QTest::newRow("invalid setting name")
        << Change{.server = {}, .login = {}, .password = {}, .settings = {{"to ken", "t"}}} << "invalid name";
    // Each setting takes 4004 bytes with its name and line end, which is under the line limit. It
    // is the two together that push the file over its size.
    QTest::newRow("file past 64 KiB")
        << Change{.server = {},
                  .login = {},
                  .password = {},
                  .settings = {{"a", QByteArray(4000, 'a')}, {"b", QByteArray(4000, 'b')}}}
        << "would be larger than 65536 bytes";
}

void TestAccountSettings::updateRefusesWhatCannotBeRead() {
    QFETCH(Change, change);
    QFETCH(QString, reasonPart);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray old = "s\r\nl\r\np\r\n";
    // Stops at 60249 bytes, 9 for the head and 60 lines of 1004. One of the two large settings
    // would still fit, at 64253 bytes, but both make 68257, past 65536.
    while (old.size() < AccountFile::MaxFileBytes - 6000)
        old += "x=" + QByteArray(1000, 'x') + "\r\n";
    QVERIFY(writeAccountBytes(dir.path(), old));
    const QString reason = AccountFile::update(dir.path(), change);
    QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
    // The reason also has to tell the user that the file was not touched, and the comparison below
    // proves it.
    QVERIFY2(reason.endsWith("It was left as it is."), qPrintable(reason));
    QCOMPARE(readRaw(AccountFile::path(dir.path())), old);
}

QTEST_GUILESS_MAIN(TestAccountSettings)
#include "tst_accountsettings.moc"
