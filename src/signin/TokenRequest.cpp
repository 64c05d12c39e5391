#include "signin/TokenRequest.h"

#include "platform/Wipe.h"
#include "signin/SignInErrors.h"
#include "signin/SignInLimits.h"
#include "text/SafeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace {

using SignInLimits::MaxAnswerBytes;

QString serverText(const QJsonValue& value) {
    return QString::fromUtf8(value.toString().toUtf8());
}

TokenAnswer tooLong() {
    TokenAnswer answer;
    answer.error = QStringLiteral("The sign-in server's answer is too long.");
    return answer;
}

TokenAnswer parse(QNetworkReply* reply, const QByteArray& body) {
    TokenAnswer answer;
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (json.contains(QLatin1String("error"))) {
        const QString code = serverText(json.value(QLatin1String("error")));
        answer.kind =
            SignInErrors::meansSignInAgain(code) ? TokenAnswer::Kind::Refused : TokenAnswer::Kind::Failed;
        answer.error = SignInErrors::describe(QStringLiteral("The sign-in server refused: "), code,
                                              serverText(json.value(QLatin1String("error_description"))));
        return answer;
    }
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        answer.error =
            QStringLiteral("The sign-in server could not be reached: %1").arg(reply->errorString());
        return answer;
    }
    const QByteArray access = json.value(QLatin1String("access_token")).toString().toUtf8();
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
    answer.refreshToken = json.value(QLatin1String("refresh_token")).toString().toUtf8();
    const qint64 lifetime = json.value(QLatin1String("expires_in")).toVariant().toLongLong();
    if (lifetime > 0)
        answer.expiresAt = QDateTime::currentDateTimeUtc().addSecs(lifetime);
    return answer;
}

// One request's bytes and its end, which comes once: the first of the answer's
// end, the size bound, the time limit, or its context going away.
struct Exchange {
    QPointer<QNetworkReply> reply;
    QByteArray body;
    QPointer<QTimer> limit;
    bool over = false;
    std::function<void(TokenAnswer)> done;

    void end(TokenAnswer answer) {
        if (over)
            return;
        over = true;
        if (limit)
            limit->stop();
        wipe(body);
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        auto call = std::move(done);
        call(std::move(answer));
    }
    // Reads what came, never past the bound: true while under it.
    bool take() {
        body += reply->read(MaxAnswerBytes + 1 - body.size());
        return body.size() <= MaxAnswerBytes;
    }
};

} // namespace

void requestTokens(QNetworkAccessManager& network, const QUrl& endpoint, const FormFields& fields,
                   QObject* context, std::function<void(TokenAnswer)> done) {
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // A redirect could carry the code or the refresh token elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every value percent-encoded: QUrlQuery would leave a "+", which a form reads as a space.
    QByteArray body;
    for (const auto& [name, value] : fields)
        body += (body.isEmpty() ? "" : "&") + name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    QNetworkReply* reply = network.post(request, body);
    wipe(body);
    // Qt keeps no more than this unread, so a flood waits in the socket.
    reply->setReadBufferSize(MaxAnswerBytes + 1);

    auto x = std::make_shared<Exchange>();
    x->reply = reply;
    x->done = std::move(done);
    // One limit for the whole answer: a server trickling bytes does not restart it.
    // Everything tied to the reply goes with it, and with that the exchange.
    x->limit = new QTimer(reply);
    x->limit->setSingleShot(true);
    QObject::connect(x->limit, &QTimer::timeout, context, [x] {
        TokenAnswer answer;
        answer.error = QStringLiteral("The sign-in server did not answer within %1 seconds.")
                           .arg(SignInLimits::times().answerMs / 1000.0);
        x->end(answer);
    });
    x->limit->start(SignInLimits::times().answerMs);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [x] {
        if (x->reply && x->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MaxAnswerBytes)
            x->end(tooLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, context, [x] {
        if (x->reply && !x->take())
            x->end(tooLong());
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [x] {
        if (!x->reply || x->over)
            return;
        if (!x->take()) {
            x->end(tooLong());
            return;
        }
        x->end(parse(x->reply, x->body));
    });
    // Nobody left to tell: the request stops now rather than at its limit.
    QObject::connect(context, &QObject::destroyed, reply, [x] {
        x->done = [](TokenAnswer) {};
        x->end({});
    });
}
