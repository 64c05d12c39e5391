// How a message holds and hands out its bytes: copies and moves, the key a
// collection keeps of it, and a text kept in a collection's memory.
#include "message/CMessage.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes that belong to someone else (QByteArray::fromRawData): copied before
// they leave the message; anything else shared as it is.
bool isRaw(const QByteArray& bytes) {
    QByteArray look = bytes; // data_ptr() is not const; a copy shares the bytes
    return !look.isEmpty() && !look.data_ptr().isMutable();
}

QByteArray ownedCopy(const QByteArray& bytes) {
    return isRaw(bytes) ? QByteArray(bytes.constData(), bytes.size()) : bytes;
}

} // namespace

CMessage::CMessage(const CMessage& other)
    : m_text(ownedCopy(other.m_text)),
      m_extra(other.m_extra ? std::make_unique<Extra>(*other.m_extra) : nullptr), m_blank(other.m_blank),
      m_setSlots(other.m_setSlots & ~KeyedBit) {
    std::copy(std::begin(other.m_kept), std::end(other.m_kept), std::begin(m_kept));
    if (m_extra)
        m_extra->parsed = ownedCopy(m_extra->parsed);
    // The copy is in no collection.
    if (m_extra && m_extra->keyedIdKept) {
        m_extra->keyedIdKept = false;
        m_extra->keyedId = QByteArray();
        if (m_extra->set.empty() && !m_extra->textReplaced)
            m_extra.reset();
    }
}

CMessage& CMessage::operator=(const CMessage& other) {
    if (this != &other) {
        CMessage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CMessage::CMessage(CMessage&& other) {
    *this = std::move(other);
}

CMessage& CMessage::operator=(CMessage&& other) {
    if (this == &other)
        return *this;
    // A message a collection keys or keeps the text of stays whole for it.
    if (other.staysWhole()) {
        CMessage copy(other);
        return *this = std::move(copy);
    }
    keepKeyedId();
    const bool keyed = isKeyed();
    QByteArray keyedValue = keyed ? std::move(m_extra->keyedId) : QByteArray();
    m_text = std::move(other.m_text);
    m_extra = std::move(other.m_extra);
    m_blank = std::exchange(other.m_blank, Unset);
    m_setSlots = std::exchange(other.m_setSlots, 0);
    for (int k = 0; k < 3; ++k)
        m_kept[k] = std::exchange(other.m_kept[k], Value{});
    if (keyed) {
        m_setSlots |= KeyedBit;
        Extra& e = extra();
        e.keyedId = std::move(keyedValue);
        e.keyedIdKept = true;
    }
    return *this;
}

bool CMessage::canKeepTextElsewhere() const {
    return !m_text.isEmpty() && !textElsewhere() && !(m_extra && m_extra->textReplaced);
}

void CMessage::keepTextAt(char* at) {
    std::memcpy(at, m_text.constData(), size_t(m_text.size()));
    // The places are offsets, so they hold in the copy as they did.
    m_text = QByteArray::fromRawData(at, m_text.size());
}

bool CMessage::textElsewhere() const {
    return isRaw(m_text) || (m_extra && isRaw(m_extra->parsed));
}

QByteArrayView CMessage::keyedId() const {
    if (m_extra && m_extra->keyedIdKept)
        return QByteArrayView(m_extra->keyedId);
    return view(FMessageID);
}

void CMessage::keepKeyedId() {
    if (!isKeyed() || (m_extra && m_extra->keyedIdKept))
        return;
    QByteArray id = view(FMessageID).toByteArray();
    Extra& e = extra();
    e.keyedId = std::move(id);
    e.keyedIdKept = true;
}

QByteArray CMessage::MessageText() const {
    // A text kept in a collection's block is copied: it must not outlive it.
    return ownedCopy(m_text);
}
