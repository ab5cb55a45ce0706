// The user-interface font: Inter with its own face for every weight the
// layouts use, where it is installed; the desktop's font otherwise.
#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(Fonts, SystemFontDrawsEveryWeightWithItsOwnFace) {
    if (!QFontDatabase::hasFamily(QStringLiteral("Inter"))) {
        // Without Inter the desktop's font stands in, at the asked size.
        EXPECT_EQ(ui::systemFontFamily(), QGuiApplication::font().family());
        EXPECT_EQ(QFontInfo(ui::systemFont(13)).family(),
                  QFontInfo(QGuiApplication::font()).family());
        GTEST_SKIP() << "Inter is not installed";
    }
    EXPECT_EQ(ui::systemFontFamily(), QStringLiteral("Inter"));
    const struct {
        QFont::Weight weight;
        const char* style;
    } faces[] = {{QFont::Normal, "Regular"},
                 {QFont::Medium, "Medium"},
                 {QFont::DemiBold, "Semi Bold"},
                 {QFont::Bold, "Bold"},
                 {QFont::Black, "Black"}};
    for (const auto& face : faces) {
        const QFontInfo drawn(ui::systemFont(13, face.weight));
        EXPECT_EQ(drawn.family(), QStringLiteral("Inter")) << face.style;
        EXPECT_EQ(drawn.styleName(), QString::fromLatin1(face.style));
        EXPECT_EQ(drawn.weight(), face.weight) << face.style;
    }
    // The monospace stays the desktop's.
    EXPECT_NE(QFontInfo(ui::monospacedFont(13)).family(), QStringLiteral("Inter"));
}

} // namespace
