// A Windows stand-in for the download engine, for runs under wine where no Windows build of the real one can
// be had: it fetches each direct http:// link (or a site's link mapped to a local clip, see fetch), writes it
// where the output template says, and prints the lines the app reads from the real engine (the destination,
// progress in the given template, --print texts, ERROR: lines on failure). "--version" prints a version.
// Anything it does not know it ignores.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>
#include <map>

namespace {

void say(const QString& line, FILE* stream = stdout) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// The engine's template fields this app uses: %(name)s, %(name)j (JSON) and %(name).NB (at most N bytes).
QString render(const QString& pattern, const std::map<QString, QString>& fields) {
    static const QRegularExpression field(
        QStringLiteral("%(%|\\((\\w+(?:\\.\\w+)?)\\)(?:\\.(\\d+))?([sjB]))"));
    QString out;
    qsizetype at = 0;
    auto it = field.globalMatch(pattern);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += pattern.mid(at, m.capturedStart() - at);
        at = m.capturedEnd();
        if (m.captured(1) == QStringLiteral("%")) {
            out += QLatin1Char('%');
            continue;
        }
        const auto found = fields.find(m.captured(2));
        QString value = found == fields.end() ? QStringLiteral("NA") : found->second;
        if (!m.captured(3).isEmpty()) {
            QByteArray bytes = value.toUtf8();
            if (bytes.size() > m.captured(3).toInt())
                value = QString::fromUtf8(bytes.left(m.captured(3).toInt()));
        }
        if (m.captured(4) == QStringLiteral("j")) {
            value = QString::fromUtf8(
                QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact));
            value = value.mid(1, value.size() - 2);
        }
        out += value;
    }
    return out + pattern.mid(at);
}

struct Prints {
    QStringList before_download;
    QStringList after_move;
};

// One link: 0 when saved, 1 on failure (after its ERROR: line).
int fetch(QNetworkAccessManager& network, const QString& link, const QString& output_template,
          const QString& progress_template, const Prints& prints) {
    say(QStringLiteral("[generic] Extracting URL: %1").arg(link));
    QUrl url(link);
    // A site's link (say a video page's "?v=NAME") plays the local clip NAME.mp4 of the test's server.
    const QString clips = qEnvironmentVariable("STAND_IN_CLIP_BASE");
    if (url.scheme() == QStringLiteral("https") && !clips.isEmpty()) {
        const QString v = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
        url = QUrl(clips + (v.isEmpty() ? QFileInfo(url.path()).fileName() : v) + QStringLiteral(".mp4"));
    }
    if (url.scheme() != QStringLiteral("http")) {
        say(QStringLiteral("ERROR: Unsupported URL: %1").arg(link), stderr);
        return 1;
    }
    const QFileInfo name(url.path());
    std::map<QString, QString> fields{{QStringLiteral("title"), name.completeBaseName()},
                                      {QStringLiteral("id"), name.completeBaseName()},
                                      {QStringLiteral("ext"), name.suffix()},
                                      {QStringLiteral("original_url"), link}};
    const QString target = render(output_template, fields);
    fields[QStringLiteral("filepath")] = target;
    for (const QString& print : prints.before_download) say(render(print, fields));

    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QFile part(target + QStringLiteral(".part"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    bool announced = false;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
        if (!announced) {
            announced = true;
            say(QStringLiteral("[download] Destination: %1").arg(target));
            part.open(QIODevice::WriteOnly);
        }
        part.write(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&](qint64 got, qint64 total) {
        if (progress_template.isEmpty() || total <= 0) return;
        std::map<QString, QString> progress{
            {QStringLiteral("progress._percent_str"),
             QStringLiteral("%1%").arg(100.0 * static_cast<double>(got) / static_cast<double>(total), 5, 'f',
                                       1)},
            {QStringLiteral("progress._speed_str"), QStringLiteral("1.00MiB/s")},
            {QStringLiteral("progress._eta_str"), QStringLiteral("00:01")}};
        say(render(progress_template, progress));
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status != 200) {
        part.remove();
        say(QStringLiteral("ERROR: [generic] Unable to download webpage: HTTP Error %1: %2")
                .arg(status)
                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            stderr);
        return 1;
    }
    part.close();
    QFile::remove(target);
    if (!part.rename(target)) {
        say(QStringLiteral("ERROR: Unable to rename file: %1").arg(part.errorString()), stderr);
        return 1;
    }
    say(QStringLiteral("[download] 100% of %1.00KiB").arg(QFileInfo(target).size() / 1024));
    for (const QString& print : prints.after_move) say(render(print, fields));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("--version"))) {
        say(QStringLiteral("2026.12.01"));
        return 0;
    }
    if (args.contains(QStringLiteral("--update-to")) || args.contains(QStringLiteral("-U"))) {
        say(QStringLiteral("ERROR: this build cannot update itself"), stderr);
        return 1;
    }
    QString output_template = QStringLiteral("%(title)s [%(id)s].%(ext)s");
    QString progress_template;
    Prints prints;
    QStringList links;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (arg == QStringLiteral("--")) {
            links << args.mid(i + 1);
            break;
        }
        if (arg == QStringLiteral("--output") || arg == QStringLiteral("-o")) {
            output_template = next;
        } else if (arg == QStringLiteral("--progress-template")) {
            progress_template = next.section(QLatin1Char(':'), 1, -1);
        } else if (arg == QStringLiteral("--print")) {
            const QString when = next.section(QLatin1Char(':'), 0, 0);
            if (when == QStringLiteral("after_move")) {
                prints.after_move << next.section(QLatin1Char(':'), 1, -1);
            } else if (when == QStringLiteral("before_dl")) {
                prints.before_download << next.section(QLatin1Char(':'), 1, -1);
            } else {
                prints.before_download << next;
            }
        } else if (arg == QStringLiteral("--batch-file")) {
            QFile batch(next);
            if (batch.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : batch.readAll().split('\n')) {
                    const QString link = QString::fromUtf8(line).trimmed();
                    if (!link.isEmpty() && !link.startsWith(QLatin1Char('#'))) links << link;
                }
            }
        }
        // Every option this app passes with a value has one that does not start with "-".
        if (arg.startsWith(QLatin1Char('-')) && !next.startsWith(QLatin1Char('-')) &&
            arg != QStringLiteral("--newline") && arg != QStringLiteral("--no-color"))
            ++i;
    }
    QNetworkAccessManager network;
    int failures = 0;
    for (const QString& link : links)
        failures += fetch(network, link, output_template, progress_template, prints);
    return failures == 0 ? 0 : 1;
}
