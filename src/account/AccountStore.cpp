/*
 * Loads and saves the account from the event loop, opening the sealed password line on the way in
 * and sealing it on the way out. Callers only append an operation to one queue; its pump takes the
 * front one, works on account.dat through AccountFile and, where a password needs a key, waits for
 * KeyStore. The operation stays at the front until finish() posts its answer and drops it, so the
 * next one starts only then.
 */
#include "AccountStore.h"

#include "KeyStore.h"
#include "PasswordProtection.h"

#include <QCoreApplication>
#include <QPointer>
#include <array>
#include <deque>
#include <variant>

namespace {

// Every text this file gives the user, in one place.
enum class Text {
    LoadNoCrypto,
    LineDamaged,
    KeyNotFound,
    WrongKey,
    SaveNoCrypto,
    SaveNoKey,
    Count,
};
// Indexed by Text, so the strings must stand in the order of the enumerators.
constexpr std::array<const char*, std::size_t(Text::Count)> Texts{
    "The protected password on line 3 of account.dat cannot be opened: the cryptography library did not "
    "start.",
    "The protected password on line 3 of account.dat is damaged and cannot be read. Enter the password "
    "again in Settings > Account.",
    "The protected password on line 3 of account.dat cannot be opened: the key that protects it was not "
    "found. %1 Enter the password again in Settings > Account.",
    "The protected password on line 3 of account.dat cannot be opened with this user's key: the line was "
    "changed, or sealed under a key since lost. Enter the password again in Settings > Account.",
    "The password cannot be protected (the cryptography library did not start), so %1 was left as it is.",
    "The password cannot be protected, so %1 was left as it is. %2",
};

QString text(Text id) {
    return QString::fromLatin1(Texts[std::size_t(id)]);
}

struct LoadOp {
    QString folder;
    QPointer<QObject> context;
    std::function<void(const AccountStore::Loaded&)> done;
};

struct SaveOp {
    QString folder;
    QPointer<QObject> context;
    AccountLines::Change plain; // the password, when given, in the clear
    std::function<void(const QString&)> done;
};

// Runs loads and saves one after another, in the order they were asked for,
// so a load asked after a save sees what the save wrote.
class Queue : public QObject {
public:
    static Queue& instance() {
        static QPointer<Queue> queue;
        // The application owns the queue; once it has deleted it, the pointer is null and a later
        // call makes a new one.
        if (!queue)
            queue = new Queue(QCoreApplication::instance());
        return *queue;
    }

    void add(std::variant<LoadOp, SaveOp> op) {
        m_ops.push_back(std::move(op));
        // Three operations added in a row post one pump, not three.
        if (!m_scheduled) {
            m_scheduled = true;
            QMetaObject::invokeMethod(
                this, [this] { pump(); }, Qt::QueuedConnection);
        }
    }

private:
    using QObject::QObject;

    void pump() {
        m_scheduled = false;
        // An operation that needs no key is popped inside start(), so the loop goes on to the
        // next. One that waits for a key sets m_busy and ends the loop.
        while (!m_busy && !m_ops.empty())
            std::visit([this](auto& op) { start(op); }, m_ops.front());
    }

    // Answers the operation in front from the event loop and drops it.
    template <typename Op, typename Result> void finish(Op& op, const Result& result) {
        if (op.context && op.done)
            QMetaObject::invokeMethod(
                op.context, [done = std::move(op.done), result] { done(result); }, Qt::QueuedConnection);
        // This destroys op, so callers must not touch it after finish().
        m_ops.pop_front();
        // Set only when the answer came from a key callback: pump() has long returned then and
        // must be started again.
        if (m_busy) {
            m_busy = false;
            pump();
        }
    }

    void start(LoadOp& op) {
        AccountStore::Loaded result;
        if (!op.context) {
            finish(op, result); // nobody is left to hear the answer
            return;
        }
        result.file = AccountFile::read(op.folder);
        QByteArray line = result.file.values.Password;
        if (result.file.status != AccountFile::ReadResult::Ok || !PasswordProtection::looksProtected(line)) {
            finish(op, result);
            return;
        }
        // From here on a failure hands back an empty password, never the sealed line as if it were
        // one.
        result.file.values.Password.clear();
        if (!ensureSodium()) {
            result.passwordError = text(Text::LoadNoCrypto);
            finish(op, result);
            return;
        }
        m_busy = true;
        // False: a newly made key could not open a line sealed earlier.
        KeyStore::instance().withKeys(false, [this, result, line](const KeyStore::Keys& keys) mutable {
            result.passwordError = open(line, keys, result.file.values.Password);
            finish(std::get<LoadOp>(m_ops.front()), result);
        });
    }

    static QString open(const QByteArray& line, const KeyStore::Keys& keys, QByteArray& plain) {
        switch (PasswordProtection::open(line, keys.all, plain)) {
        case PasswordProtection::Opened::Ok:
            return QString();
        case PasswordProtection::Opened::Damaged:
            return text(Text::LineDamaged);
        case PasswordProtection::Opened::WrongKey:
            // Without any key the useful reason is why none was found, which KeyStore gives in
            // problem.
            return keys.all.empty() ? text(Text::KeyNotFound).arg(keys.problem) : text(Text::WrongKey);
        }
        return QString();
    }

    void start(SaveOp& op) {
        if (!op.plain.password || op.plain.password->isEmpty()) {
            finish(op, AccountFile::update(op.folder, op.plain));
            return;
        }
        if (!ensureSodium()) {
            wipe(*op.plain.password);
            finish(op, text(Text::SaveNoCrypto).arg(AccountFile::path(op.folder)));
            return;
        }
        m_busy = true;
        KeyStore::instance().withKeys(true, [this](const KeyStore::Keys& keys) {
            // Still the same operation: add() appends at the back, and nothing is popped while
            // m_busy is set.
            SaveOp& queued = std::get<SaveOp>(m_ops.front());
            QString error;
            // Without a key nothing is written, not even a new server or login.
            if (keys.all.empty()) {
                error = text(Text::SaveNoKey).arg(AccountFile::path(queued.folder), keys.problem);
            } else {
                AccountLines::Change sealed = queued.plain;
                // The front key is the secret store's when it has one, else the key file's.
                sealed.password = PasswordProtection::protect(*queued.plain.password, keys.all.front());
                error = AccountFile::update(queued.folder, sealed);
            }
            wipe(*queued.plain.password);
            finish(queued, error);
        });
    }

    std::deque<std::variant<LoadOp, SaveOp>> m_ops;
    bool m_busy = false;
    bool m_scheduled = false;
};

// A null context would look like a destroyed one, and a load would be dropped unanswered.
QObject* contextOrApp(QObject* context) {
    return context ? context : QCoreApplication::instance();
}

} // namespace

namespace AccountStore {

void load(const QString& folder, QObject* context, std::function<void(const Loaded&)> done) {
    Queue::instance().add(LoadOp{folder, contextOrApp(context), std::move(done)});
}

void save(const QString& folder, const AccountValues& plain, QObject* context,
          std::function<void(const QString& error)> done) {
    update(folder, {.server = plain.Server, .login = plain.Login, .password = plain.Password, .settings = {}},
           context, std::move(done));
}

void update(const QString& folder, const AccountLines::Change& change, QObject* context,
            std::function<void(const QString& error)> done) {
    Queue::instance().add(SaveOp{folder, contextOrApp(context), change, std::move(done)});
}

} // namespace AccountStore
