// An empty Qt window built with the application's flags: the floor for the launch and idle-memory
// figures of the real window. With --text it shows one line of Chinese and English text, so that the
// fonts a real window needs (fontconfig, a CJK face) are in the floor too.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.resize(940, 800);
    if (application.arguments().contains(QStringLiteral("--text"))) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("视频链接 · Video links"), &window));
    }
    window.show();
    return application.exec();
}
