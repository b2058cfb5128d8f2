// English means English: every Chinese text of engine management, media conversion and the download
// worker reaches an English user in English, and stays as it is for a Chinese one.
#include "message_translation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "engine_manager.h"
#include "errors.h"
#include "test_support.h"

using download::has_chinese;
using download::translate_message;

namespace {

struct Literal {
    QString file;
    QString text;
    QString statement;  // the source statement around it
    bool compared;      // compared with, not shown ("!= "不使用"")
};

// The string literals of the module's sources that hold Chinese, comments left out.
std::vector<Literal> chinese_literals(const QString& module) {
    std::vector<Literal> found;
    static const QRegularExpression comment(QStringLiteral(R"(^\s*//[^\n]*)"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    const QDir dir(test_support::source_dir() + QStringLiteral("/src/") + module);
    for (const QString& name : dir.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files)) {
        // The copy that fits the chat's upload limit is made for the chat bot alone, whose texts are
        // Chinese by design; the window never shows them.
        if (name.startsWith(QLatin1String("upload_fit"))) continue;
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll()).replace(comment, QString());
        for (auto it = literal.globalMatch(source); it.hasNext();) {
            const auto m = it.next();
            if (!has_chinese(m.captured(1))) continue;
            const qsizetype from = source.lastIndexOf(QLatin1Char(';'), m.capturedStart()) + 1;
            qsizetype to = source.indexOf(QLatin1Char(';'), m.capturedEnd());
            if (to < 0) to = source.size();
            static const QRegularExpression comparison(QStringLiteral(R"((==|!=)\s*(QStringLiteral\()?$)"));
            const bool compared = comparison.match(source.mid(from, m.capturedStart() - from)).hasMatch();
            found.push_back({name, m.captured(1), source.mid(from, to - from), compared});
        }
    }
    return found;
}

QString filled(QString text) {
    static const QRegularExpression placeholder(QStringLiteral(R"(%\d)"));
    return text.replace(placeholder, QStringLiteral("clip.mp4"));
}

}  // namespace

TEST(EnglishMeansEnglish, EngineAndMediaTextsAllTranslate) {
    std::vector<Literal> texts = chinese_literals(QStringLiteral("engine"));
    const std::vector<Literal> media = chinese_literals(QStringLiteral("media"));
    texts.insert(texts.end(), media.begin(), media.end());
    // The walk finds what it should: the installer's and the converter's texts.
    ASSERT_GE(texts.size(), 15u);
    for (const Literal& outer : texts) {
        SCOPED_TRACE((outer.file + QStringLiteral(": ") + outer.text).toStdString());
        const QString message = filled(outer.text);
        EXPECT_FALSE(has_chinese(translate_message(message, false)))
            << translate_message(message, false).toStdString();
        EXPECT_EQ(translate_message(message, true), message);
        // A prefix carries another message behind it ("not installed: " + the error).
        if (!message.endsWith(QStringLiteral("："))) continue;
        for (const Literal& inner : texts) {
            const QString both = message + filled(inner.text);
            EXPECT_FALSE(has_chinese(translate_message(both, false))) << both.toStdString();
        }
    }
    EXPECT_EQ(
        translate_message(
            engine_manager::MSG_BUNDLED_NOT_INSTALLED + engine_manager::MSG_BUNDLED_VERIFY_FAILED, false),
        QStringLiteral("Local compatibility update was not installed: The compatibility update failed "
                       "verification."));
    // A Chinese text of no module is left alone: nothing is guessed.
    EXPECT_EQ(translate_message(QStringLiteral("别的消息"), false), QStringLiteral("别的消息"));
}

TEST(EnglishMeansEnglish, WorkerTextsComeInPairs) {
    // The worker chooses its texts by the interface language; a Chinese text without its English
    // beside it in the same statement would reach English users.
    const std::vector<Literal> texts = chinese_literals(QStringLiteral("download"));
    ASSERT_GE(texts.size(), 10u);
    static const QRegularExpression latin_literal(QStringLiteral(R"("[^"\n]*[A-Za-z]{3}[^"\n]*")"));
    for (const Literal& text : texts) {
        SCOPED_TRACE((text.file + QStringLiteral(": ") + text.text).toStdString());
        // The translations themselves, and choices compared with rather than shown.
        if (text.file == QLatin1String("message_translation.cpp") || text.compared) continue;
        EXPECT_TRUE(latin_literal.match(text.statement).hasMatch()) << text.statement.toStdString();
    }
}
