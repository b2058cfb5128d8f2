// `cmake --install` lays out a tree a desktop can use: the program with its resources, Qt's Chinese
// catalogue, a menu entry that desktop-file-validate accepts and that starts the installed program,
// and a scalable icon.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include "test_support.h"

namespace {

struct Finished {
    int code = -1;
    QString output;
};

Finished run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(120000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// The value of `key` in the entry's main group, as written (no unquoting).
QString entry_value(const QString& entry, const QString& key) {
    const QStringList lines = QString::fromUtf8(test_support::read_file(entry)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1);
    }
    return {};
}

QString unquoted(QString value) {
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
        value = value.mid(1, value.size() - 2);
    }
    return value;
}

class InstallTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InstallTest, TreeHasProgramEntryIconAndCatalogue) {
    QTemporaryDir root;
    const QString prefix = QDir(root.path()).filePath(QLatin1String(GetParam()));
    const Finished install = run(
        QStringLiteral(TOVALO_CMAKE),
        {QStringLiteral("--install"), QStringLiteral(TOVALO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.code, 0) << install.output.toStdString();
    const QDir tree(prefix);

    const QString entry = tree.filePath(QStringLiteral("share/applications/tovalo.desktop"));
    ASSERT_TRUE(QFileInfo(entry).isFile());
    const Finished validate = run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validate.code, 0) << validate.output.toStdString();
    EXPECT_EQ(validate.output.trimmed().toStdString(), "") << "desktop-file-validate has remarks";

    // The entry starts the installed program by its full path; a path with a space is quoted.
    const QString exec = entry_value(entry, QStringLiteral("Exec"));
    const QString program = tree.filePath(QStringLiteral("bin/tovalo"));
    EXPECT_EQ(unquoted(exec), program);
    EXPECT_EQ(exec.startsWith(QLatin1Char('"')), program.contains(QLatin1Char(' ')));
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_EQ(entry_value(entry, QStringLiteral("Icon")), QStringLiteral("tovalo"));
    EXPECT_EQ(entry_value(entry, QStringLiteral("Name[zh_CN]")), QStringLiteral("拓瓦洛 Pro"));

    // The icon the entry names is an SVG document in the scalable size of the hicolor theme.
    const QString icon = tree.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/tovalo.svg"));
    ASSERT_TRUE(QFileInfo(icon).isFile());
    QXmlStreamReader svg(test_support::read_file(icon));
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    EXPECT_FALSE(svg.attributes().value(QStringLiteral("viewBox")).isEmpty());
    while (!svg.atEnd()) svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();

    // Resources sit beside the program, Qt's Chinese catalogue among them.
    EXPECT_TRUE(QFileInfo(tree.filePath(QStringLiteral("bin/resources/客服联系方式.txt"))).isFile());
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(tree.filePath(QStringLiteral("bin/resources/qtbase_zh_CN.qm"))));
    EXPECT_FALSE(catalogue.translate("QPlatformTheme", "&Yes").isEmpty());

    // The installed program runs from there.
    test_support::IsolatedHome home;
    const Finished language = run(program, {QStringLiteral("--set-language"), QStringLiteral("en-US")});
    EXPECT_EQ(language.code, 0) << language.output.toStdString();
    EXPECT_TRUE(QFileInfo(QDir(home.config_dir()).filePath(QStringLiteral("settings.json"))).isFile());
}

INSTANTIATE_TEST_SUITE_P(Prefixes, InstallTest, ::testing::Values("local", "my apps/local"));

}  // namespace
