// Shared setup for the welcome and how-it-works page tests: a window that
// holds only those two pages, an empty resource bundle and no installed
// applications unless a test adds some.
#pragma once

#include "onboarding/BundleResources.h"
#include "onboarding/OnboardingPages.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/InstalledApplications.h"
#include "platform/fakes/FakeInstalledApplications.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/TestSupport.h"
#include "ui/GradientButtonView.h"
#include "ui/LayerEffect.h"
#include "ui/PlainButton.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class IntroPagesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = bundle.path();
        onboarding::setResourceBundleLocator([path] { return path; });
        platform::InstalledApplications::setShared(&applications);
    }
    void TearDown() override {
        window.reset();
        onboarding::setResourceBundleLocator({});
        platform::InstalledApplications::setShared(nullptr);
    }

    // A window with the welcome page first and the how-it-works page second.
    OnboardingWindow& open() {
        window = std::make_unique<OnboardingWindow>(
            std::array<OnboardingWindow::PageBuilder, OnboardingWindow::totalPages>{
                onboarding::showWelcomePage, onboarding::showHowItWorksPage});
        window->show();
        return *window;
    }

    void forward() {
        window->nextButtonView()->button()->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isSliding(); }));
    }
    void back() {
        window->backButton()->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isSliding(); }));
    }

    template <typename T = QWidget> T* find(const QString& name) const {
        return window->pageContainer()->findChild<T*>(name);
    }

    void writeBundleFile(const QString& name, const QByteArray& contents) {
        QFile file(QDir(bundle.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Blur on the view's layer; 0 when it has no layer.
    static qreal blurOf(const QWidget* view) {
        const auto* effect = qobject_cast<const ui::LayerEffect*>(view->graphicsEffect());
        return effect ? effect->blurRadius() : 0.0;
    }

    static bool settlesAt(QWidget* view, qreal alpha) {
        return testsupport::waitUntil([&] { return ui::alpha(view) == alpha; });
    }

    QTemporaryDir bundle;
    platform::FakeInstalledApplications applications;
    std::unique_ptr<OnboardingWindow> window;
};
