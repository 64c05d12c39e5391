#pragma once

#include "KeyBackend.h"

// The key in a file of this user's alone, for desktops where no secret store
// answers. A file that is not a regular file owned by the user with mode 0600
// (or stricter) is not used, and nothing here changes a mode.
class KeyFileBackend : public KeyBackend {
public:
    // An empty path: the default place, looked up at each call.
    explicit KeyFileBackend(QString path = QString());

    // The config folder's quillmere/account.key; empty when there is no home
    // folder to put it in (why is then in *problem).
    static QString defaultPath(QString* problem = nullptr);

    void read(Done done) override;
    void write(const SecretKey& key, Done done) override;

private:
    QString m_path;
};
