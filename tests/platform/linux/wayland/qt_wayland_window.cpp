// A plain Qt window on Wayland whose app id is the desktop-entry id given as the first argument.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

class Window final : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(40, 90, 160)); }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc > 1)
        QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
    Window window;
    window.setTitle(QStringLiteral("Wayland test window"));
    window.resize(320, 200);
    window.show();
    return app.exec();
}
