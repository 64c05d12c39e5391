#pragma once

#include "SecretKey.h"

#include <QString>
#include <functional>

// One place where this user's password key can live: the desktop's secret
// store, or the key file. KeyStore decides between them.
class KeyBackend {
public:
    enum class Outcome {
        Ok,          // read: key holds the key; write: it was stored
        NotFound,    // the place answered and holds no key: a new one may go there
        Unavailable, // the place cannot be used now (no store answers, no home folder)
        Damaged,     // something is there, but no key: it is never replaced
        Untrusted,   // a key file others could have planted or read: never used nor replaced
        WriteFailed, // the key could not be stored
    };
    struct Answer {
        Outcome outcome = Outcome::Unavailable;
        SecretKey key;
        QString reason; // for the user, naming the place; empty for Ok
    };
    using Done = std::function<void(const Answer&)>;

    virtual ~KeyBackend() = default;
    // done may run before the call returns, or later from the event loop.
    virtual void read(Done done) = 0;
    virtual void write(const SecretKey& key, Done done) = 0;
};
