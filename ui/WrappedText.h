// A block of text wrapped at word boundaries to the widget's width and cut
// to a maximum number of lines. Text that does not fit may first be set a
// little smaller (down to a minimum pixel size); what still does not fit
// ends in an ellipsis on the last line. Line breaks in the text are kept.
#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

class WrappedText : public QWidget {
    Q_OBJECT
public:
    WrappedText(const QString& text, QWidget* parent);

    void setMaximumLines(int lines);
    // Smallest pixel size the font may shrink to so the text fits; 0 keeps
    // the font's size.
    void setMinimumPixelSize(int pixelSize);
    void setColor(const QColor& color);
    // Extra space between lines, in points (0: the font's own spacing).
    void setLineSpacing(qreal extra);
    qreal lineSpacing() const { return lineSpacing_; }

    QString text() const { return text_; }
    // The lines as drawn at the current width, and the font they are drawn in.
    QStringList visibleLines() const;
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines at this font; fits is false when text had to be cut.
    QStringList layoutLines(const QFont& font, bool* fits) const;

    QString text_;
    QColor color_ = Qt::white;
    qreal lineSpacing_ = 0.0;
    int maximumLines_ = 0; // 0: no limit
    int minimumPixelSize_ = 0;
};

} // namespace ui
