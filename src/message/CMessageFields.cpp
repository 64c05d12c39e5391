// The sixteen header fields' readers and writers: each a copy in, a copy out.
#include "message/CMessage.h"

// Goes straight to get() with no trimming, unfolding or decoding at this level. The result is
// returned by value, so a caller that edits it must pass it to the setter for the message to
// change.
QByteArray CMessage::ReturnPath() const {
    return get(FReturnPath);
}

// Hands vData to set() as it came: no syntax check or case change is made here, and an empty array
// is passed on like any other value.
void CMessage::setReturnPath(const QByteArray& vData) {
    set(FReturnPath, vData);
}

QByteArray CMessage::Received() const {
    return get(FReceived);
}

void CMessage::setReceived(const QByteArray& vData) {
    set(FReceived, vData);
}

// Text, not a parsed date: ReadableMessage::headersOf() runs it through decodedDate(), which gives
// no date when the text is empty or cannot be parsed.
QByteArray CMessage::SendDate() const {
    return get(FSendDate);
}

void CMessage::setSendDate(const QByteArray& vData) {
    set(FSendDate, vData);
}

QByteArray CMessage::MessageID() const {
    return get(FMessageID);
}

void CMessage::setMessageID(const QByteArray& vData) {
    set(FMessageID, vData);
}

QByteArray CMessage::MessageTo() const {
    return get(FMessageTo);
}

void CMessage::setMessageTo(const QByteArray& vData) {
    set(FMessageTo, vData);
}

// headersOf() starts from this value and prefers a non-empty From line out of Headers().
QByteArray CMessage::From() const {
    return get(FFrom);
}

void CMessage::setFrom(const QByteArray& vData) {
    set(FFrom, vData);
}

// Encoded words are not decoded here: given =?UTF-8?B?SGk=?=, headersOf() shows "Hi", while a
// direct caller gets the encoded form.
QByteArray CMessage::Subject() const {
    return get(FSubject);
}

void CMessage::setSubject(const QByteArray& vData) {
    set(FSubject, vData);
}

QByteArray CMessage::ReplyTo() const {
    return get(FReplyTo);
}

void CMessage::setReplyTo(const QByteArray& vData) {
    set(FReplyTo, vData);
}

QByteArray CMessage::Sender() const {
    return get(FSender);
}

void CMessage::setSender(const QByteArray& vData) {
    set(FSender, vData);
}

QByteArray CMessage::CC() const {
    return get(FCC);
}

void CMessage::setCC(const QByteArray& vData) {
    set(FCC, vData);
}

QByteArray CMessage::BCC() const {
    return get(FBCC);
}

void CMessage::setBCC(const QByteArray& vData) {
    set(FBCC, vData);
}

QByteArray CMessage::InReplyTo() const {
    return get(FInReplyTo);
}

void CMessage::setInReplyTo(const QByteArray& vData) {
    set(FInReplyTo, vData);
}

QByteArray CMessage::References() const {
    return get(FReferences);
}

void CMessage::setReferences(const QByteArray& vData) {
    set(FReferences, vData);
}

QByteArray CMessage::Keywords() const {
    return get(FKeywords);
}

void CMessage::setKeywords(const QByteArray& vData) {
    set(FKeywords, vData);
}

QByteArray CMessage::Comments() const {
    return get(FComments);
}

void CMessage::setComments(const QByteArray& vData) {
    set(FComments, vData);
}

QByteArray CMessage::Encrypted() const {
    return get(FEncrypted);
}

void CMessage::setEncrypted(const QByteArray& vData) {
    set(FEncrypted, vData);
}
