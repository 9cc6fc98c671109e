#pragma once

#include <QFrame>
#include <QList>

namespace kelvora {

// The row above a day chart: the date at the left, the options button at the
// right, the day's figures centred between them and, while the exposure line
// is shown, the curve selector. When the window is too narrow for one line
// the row wraps instead of cutting anything off: the figures move to a line
// of their own (and on to more lines, a pair at a time, if need be), then the
// selector.
class DayChartHeader : public QFrame
{
    Q_OBJECT
public:
    explicit DayChartHeader(QWidget *parent = nullptr);

    void setDate(QWidget *date);
    void addFigure(QWidget *pair);
    void setSelector(QWidget *selector);
    void setTool(QWidget *tool);

    // Places the children for the current width and sets the height they need.
    void relayout();
    int lineCount() const { return m_lines; }
    // Height the header needs at a width.
    int heightFor(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    struct Placed
    {
        QWidget *widget;
        QRect rect;
    };
    // The arrangement at a width: where each visible child goes, and the height.
    QList<Placed> arrange(int width, int *height, int *lines) const;
    void watch(QWidget *w);

    QWidget *m_date = nullptr;
    QList<QWidget *> m_figures;
    QWidget *m_selector = nullptr;
    QWidget *m_tool = nullptr;
    int m_lines = 1;
    bool m_placing = false;
};

} // namespace kelvora
