#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <utility>

class QNetworkAccessManager;

// What a token endpoint answered (RFC 6749 section 5).
struct TokenAnswer {
    enum class Kind {
        Ok,      // accessToken (and perhaps refreshToken) are set
        Refused, // the grant is no good (revoked, expired, wrong verifier): sign in again
        Failed,  // the endpoint could not be reached or made no sense
    };
    Kind kind = Kind::Failed;
    QByteArray accessToken;
    QByteArray refreshToken; // empty when the server kept the old one
    QDateTime expiresAt;     // invalid when the server named no lifetime
    QString error;           // for the user; never holds a token
};

using FormFields = QList<std::pair<QByteArray, QByteArray>>;

// Posts the fields to the token endpoint and hands its answer to done, later, in
// context's thread; nothing when context is gone first. accountFile: named by
// the advice of an error answer.
void requestTokens(QNetworkAccessManager& network, const QUrl& endpoint, const FormFields& fields,
                   const QString& accountFile, QObject* context, std::function<void(TokenAnswer)> done);
