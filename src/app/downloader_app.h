#pragma once
#include <QMainWindow>

class DownloaderApp : public QMainWindow {
    Q_OBJECT
public:
    explicit DownloaderApp(QWidget* parent = nullptr);
};
