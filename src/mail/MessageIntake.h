#pragma once

#include "message/CMessages.h"

#include <QByteArray>

// Adds fetched message texts to the collection so that repeated checks add
// only new mail: a Message-ID already held, or a keyless text equal to one
// already held, is skipped; a text CreateFromText refuses is skipped too.
class MessageIntake {
public:
    explicit MessageIntake(CMessages& messages);

    enum Result { Added, DuplicateSkipped, InvalidSkipped };
    Result add(const QByteArray& text);

private:
    // Implementation detail: a hash set of the texts of keyless messages.
};
