/*
 * Turns a blue arc over a pale ring: a timer, started on show and stopped on hide, advances an
 * angle and requests a repaint, which draws from it.
 */
#include "busy_spinner.h"

#include <QPainter>
#include <QPen>

namespace {

// 12 degrees every 40 ms makes 30 steps, so a full turn takes 1.2 seconds.
constexpr int STEP_MS = 40;
constexpr int STEP_DEGREES = 12;

}  // namespace

BusySpinner::BusySpinner(QWidget* parent, int side) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(STEP_MS);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + STEP_DEGREES) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal thickness = width() / 10.0;
    // The stroke is centred on the ellipse, so this inset keeps its outer half from being clipped.
    const QRectF ring = QRectF(rect()).adjusted(thickness, thickness, -thickness, -thickness);
    QPen pen(QColor(0xE2, 0xE8, 0xF0), thickness, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawEllipse(ring);
    pen.setColor(QColor(0x25, 0x63, 0xEB));
    painter.setPen(pen);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the arc turns clockwise.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}
