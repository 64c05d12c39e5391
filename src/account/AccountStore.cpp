#include "AccountStore.h"

#include "KeyStore.h"
#include "PasswordProtection.h"

#include <QCoreApplication>
#include <QPointer>
#include <deque>

namespace {

// Runs loads and saves one after another, in the order they were asked for,
// so a load asked after a save sees what the save wrote.
class Queue : public QObject {
public:
    static Queue& instance() {
        static QPointer<Queue> queue;
        if (!queue)
            queue = new Queue(QCoreApplication::instance());
        return *queue;
    }

    struct Op {
        bool save = false;
        QString folder;
        QPointer<QObject> context;
        AccountValues plain;
        std::function<void(const AccountStore::Loaded&)> loaded;
        std::function<void(const QString&)> saved;
    };

    void add(Op op) {
        m_ops.push_back(std::move(op));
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
        while (!m_busy && !m_ops.empty()) {
            if (m_ops.front().save)
                startSave();
            else
                startLoad();
        }
    }

    void finish() {
        m_ops.pop_front();
        m_busy = false;
    }

    void startLoad() {
        Op& op = m_ops.front();
        if (!op.context) {
            finish(); // nobody is left to hear the answer
            return;
        }
        AccountStore::Loaded result;
        result.file = AccountFile::read(op.folder);
        const QByteArray line = result.file.values.Password;
        if (result.file.status != AccountFile::ReadResult::Ok || !PasswordProtection::looksProtected(line)) {
            deliver(op, result);
            finish();
            return;
        }
        result.file.values.Password.clear();
        if (!ensureSodium()) {
            result.passwordError =
                QStringLiteral("The protected password on line 3 of account.dat cannot be opened: "
                               "the cryptography library did not start.");
            deliver(op, result);
            finish();
            return;
        }
        m_busy = true;
        KeyStore::instance().withKeys(false, [this, result, line](const KeyStore::Keys& keys) mutable {
            openPassword(result, line, keys);
            deliver(m_ops.front(), result);
            finish();
            pump();
        });
    }

    static void openPassword(AccountStore::Loaded& result, const QByteArray& line,
                             const KeyStore::Keys& keys) {
        const QString file = QStringLiteral("account.dat");
        switch (PasswordProtection::open(line, keys.all, result.file.values.Password)) {
        case PasswordProtection::Opened::Ok:
            return;
        case PasswordProtection::Opened::Damaged:
            result.passwordError =
                QStringLiteral("The protected password on line 3 of %1 is damaged and cannot be "
                               "read. Enter the password again in Settings > Account.")
                    .arg(file);
            return;
        case PasswordProtection::Opened::WrongKey:
            if (keys.all.empty())
                result.passwordError =
                    QStringLiteral(
                        "The protected password on line 3 of %1 cannot be opened: the key that "
                        "protects it was not found. %2 Enter the password again in Settings > Account.")
                        .arg(file, keys.problem);
            else
                result.passwordError =
                    QStringLiteral(
                        "The protected password on line 3 of %1 cannot be opened with this user's key: "
                        "the line was changed, or sealed under a key since lost. Enter the password "
                        "again in Settings > Account.")
                        .arg(file);
            return;
        }
    }

    void startSave() {
        Op& op = m_ops.front();
        if (op.plain.Password.isEmpty()) {
            deliver(op, AccountFile::write(op.folder, op.plain));
            finish();
            return;
        }
        if (!ensureSodium()) {
            deliver(op, QStringLiteral(
                            "The password cannot be protected (the cryptography library did not start), "
                            "so %1 was left as it is.")
                            .arg(AccountFile::path(op.folder)));
            finish();
            return;
        }
        m_busy = true;
        KeyStore::instance().withKeys(true, [this](const KeyStore::Keys& keys) {
            Op& op = m_ops.front();
            QString error;
            if (keys.all.empty()) {
                error = QStringLiteral("The password cannot be protected, so %1 was left as it is. %2")
                            .arg(AccountFile::path(op.folder), keys.problem);
            } else {
                AccountValues lines = op.plain;
                lines.Password = PasswordProtection::protect(op.plain.Password, keys.all.front());
                error = AccountFile::write(op.folder, lines);
            }
            op.plain.Password.clear();
            deliver(op, error);
            finish();
            pump();
        });
    }

    template <typename Result> static void deliver(const Op& op, const Result& result) {
        if (!op.context)
            return;
        if constexpr (std::is_same_v<Result, QString>) {
            if (op.saved)
                QMetaObject::invokeMethod(
                    op.context, [done = op.saved, result] { done(result); }, Qt::QueuedConnection);
        } else {
            if (op.loaded)
                QMetaObject::invokeMethod(
                    op.context, [done = op.loaded, result] { done(result); }, Qt::QueuedConnection);
        }
    }

    std::deque<Op> m_ops;
    bool m_busy = false;
    bool m_scheduled = false;
};

QObject* contextOrApp(QObject* context) {
    return context ? context : QCoreApplication::instance();
}

} // namespace

namespace AccountStore {

void load(const QString& folder, QObject* context, std::function<void(const Loaded&)> done) {
    Queue::Op op;
    op.folder = folder;
    op.context = contextOrApp(context);
    op.loaded = std::move(done);
    Queue::instance().add(std::move(op));
}

void save(const QString& folder, const AccountValues& plain, QObject* context,
          std::function<void(const QString& error)> done) {
    Queue::Op op;
    op.save = true;
    op.folder = folder;
    op.context = contextOrApp(context);
    op.plain = plain;
    op.saved = std::move(done);
    Queue::instance().add(std::move(op));
}

} // namespace AccountStore
