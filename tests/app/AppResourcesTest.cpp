#include "app/AppResources.h"
#include "platform/MainBundle.h"
#include "tests/support/QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kName = QStringLiteral("Veilstone_Veilstone.bundle");

constexpr char kSquareSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
<rect width="40" height="20" fill="#FF6B00"/></svg>)";

void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// A program folder (bin) and an installed data folder (share/veilstone).
struct Layout {
    QTemporaryDir root;
    QString bin() const { return root.filePath(QStringLiteral("bin")); }
    QString share() const { return root.filePath(QStringLiteral("share/veilstone")); }

    platform::MainBundle bundle(bool withResourceFolder) const {
        platform::MainBundle main;
        main.bundlePath = bin();
        if (withResourceFolder)
            main.resourcePath = share();
        main.version = QStringLiteral("1.0.0");
        main.build = QStringLiteral("1");
        return main;
    }
    QString makeBundle(const QString& folder, const QByteArray& marker) const {
        const QString path = folder + '/' + kName;
        writeFile(path + QStringLiteral("/marker.txt"), marker);
        return path;
    }
};

} // namespace

TEST(AppResources, LooksInTheResourceFolderThenBesideTheProgram) {
    Layout layout;
    EXPECT_EQ(AppResources::candidates(layout.bundle(true)),
              (QStringList{layout.share() + '/' + kName, layout.bin() + '/' + kName}));
    EXPECT_EQ(AppResources::candidates(layout.bundle(false)),
              (QStringList{layout.bin() + '/' + kName}));
}

TEST(AppResources, TheFirstCandidateThatOpensWins) {
    Layout layout;
    EXPECT_FALSE(AppResources::locate(layout.bundle(true)));

    // Only beside the program: found even without a resource folder.
    const QString beside = layout.makeBundle(layout.bin(), "beside");
    EXPECT_EQ(AppResources::locate(layout.bundle(false))->path(), beside);
    // A file where the resource folder's bundle should be is skipped.
    writeFile(layout.share() + '/' + kName, "not a folder");
    EXPECT_EQ(AppResources::locate(layout.bundle(true))->path(), beside);
    // A real bundle in the resource folder is preferred.
    QFile::remove(layout.share() + '/' + kName);
    const QString installed = layout.makeBundle(layout.share(), "installed");
    EXPECT_EQ(AppResources::locate(layout.bundle(true))->path(), installed);
}

TEST(AppResources, LooksUpFilesAndPicturesByName) {
    QTemporaryDir dir;
    const QString root = dir.filePath(kName);
    writeFile(root + QStringLiteral("/veilstone-logo.svg"), kSquareSvg);
    QImage png(8, 4, QImage::Format_ARGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(png.save(root + QStringLiteral("/tray-icon-active.png")));
    writeFile(root + QStringLiteral("/veilstone.vsix"), "package");
    writeFile(dir.filePath(QStringLiteral("outside.txt")), "outside");

    const auto bundle = ResourceBundle::open(root);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->filePath(QStringLiteral("veilstone"), QStringLiteral("vsix")),
              root + QStringLiteral("/veilstone.vsix"));
    EXPECT_EQ(bundle->url(QStringLiteral("veilstone-logo"), QStringLiteral("svg")),
              QUrl::fromLocalFile(root + QStringLiteral("/veilstone-logo.svg")));
    EXPECT_FALSE(bundle->url(QStringLiteral("missing"), QStringLiteral("png")).isValid());
    EXPECT_TRUE(bundle->filePath(QStringLiteral("../outside.txt")).isEmpty());

    EXPECT_EQ(bundle->image(QStringLiteral("veilstone-logo")).size(), QSize(40, 20));
    EXPECT_EQ(bundle->image(QStringLiteral("veilstone-logo"), QStringLiteral("svg"), QSize(80, 40))
                  .size(),
              QSize(80, 40));
    EXPECT_EQ(bundle->pixmap(QStringLiteral("tray-icon-active"), QStringLiteral("png")).size(),
              QSize(8, 4));
    EXPECT_FALSE(bundle->icon(QStringLiteral("veilstone-logo")).isNull());
    EXPECT_TRUE(bundle->image(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(bundle->image(QStringLiteral("veilstone"), QStringLiteral("vsix")).isNull());
}

TEST(AppResources, TheBundleIsLoadedOnceAndStaysTheSameObject) {
    Layout layout;
    const QString installed = layout.makeBundle(layout.share(), "installed");
    platform::MainBundle::overrideForTesting(layout.bundle(true));
    const ResourceBundle& first = AppResources::bundle();
    EXPECT_EQ(first.path(), installed);

    // Later changes on disk or to the program's folders are not looked at again.
    layout.makeBundle(layout.bin(), "beside");
    platform::MainBundle::overrideForTesting(layout.bundle(false));
    EXPECT_EQ(&AppResources::bundle(), &first);
    EXPECT_EQ(AppResources::bundle().path(), installed);
    platform::MainBundle::overrideForTesting(std::nullopt);
}

TEST(AppResourcesDeathTest, AMissingBundleStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Layout layout;
    EXPECT_DEATH(
        {
            platform::MainBundle::overrideForTesting(layout.bundle(true));
            AppResources::bundle();
        },
        "could not load app resource bundle: Veilstone_Veilstone\\.bundle");
}
