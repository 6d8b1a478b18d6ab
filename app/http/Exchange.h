// One HTTP/1.1 request and its reply over a connection of its own (TLS for
// https), on the thread that starts it and with that thread's event loop.
// It follows up to kMaxRedirects redirects (never from https to http), and
// ends with exactly one finished(). Its outcome is told in the codes of
// QNetworkReply::NetworkError, as the access manager would have told it:
// NoError for a 2xx reply, the code of the status for an error reply (its
// body comes along), RemoteHostClosedError for a reply cut short (with what
// came of its body).
#pragma once

#include "app/http/ReplyReader.h"
#include "app/http/RequestWriter.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QTcpSocket;

namespace http {

class Exchange : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 5;
    // A code not among QNetworkReply's: the reply was larger than maxBody.
    static constexpr int kTooLarge = -1;

    struct Outcome {
        int code = 0;     // QNetworkReply::NetworkError, or kTooLarge
        int status = 0;   // HTTP status of the last reply; 0 when none came
        QByteArray data;  // its body (so far)
        QString why;      // the socket's or the reader's reason, for the log
    };

    Exchange(QByteArray method, QUrl url, Fields fields, QByteArray body, bool withBody, qint64 maxBody,
             QObject* parent = nullptr);
    ~Exchange() override;

    void Start();
    // Ends the exchange now: OperationCanceledError, with what came so far.
    void Abort();
    bool Finished() const { return m_finished; }
    const Outcome& Result() const { return m_outcome; }
    // The body received so far (for a caller that gives up waiting).
    QByteArray Partial() const;

    // The QNetworkReply::NetworkError the access manager gives an HTTP status.
    static int CodeForStatus(int status);

signals:
    void finished();

private:
    void Connect();
    void Finish(int code, const QString& why);
    void OnReadable();
    void OnClosed();
    void OnSocketError();
    // The reply is complete: done, or a redirect followed.
    void ReplyDone();

    QByteArray m_method;
    QUrl m_url;
    Fields m_fields;
    QByteArray m_body;
    bool m_withBody;
    const qint64 m_maxBody;
    int m_redirects = 0;
    bool m_finished = false;
    bool m_sent = false;  // the whole request is written
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<ReplyReader> m_reader;
    Outcome m_outcome;
};

}  // namespace http
