#pragma once

#include <QByteArray>
#include <QString>

// Files and folders that hold what is for this user alone. Owners, modes and
// links are looked at here and nowhere else. Every reason names the file,
// after `what` ("The key file").
namespace PrivateFile {

struct Read {
    enum Outcome {
        Ok,        // bytes holds the file
        Absent,    // nothing at the path
        Untrusted, // not a regular file of this user's alone (link, FIFO, folder, owner, mode)
        TooLarge,  // more than the caller's limit
        Failed,    // it could not be opened or read
    };
    Outcome outcome = Absent;
    QString reason;
    QByteArray bytes;
};

struct Rules {
    bool followLinks = false;
    // Owned by this user, and nothing for group or others.
    bool ownerOnly = true;
};

// Opens without blocking (a FIFO or a device never hangs the caller) and
// decides on what was opened, not on the name, so nothing can be swapped in
// between. Never changes the file's mode.
Read read(const QString& path, const QString& what, qsizetype maxBytes, Rules rules = {});

// Creates the file with mode 0600; an existing file or link of that name is
// an error and is never opened. What could not be written whole is removed.
// Returns an empty string on success, else the reason.
QString createNew(const QString& path, const QString& what, const QByteArray& bytes);

// As createNew, but the file appears whole or not at all: it is written
// beside the path and then linked into place.
QString createNewWhole(const QString& path, const QString& what, const QByteArray& bytes);

// Creates the folder and its missing parents with mode 0700; folders that
// exist are left as they are. Empty on success, else the reason.
QString makeFolder(const QString& path);

// Empty when path is a folder (not a link) owned by this user with mode
// 0700, else why it is not.
QString checkOwnFolder(const QString& path);

// Empty when the open file (descriptor) may be read by its owner alone, else
// a warning that names it ("what path may be read by group or others ...").
// For a secret the user chose to keep in a file: it is used all the same.
QString othersMayRead(int descriptor, const QString& path, const QString& what);

// This user's number, for names of per-user things in shared folders.
QString userId();

} // namespace PrivateFile
