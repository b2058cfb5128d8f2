/*
 * Builds the text of small /bin/sh programs and writes them out as runnable files.
 * replace_self_with() yields update text that versioned_engine() can embed, engine_script() adds
 * the header and the padding, and write_executable() puts the result on disk. Versions and paths
 * pass through shell_quote() before they enter a script.
 */
#include "fake_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace fakes {

QByteArray engine_script(const QByteArray& body, qint64 size) {
    QByteArray script = "#!/bin/sh\nPATH=/usr/bin:/bin\nexport PATH\n" + body + "\n";
    // With the body "exit 0" the script has 48 bytes; for size 100 the padding is 50, and 48 + 1 +
    // 50 + 1 = 100.
    const qint64 padding = size - script.size() - 2;  // "#" and the final line feed
    if (padding > 0) script += "#" + QByteArray(padding, 'x') + "\n";
    return script;
}

QByteArray shell_quote(const QString& text) {
    QByteArray quoted = text.toUtf8();
    // it's becomes 'it'\''s': the quote is closed, an escaped one added, and the quote reopened.
    quoted.replace("'", "'\\''");
    return "'" + quoted + "'";
}

// `update` goes in as shell text, unquoted, and must exit by itself; otherwise control falls
// through to the final exit 2.
QByteArray versioned_engine(const QString& version, const QByteArray& update, qint64 size) {
    const QByteArray body =
        "case \"$1\" in\n"
        "--version) printf '%s\\n' " +
        shell_quote(version) +
        "; exit 0 ;;\n"
        "--update-to) " +
        update +
        "\n ;;\n"
        "esac\n"
        "exit 2";
    return engine_script(body, size);
}

QByteArray replace_self_with(const QString& next_path, const QString& log_path) {
    // The copy is made beside the script, so mv is a plain rename; chmod comes first so that the
    // new file is executable the moment it takes the old one's place.
    QByteArray text = "cat " + shell_quote(next_path) +
                      " > \"$0.tmp\" && chmod 755 \"$0.tmp\" && mv \"$0.tmp\" \"$0\" || exit 1\n";
    if (!log_path.isEmpty()) text += "echo updated >> " + shell_quote(log_path) + "\n";
    return text + "exit 0";
}

void write_executable(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
}

QString sha256_hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

}  // namespace fakes
