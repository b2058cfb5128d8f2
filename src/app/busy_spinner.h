#pragma once
// A small turning arc that says "working" where a result will appear. Its timer runs only while the
// spinner is shown, so a hidden one wakes nothing.
#include <QTimer>
#include <QWidget>

class BusySpinner : public QWidget {
    Q_OBJECT
  public:
    explicit BusySpinner(QWidget* parent = nullptr, int side = 44);

    bool spinning() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
};
