/*
 * Tests AutostartLoginItem, which makes a program start at login by writing a desktop entry into
 * the user's autostart folder. Each fixture test runs under a TempHome with an empty executable
 * standing in as the program, in a folder whose name has a space. Tests register, read the status
 * back from the entry on disk, then undo or unregister and check what is left in the folder. The
 * static execValue and programFromExec turn a program path into an Exec value and back again, and
 * the status cases rely on execValue to build entries that the status check accepts as this
 * program's.
 */
#include "platform/AutostartLoginItem.h"
#include "tests/support/TestSupport.h"

#include "BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using platform::AutostartLoginItem;
using platform::LoginItemStatus;

namespace {

// desktop-file-validate's complaints about an entry; empty when it has none.
QString validationErrors(const QString& entry) {
    // Returns a message instead of failing, so the caller's comparison with an empty string prints
    // the reason, including when the tool is not installed.
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        return QStringLiteral("no desktop-file-validate (scripts/deps installs it)");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    // Waits at most 10 s for the validator to finish.
    if (!validate.waitForFinished(10'000))
        return QStringLiteral("desktop-file-validate did not finish");
    const QString output = QString::fromUtf8(validate.readAll());
    // With the channels merged, warnings on stderr also count: any output, or a non-zero exit, is
    // reported as a complaint.
    return validate.exitCode() == 0 && output.isEmpty() ? QString() : output;
}

class AutostartLoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in the folder name means the default program path needs quoting in Exec.
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("opt/Veil Stone"))));
        program = home.file(QStringLiteral("opt/Veil Stone/veilstone"));
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }

    void writeEntry(const QString& contents) {
        // Creates the folder first, and Truncate makes each write replace the previous case's
        // contents entirely.
        ASSERT_TRUE(QDir().mkpath(AutostartLoginItem::autostartFolder()));
        QFile file(AutostartLoginItem::entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents.toUtf8());
    }

    QString readEntry() const {
        QFile file(AutostartLoginItem::entryPath());
        // An entry that cannot be opened reads as an empty string, which the undo test compares
        // against an empty `before` to mean no entry.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    testsupport::TempHome home;
    QString program;
};

TEST_F(AutostartLoginItemTest, RegisterWritesAnEntryThatStartsThisProgram) {
    AutostartLoginItem item(program);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(item.registerService().succeeded());

    EXPECT_EQ(AutostartLoginItem::entryPath(),
              home.file(QStringLiteral(".config/autostart/veilstone.desktop")));
    const QString entry = readEntry();
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\"\n")))
        << entry.toStdString();
    // The installed icon, by its theme name.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=") +
                               QLatin1String(buildinfo::kApplicationId) + QLatin1Char('\n')))
        << entry.toStdString();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // Written whole: nothing but the entry is left in the folder.
    EXPECT_EQ(QDir(AutostartLoginItem::autostartFolder()).entryList(QDir::Files),
              QStringList{QStringLiteral("veilstone.desktop")});
}

TEST_F(AutostartLoginItemTest, EntryPassesTheValidatorWhateverThePath) {
    // Covers a space, a percent sign, shell characters with quotes and backticks, and a backslash.
    // Each iteration registers over the previous entry, which must still validate.
    for (const char* folder :
         {"opt/Veil Stone", "opt/plain", "opt/100%", "opt/$HOME \"q\" `x`", "opt/back\\slash"}) {
        const QString path = home.file(QLatin1String(folder)) + QStringLiteral("/veilstone");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(file.permissions() | QFile::ExeOwner);

        AutostartLoginItem item(path);
        ASSERT_TRUE(item.registerService().succeeded()) << folder;
        EXPECT_EQ(validationErrors(AutostartLoginItem::entryPath()), QString())
            << folder << "\n"
            << readEntry().toStdString();
        EXPECT_EQ(item.status(), LoginItemStatus::enabled) << folder;
    }
}

TEST_F(AutostartLoginItemTest, FollowsXdgConfigHome) {
    const QString config = home.file(QStringLiteral("elsewhere"));
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    AutostartLoginItem item(program);
    ASSERT_TRUE(item.registerService().succeeded());
    EXPECT_TRUE(QFileInfo::exists(config + QStringLiteral("/autostart/veilstone.desktop")));
    // settingsLocation is the autostart folder under XDG_CONFIG_HOME, given as a file URL.
    EXPECT_EQ(item.settingsLocation(), QUrl::fromLocalFile(config + QStringLiteral("/autostart")));
}

TEST_F(AutostartLoginItemTest, StatusReadsTheEntry) {
    const QString exec = AutostartLoginItem::execValue(program);
    // Only keys in the [Desktop Entry] group count. Hidden=true or X-GNOME-Autostart-enabled=false
    // switch an entry off, and the program is read as Exec's first argument, so trailing arguments
    // do not matter but another path or an unparseable quote does.
    const struct {
        const char* name;
        QString contents;
        LoginItemStatus expected;
    } cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=" + exec + "\n",
         LoginItemStatus::enabled},
        {"ours with arguments and spaces around =",
         "# comment\n[Desktop Entry]\nExec = " + exec + " --background\n",
         LoginItemStatus::enabled},
        {"hidden", "[Desktop Entry]\nExec=" + exec + "\nHidden=true\n",
         LoginItemStatus::notRegistered},
        {"switched off in the session settings",
         "[Desktop Entry]\nExec=" + exec + "\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"switched on explicitly",
         "[Desktop Entry]\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\nHidden=false\n",
         LoginItemStatus::enabled},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/veilstone\n",
         LoginItemStatus::notRegistered},
        {"no Exec", "[Desktop Entry]\nType=Application\n", LoginItemStatus::notRegistered},
        {"Exec only in another group",
         "[Desktop Entry]\nType=Application\n[Desktop Action quit]\nExec=" + exec + "\n",
         LoginItemStatus::notRegistered},
        {"Hidden only in another group",
         "[Desktop Entry]\nExec=" + exec + "\n[Desktop Action quit]\nHidden=true\n",
         LoginItemStatus::enabled},
        {"unterminated quote", "[Desktop Entry]\nExec=\"" + program + "\n",
         LoginItemStatus::notRegistered},
        {"empty file", "", LoginItemStatus::notRegistered},
    };
    // One item serves every case, so status() has to read the file again on each call rather than
    // remember an earlier answer.
    AutostartLoginItem item(program);
    for (const auto& c : cases) {
        writeEntry(c.contents);
        EXPECT_EQ(item.status(), c.expected) << c.name;
    }
}

TEST_F(AutostartLoginItemTest, RegisterReplacesAHiddenOrForeignEntry) {
    AutostartLoginItem item(program);
    for (const QString& old :
         {QStringLiteral("[Desktop Entry]\nExec=/usr/bin/veilstone\n"),
          QStringLiteral("[Desktop Entry]\nExec=") + AutostartLoginItem::execValue(program) +
              QStringLiteral("\nHidden=true\n")}) {
        writeEntry(old);
        ASSERT_TRUE(item.registerService().succeeded());
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        // The replacement is a new entry, not an edited one: no Hidden key survives from the old
        // file.
        EXPECT_FALSE(readEntry().contains(QStringLiteral("Hidden")));
    }
}

// Undoing a registration leaves what was there before: nothing, the user's
// switched-off entry byte for byte, or their link as a link.
TEST_F(AutostartLoginItemTest, UndoRegistrationPutsBackWhatWasThere) {
    const QString entry = AutostartLoginItem::entryPath();
    const QString dotfile = home.file(QStringLiteral("dotfiles/veilstone.desktop"));
    const QString switchedOff = QStringLiteral("[Desktop Entry]\nExec=") +
                                AutostartLoginItem::execValue(program) +
                                QStringLiteral("\nX-GNOME-Autostart-enabled=false\n# mine\n");
    const struct {
        const char* name;
        QString before; // empty: no entry
        bool linked;
    } cases[] = {
        {"none", {}, false}, {"switched off", switchedOff, false}, {"a link", switchedOff, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, so each case starts from its own `before` state.
        QFile::remove(entry);
        // The entry becomes a symlink to a file outside the autostart folder that holds the
        // switched-off contents.
        if (c.linked) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(dotfile).path()));
            QFile file(dotfile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.before.toUtf8());
            file.close();
            ASSERT_TRUE(QDir().mkpath(AutostartLoginItem::autostartFolder()));
            ASSERT_TRUE(QFile::link(dotfile, entry));
        } else if (!c.before.isEmpty()) {
            writeEntry(c.before);
        }
        AutostartLoginItem item(program);
        // An undo before any registration must already succeed.
        EXPECT_TRUE(item.undoRegistration().succeeded()) << "nothing registered yet";
        ASSERT_TRUE(item.registerService().succeeded());
        ASSERT_EQ(item.status(), LoginItemStatus::enabled);
        ASSERT_TRUE(item.undoRegistration().succeeded());
        EXPECT_EQ(QFileInfo::exists(entry), !c.before.isEmpty());
        EXPECT_EQ(readEntry(), c.before);
        // A linked entry must come back as a link, not as a copy of the file it points to.
        EXPECT_EQ(QFileInfo(entry).isSymLink(), c.linked);
        // The restored switched-off entry reads as not enabled, just as a missing entry does.
        EXPECT_NE(item.status(), LoginItemStatus::enabled);
        // Once: a second undo leaves it so.
        EXPECT_TRUE(item.undoRegistration().succeeded());
        EXPECT_EQ(readEntry(), c.before);
    }
}

TEST_F(AutostartLoginItemTest, UnregisterRemovesTheEntry) {
    AutostartLoginItem item(program);
    ASSERT_TRUE(item.registerService().succeeded());
    ASSERT_TRUE(item.unregisterService().succeeded());
    EXPECT_FALSE(QFileInfo::exists(AutostartLoginItem::entryPath()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // Nothing left to remove is no failure.
    EXPECT_TRUE(item.unregisterService().succeeded());
}

TEST_F(AutostartLoginItemTest, FailuresCarryADescriptionAndWriteNothing) {
    // The program path has no file behind it, so status reports notFound before anything is
    // written.
    AutostartLoginItem missing(home.file(QStringLiteral("opt/gone/veilstone")));
    EXPECT_EQ(missing.status(), LoginItemStatus::notFound);
    const platform::LoginItemOutcome notFound = missing.registerService();
    ASSERT_FALSE(notFound.succeeded());
    // The failure's description names the missing path.
    EXPECT_TRUE(notFound.error().description.contains(QStringLiteral("opt/gone/veilstone")));
    EXPECT_FALSE(QFileInfo::exists(AutostartLoginItem::entryPath()));

    // A file where the autostart folder belongs.
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral(".config"))));
    // A plain file at the autostart folder's path, so the folder cannot be created and
    // registration must fail with a description.
    QFile blocker(AutostartLoginItem::autostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const platform::LoginItemOutcome blocked = AutostartLoginItem(program).registerService();
    ASSERT_FALSE(blocked.succeeded());
    EXPECT_FALSE(blocked.error().description.isEmpty());
}

TEST(AutostartLoginItemExec, QuotesAndEscapesPerDesktopEntryRules) {
    const struct {
        QString program;
        QString exec;
    } cases[] = {
        {"/usr/bin/veilstone", "/usr/bin/veilstone"},
        {"/opt/Veil Stone/veilstone", "\"/opt/Veil Stone/veilstone\""},
        {"/opt/100%/veilstone", "/opt/100%%/veilstone"},
        // The escapes inside the quotes are escaped again as string values
        // are, so a literal backslash takes four.
        {"/opt/a\"b/veilstone", "\"/opt/a\\\\\"b/veilstone\""},
        {"/opt/$HOME/veilstone", "\"/opt/\\\\$HOME/veilstone\""},
        {"/opt/a`b/veilstone", "\"/opt/a\\\\`b/veilstone\""},
        {"/opt/a\\b/veilstone", "\"/opt/a\\\\\\\\b/veilstone\""},
        {"/opt/tab\there/veilstone", "\"/opt/tab\\there/veilstone\""},
        {"/opt/it's/veilstone", "\"/opt/it's/veilstone\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutostartLoginItem::execValue(c.program), c.exec) << c.program.toStdString();
        EXPECT_EQ(AutostartLoginItem::programFromExec(c.exec), c.program) << c.exec.toStdString();
    }
}

// Only the first argument counts: leading spaces are skipped, a field code such as %U after the
// program is dropped, and \s outside quotes is a space that ends the program at /opt/Veil. Empty
// or unterminated Exec values give an empty program.
TEST(AutostartLoginItemExec, ProgramIsTheFirstArgument) {
    const struct {
        QString exec;
        QString program;
    } cases[] = {
        {"/usr/bin/veilstone --background", "/usr/bin/veilstone"},
        {"  /usr/bin/veilstone", "/usr/bin/veilstone"},
        {"\"/opt/Veil Stone/veilstone\" %U", "/opt/Veil Stone/veilstone"},
        {"/opt/Veil\\sStone", "/opt/Veil"},
        {"", ""},
        {"\"/opt/unterminated", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutostartLoginItem::programFromExec(c.exec), c.program) << c.exec.toStdString();
}

} // namespace
