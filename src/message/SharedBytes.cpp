/*
 * Trades memory held against bytes copied: tail() shares its source's buffer where it can,
 * keepable() copies out of a loose one.
 */
#include "message/SharedBytes.h"

namespace SharedBytes {

QByteArray tail(QByteArray& whole, qsizetype from) {
    QByteArray::DataPointer tail = whole.data_ptr();
    if (!tail.isMutable())
        return whole.sliced(from);
    tail.setBegin(tail.data() + from);
    tail.size -= from;
    return QByteArray(std::move(tail));
}

QByteArray keepable(const QByteArray& text) {
    QByteArray kept = text;
    const QByteArray::DataPointer& d = kept.data_ptr();
    // -1 marks raw data, which is copied; 1600 bytes may carry up to 164 spare.
    const qsizetype spare = d.isMutable() ? d.constAllocatedCapacity() - d.size : -1;
    if (spare < 0 || spare > d.size / 16 + 64)
        return QByteArray(text.constData(), text.size());
    return kept;
}

} // namespace SharedBytes
