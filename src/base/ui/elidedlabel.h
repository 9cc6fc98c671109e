#pragma once

#include <QLabel>

namespace kelvora {

// A one-line label that shortens its text with an ellipsis where it is too
// narrow for it, and so never pushes the widgets beside it aside (the
// status line's text next to its permanent fields).
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kelvora
