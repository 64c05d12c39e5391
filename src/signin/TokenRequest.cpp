/*
 * Posts a form to a provider's token endpoint and turns the reply into one TokenAnswer, both for
 * the exchange of a code and for a refresh. requestTokens() returns at once; when the reply
 * finishes, parse() reads it and done gets the result. What callers depend on is the kind: Refused
 * means the grant is spent and the user must sign in again, other errors may pass.
 */
#include "signin/TokenRequest.h"

#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A token answer is a few kilobytes; more is not one.
constexpr qint64 MaxAnswerBytes = 64 * 1024;

// A value that is missing or not a string comes out empty. The text is the server's and ends up in
// a message, hence the cut and the escaping.
QString serverText(const QJsonValue& value) {
    return QString::fromUtf8(SafeText::escapeControls(SafeText::cut(value.toString().toUtf8())));
}

TokenAnswer parse(QNetworkReply* reply) {
    TokenAnswer answer;
    // One byte over the limit is enough to tell: 65536 bytes are accepted, while 65537 mean the
    // answer is too long.
    const QByteArray body = reply->read(MaxAnswerBytes + 1);
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.size() > MaxAnswerBytes) {
        answer.error = QStringLiteral("The sign-in server's answer is too long.");
        return answer;
    }
    // Tested before the reply's own error, because Qt also reports an HTTP status such as 400 as
    // an error, and the JSON body then tells the actual reason.
    if (json.contains(QLatin1String("error"))) {
        const QString code = serverText(json.value(QLatin1String("error")));
        const QString description = serverText(json.value(QLatin1String("error_description")));
        // invalid_grant: the code, verifier or refresh token is no good any more.
        answer.kind =
            code == QLatin1String("invalid_grant") ? TokenAnswer::Kind::Refused : TokenAnswer::Kind::Failed;
        answer.error =
            QStringLiteral("The sign-in server refused: %1%2")
                .arg(code, description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(description));
        return answer;
    }
    // Status 0 means no HTTP answer came at all. A reply with an HTTP error status but no JSON
    // error goes on to the next test.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        answer.error =
            QStringLiteral("The sign-in server could not be reached: %1").arg(reply->errorString());
        return answer;
    }
    const QByteArray access = json.value(QLatin1String("access_token")).toString().toUtf8();
    // compare() gives 0 for equal, so "bearer" passes and another or missing type fails. A
    // redirect, which is not followed, also ends here, as its status is not 200.
    if (status != 200 || access.isEmpty() ||
        json.value(QLatin1String("token_type"))
            .toString()
            .compare(QLatin1String("Bearer"), Qt::CaseInsensitive)) {
        answer.error =
            QStringLiteral("The sign-in server gave no bearer token (HTTP status %1).").arg(status);
        return answer;
    }
    answer.kind = TokenAnswer::Kind::Ok;
    answer.accessToken = access;
    // Empty when the server sent none: a refresh then keeps the stored token, while a browser
    // sign-in counts as failed.
    answer.refreshToken = json.value(QLatin1String("refresh_token")).toString().toUtf8();
    // Goes through QVariant so that both the number 3600 and the string "3600" are read. If it is
    // missing or not positive, expiresAt stays invalid, which AccessTokens takes as no stated
    // lifetime.
    const qint64 lifetime = json.value(QLatin1String("expires_in")).toVariant().toLongLong();
    if (lifetime > 0)
        answer.expiresAt = QDateTime::currentDateTimeUtc().addSecs(lifetime);
    return answer;
}

} // namespace

void requestTokens(QNetworkAccessManager& network, const QUrl& endpoint, const FormFields& fields,
                   QObject* context, std::function<void(TokenAnswer)> done) {
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // After 60 seconds without any transfer Qt aborts the request; finished still follows, so done
    // is called with an error.
    request.setTransferTimeout(60000);
    // A redirect could carry the code or the refresh token elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every value percent-encoded: QUrlQuery would leave a "+", which a form reads as a space.
    QByteArray body;
    // Only the values are encoded, so field names must be plain; "a" with "1" and "b" with "x+y"
    // give "a=1&b=x%2By".
    for (const auto& [name, value] : fields)
        body += (body.isEmpty() ? "" : "&") + name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    QNetworkReply* reply = network.post(request, body);
    wipe(body);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        // The reply is the sender of this signal, so it is deleted only once control is back in
        // the event loop; parse() can still read it on the next line.
        reply->deleteLater();
        done(parse(reply));
    });
}
