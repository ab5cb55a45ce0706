// Helpers for the onboarding page tests: readable Qt values in failures,
// moving a window to a page, what a widget draws, and frames measured from
// the parent's bottom-left corner.
#pragma once

#include "onboarding/OnboardingWindow.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"
#include "ui/Frames.h"
#include "ui/GradientLabel.h"
#include "ui/PlainButton.h"
#include "ui/WrappedText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QString>
#include <QWidget>

#include <ostream>

namespace pagetest {

// Leads the window on (or back) to the page and waits out every slide.
inline void goToPage(OnboardingWindow& window, int page) {
    while (window.currentPage() != page) {
        if (window.currentPage() < page)
            window.nextButtonView()->button()->click();
        else
            window.backButton()->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window.isSliding(); }));
    }
}

// The builders of a window that has only the one page at index and empty pages elsewhere.
inline std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages>
onlyPage(int index, OnboardingWindow::PageBuilder builder) {
    std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages> builders;
    builders[size_t(index)] = std::move(builder);
    return builders;
}

// Writes name.svg into folder: a square of one colour.
inline void writeSolidSvg(const QString& folder, const QString& name, const char* fill) {
    QFile file(QDir(folder).filePath(name + ".svg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                          "<rect width='10' height='10' fill='") +
               fill + "'/></svg>");
}

// What the widget and its children draw, on a transparent ground, at one
// pixel per point.
inline QImage drawn(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A bottom-left frame inside a parent of the given height, as Qt places it.
inline QRect frame(qreal x, qreal y, qreal width, qreal height, qreal parentHeight) {
    return ui::frameFromBottomLeftRounded(x, y, width, height, parentHeight);
}

// The widget's rectangle in the coordinates of one of its ancestors.
inline QRect geometryIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Every text on the page fits its frame with the desktop's font: one-line
// labels are not cut at the right, wrapped ones need no more lines than their
// height holds, and none ends in an ellipsis.
inline void expectTextsFit(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->wordWrap())
            EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1)
                << label->text().toStdString();
        else
            EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()),
                      label->width() + 0.5)
                << label->text().toStdString();
    }
    for (ui::GradientLabel* label : page->findChildren<ui::GradientLabel*>())
        EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(label->text()),
                  label->width() + 0.5)
            << label->text().toStdString();
    for (ui::WrappedText* text : page->findChildren<ui::WrappedText*>()) {
        const QStringList lines = text->visibleLines();
        EXPECT_EQ(lines.join(u' '), text->text().simplified()) << text->text().toStdString();
        const qreal lineHeight = QFontMetricsF(text->fittedFont()).lineSpacing();
        EXPECT_LE(lines.size() * lineHeight + (lines.size() - 1) * text->lineSpacing(),
                  text->height() + 1)
            << text->text().toStdString();
    }
}

} // namespace pagetest
