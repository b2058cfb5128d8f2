// An empty Qt window built with the application's flags: the floor for the launch and idle-memory
// figures of the real window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.resize(940, 800);
    window.show();
    return application.exec();
}
