#include "onboarding/EditorSettingsAssociation.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kKey = QString::fromUtf8(editorsettings::kAssociationsKey);

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Permission bits of a file, links followed.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QJsonObject parseObject(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

QJsonObject expectedAssociations() {
    QJsonObject all;
    for (const auto& association : editorsettings::associations())
        all.insert(association.glob, association.viewType);
    return all;
}

class SettingsTest : public ::testing::Test {
protected:
    const EditorInstallTarget vsCode = *EditorInstallTarget::at(0);
    QString settingsPath() const { return editorsettings::settingsFilePath(vsCode.settingsFolder); }

    testsupport::TempHome home;
};

TEST(EditorSettingsTables, NinetyOneDistinctGlobsOverFourViewTypes) {
    const auto& all = editorsettings::associations();
    ASSERT_EQ(all.size(), 91);
    QSet<QString> globs;
    QMap<QString, int> perViewType;
    for (const auto& association : all) {
        globs << association.glob;
        ++perViewType[association.viewType];
    }
    EXPECT_EQ(globs.size(), 91);
    EXPECT_EQ(perViewType, (QMap<QString, int>{{"veilstone.configRedactedEditor", 42},
                                               {"veilstone.tomlRedactedEditor", 13},
                                               {"veilstone.pythonRedactedEditor", 13},
                                               {"veilstone.jsTsRedactedEditor", 23}}));
    EXPECT_EQ(all.first().glob, QStringLiteral(".env"));
    EXPECT_EQ(all.last().glob, QStringLiteral("*.ts"));
}

TEST_F(SettingsTest, SettingsFileLivesUnderTheConfigFolder) {
    EXPECT_EQ(settingsPath(), home.path() + QStringLiteral("/.config/Code/User/settings.json"));
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/elsewhere")).toUtf8());
    EXPECT_EQ(editorsettings::settingsFilePath(QStringLiteral("Cursor")),
              home.path() + QStringLiteral("/elsewhere/Cursor/User/settings.json"));
}

TEST_F(SettingsTest, NoFileAndNoFolderGivesTheAssociationsAlone) {
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(settingsPath()).path()));
    EXPECT_FALSE(editorsettings::updateEditorSettings(vsCode));

    const QByteArray written = readAll(settingsPath());
    const QJsonObject settings = parseObject(written);
    EXPECT_EQ(settings.keys(), QStringList({kKey}));
    EXPECT_EQ(settings.value(kKey).toObject(), expectedAssociations());
    EXPECT_TRUE(written.startsWith("{\n    \"workbench.editorAssociations\": {\n        \""))
        << written.left(80).toStdString();
    EXPECT_TRUE(written.endsWith("\n    }\n}\n"));
    EXPECT_FALSE(written.endsWith("\n\n"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(settingsPath()), 0666 & ~mask)
        << "a new file gets the usual permissions, not a temporary file's";
}

TEST_F(SettingsTest, ZeroBytesCountAsAnEmptyObject) {
    writeAll(settingsPath(), QByteArray());
    EXPECT_FALSE(editorsettings::updateEditorSettings(vsCode));
    EXPECT_EQ(parseObject(readAll(settingsPath())), (QJsonObject{{kKey, expectedAssociations()}}));
}

TEST_F(SettingsTest, UnreadableOrForeignContentLeavesTheFileByteForByte) {
    struct Case {
        const char* label;
        QByteArray content;
        bool rootError;
    } cases[] = {
        {"an array", "[]", true},
        {"a number", "42\n", true},
        {"a text", "\"settings\"", true},
        {"null", "null", true},
        {"a comment line", "{\n    // my font\n    \"editor.fontSize\": 14\n}\n", false},
        {"a trailing comma", "{\n    \"editor.fontSize\": 14,\n}\n", false},
        {"two values", "{} {}", false},
        {"not JSON at all", "editor.fontSize = 14", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeAll(settingsPath(), c.content);
        const auto error = editorsettings::updateEditorSettings(vsCode);
        ASSERT_TRUE(error);
        if (c.rootError) {
            EXPECT_EQ(error->domain, QStringLiteral("Veilstone.OnboardingWindow"));
            EXPECT_EQ(error->code, 1);
            EXPECT_EQ(error->description, QStringLiteral("settings.json root is not an object"));
        } else {
            EXPECT_NE(error->description, QStringLiteral("settings.json root is not an object"));
        }
        EXPECT_EQ(readAll(settingsPath()), c.content);
    }
}

TEST_F(SettingsTest, MergesIntoTheUsersSettingsAndSortsEveryObject) {
    writeAll(settingsPath(), R"({
  "zeta.list": [3, {"b": null, "a": true}],
  "editor.fontSize": 14,
  "workbench.editorAssociations": {
    "*.py": "default",
    "*.md": "vscode.markdown.preview.editor"
  },
  "alpha.path": "~/src/app",
  "window.zoomLevel": -0.5
})");
    EXPECT_FALSE(editorsettings::updateEditorSettings(vsCode));

    const QByteArray written = readAll(settingsPath());
    const QJsonObject settings = parseObject(written);
    EXPECT_EQ(settings.value("editor.fontSize"), QJsonValue(14));
    EXPECT_EQ(settings.value("window.zoomLevel"), QJsonValue(-0.5));
    EXPECT_EQ(settings.value("alpha.path"), QJsonValue("~/src/app"));
    EXPECT_EQ(settings.value("zeta.list"),
              QJsonValue(QJsonArray{3, QJsonObject{{"a", true}, {"b", QJsonValue::Null}}}));

    const QJsonObject associations = settings.value(kKey).toObject();
    EXPECT_EQ(associations.size(), 92);
    EXPECT_EQ(associations.value("*.py"), QJsonValue("veilstone.pythonRedactedEditor"));
    EXPECT_EQ(associations.value("*.md"), QJsonValue("vscode.markdown.preview.editor"));

    // Keys appear in sorted order at every level.
    const auto at = [&](const char* text) { return written.indexOf(text); };
    EXPECT_LT(at("\"alpha.path\""), at("\"editor.fontSize\""));
    EXPECT_LT(at("\"editor.fontSize\""), at("\"window.zoomLevel\""));
    EXPECT_LT(at("\"window.zoomLevel\""), at("\"workbench.editorAssociations\""));
    EXPECT_LT(at("\"workbench.editorAssociations\""), at("\"zeta.list\""));
    EXPECT_LT(at("\"*.md\""), at("\"*.py\""));
    EXPECT_LT(at("\"a\": true"), at("\"b\": null"));
    EXPECT_TRUE(written.endsWith("}\n"));
}

TEST_F(SettingsTest, AssociationsThatAreNotAnObjectAreReplaced) {
    for (const char* value : {"[\"*.env\"]", "\"*.env\"", "null", "7"}) {
        SCOPED_TRACE(value);
        writeAll(settingsPath(), QByteArray("{\"workbench.editorAssociations\": ") + value + "}");
        EXPECT_FALSE(editorsettings::updateEditorSettings(vsCode));
        EXPECT_EQ(parseObject(readAll(settingsPath())).value(kKey).toObject(),
                  expectedAssociations());
    }
}

TEST_F(SettingsTest, RunningTwiceGivesTheSameFileAsOnce) {
    writeAll(settingsPath(), "{\"editor.tabSize\": 2, \"files.exclude\": {\"**/.git\": true}}");
    ASSERT_FALSE(editorsettings::updateEditorSettings(vsCode));
    const QByteArray once = readAll(settingsPath());
    ASSERT_FALSE(editorsettings::updateEditorSettings(vsCode));
    EXPECT_EQ(readAll(settingsPath()), once);
}

TEST_F(SettingsTest, ASymlinkedFileIsRewrittenThroughTheLinkAndKeepsItsMode) {
    const QString real = home.file(QStringLiteral("dotfiles/code-settings.json"));
    writeAll(real, "{\"editor.fontSize\": 13}");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QDir().mkpath(QFileInfo(settingsPath()).path());
    ASSERT_TRUE(QFile::link(real, settingsPath()));

    EXPECT_FALSE(editorsettings::updateEditorSettings(vsCode));
    EXPECT_TRUE(QFileInfo(settingsPath()).isSymLink()) << "the link was replaced by a file";
    const QJsonObject settings = parseObject(readAll(real));
    EXPECT_EQ(settings.value("editor.fontSize"), QJsonValue(13));
    EXPECT_EQ(settings.value(kKey).toObject().size(), 91);
    EXPECT_EQ(modeOf(real), mode_t(0640));
}

TEST_F(SettingsTest, AReadOnlyFileIsRefusedNotReplaced) {
    // Mode 0444 in a folder the user may write: a replacement through a
    // temporary file would go past the protection, so the file is refused,
    // also at the end of a link.
    const QByteArray original = "{\"editor.fontSize\": 14}\n";
    const QString real = home.file(QStringLiteral("dotfiles/code-settings.json"));
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "plain");
        const QString file = linked ? real : settingsPath();
        QFile::remove(settingsPath());
        writeAll(file, original);
        if (linked) {
            ASSERT_TRUE(QFile::link(real, settingsPath()));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);

        const auto error = editorsettings::updateEditorSettings(vsCode);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description, QString::fromUtf8(editorsettings::kReadOnlyText));
        EXPECT_EQ(readAll(file), original);
        EXPECT_EQ(modeOf(file), mode_t(0444));
        EXPECT_EQ(QFileInfo(settingsPath()).isSymLink(), linked);
        EXPECT_EQ(QDir(QFileInfo(settingsPath()).path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"settings.json"}));
        ::chmod(QFile::encodeName(file).constData(), 0644);
    }
}

TEST(EditorSettingsPermissions, WritingFollowsTheBitsThatApplyToTheUser) {
    constexpr uid_t kOwner = 1000;
    constexpr gid_t kGroup = 100;
    const struct {
        mode_t mode;
        uid_t user;
        QList<gid_t> groups;
        bool writes;
    } cases[] = {
        {0644, kOwner, {kGroup}, true},  // the owner's file
        {0444, kOwner, {kGroup}, false}, // made read-only by its owner
        {0464, kOwner, {kGroup}, false}, // the owner's bits apply, not the group's
        {0464, 1001, {kGroup}, true},    // a member of the group
        {0644, 1001, {kGroup}, false},   // a member of the group, which may not write
        {0446, 1001, {200}, true},       // anyone
        {0644, 1001, {200}, false},      // someone else
        {0444, 0, {0}, false},           // the superuser, held to a file no one may write
        {0600, 0, {0}, true},            // the superuser, with someone's write bit
    };
    for (const auto& c : cases)
        EXPECT_EQ(editorsettings::permitsWriting(c.mode, kOwner, kGroup, c.user, c.groups),
                  c.writes)
            << std::oct << c.mode << " user " << std::dec << c.user;
}

TEST_F(SettingsTest, FailedWritesLeaveTheFileAsItWas) {
    const QByteArray original = "{\"editor.fontSize\": 14}\n";

    writeAll(settingsPath(), original);

    // A write cut short: the disk "fills up" after a few hundred bytes.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = editorsettings::updateEditorSettings(vsCode);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(error);
    EXPECT_EQ(readAll(settingsPath()), original);
    EXPECT_EQ(QDir(QFileInfo(settingsPath()).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"settings.json"}))
        << "a temporary file was left behind";
}

TEST_F(SettingsTest, AFolderThatCannotBeCreatedIsAnError) {
    writeAll(home.file(QStringLiteral(".config/Code")), "a file where the folder goes");
    const auto error = editorsettings::updateEditorSettings(vsCode);
    EXPECT_TRUE(error);
    EXPECT_EQ(readAll(home.file(QStringLiteral(".config/Code"))), "a file where the folder goes");
}

TEST_F(SettingsTest, ConcurrentEditsOfOneFileEndComplete) {
    writeAll(settingsPath(), "{\"editor.fontSize\": 14}");
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                if (editorsettings::updateEditorSettings(vsCode))
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    const QJsonObject settings = parseObject(readAll(settingsPath()));
    EXPECT_EQ(settings.value("editor.fontSize"), QJsonValue(14));
    EXPECT_EQ(settings.value(kKey).toObject(), expectedAssociations());
}

TEST(EditorSettingsFormat, PrettyPrintedSortedAndEscaped) {
    const QJsonObject document{
        {"b", QJsonObject()},
        {"a", QJsonArray()},
        {"d", QStringLiteral("quote \" backslash \\ newline \n tab \t bell \x07 slash / é 😀")},
        {"c", QJsonArray{1, 2.5, -3, true, QJsonValue::Null, QJsonObject{{"y", 1}, {"x", 2}}}},
        {"e", 9007199254740993LL},
        {"f", 1e300},
    };
    const QByteArray expected = "{\n"
                                "    \"a\": [],\n"
                                "    \"b\": {},\n"
                                "    \"c\": [\n"
                                "        1,\n"
                                "        2.5,\n"
                                "        -3,\n"
                                "        true,\n"
                                "        null,\n"
                                "        {\n"
                                "            \"x\": 2,\n"
                                "            \"y\": 1\n"
                                "        }\n"
                                "    ],\n"
                                "    \"d\": \"quote \\\" backslash \\\\ newline \\n tab \\t bell "
                                "\\u0007 slash / \xC3\xA9 \xF0\x9F\x98\x80\",\n"
                                "    \"e\": 9007199254740993,\n"
                                "    \"f\": 1e+300\n"
                                "}\n";
    const QByteArray written = editorsettings::serialize(document);
    EXPECT_EQ(written, expected) << written.toStdString();
    EXPECT_EQ(parseObject(written), document);

    // A lone half of a surrogate pair survives as an escape.
    const QJsonObject lone = parseObject("{\"k\": \"\\ud800x\"}");
    EXPECT_EQ(editorsettings::serialize(lone), "{\n    \"k\": \"\\ud800x\"\n}\n");
}

} // namespace
