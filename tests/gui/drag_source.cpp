// A small window that drags one file when pressed, as a file manager does, so that a test can drop the
// file on the program through the X server's own drag and drop. It says on its standard output when it
// is shown ("shown"), when the drag starts ("dragging") and when a target takes it ("accepted copy"),
// so that the test waits for each rather than for a time.
//
//   drag_source FILE
#include <cstdio>

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(const QString& path)
        : QLabel(path)
        , m_path(path) {}

    static void say(const char* what) {
        std::printf("%s\n", what);
        std::fflush(stdout);
    }

protected:
    void showEvent(QShowEvent*) override { say("shown"); }
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(m_path)});
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action == Qt::CopyAction)
                say("accepted copy");
        });
        say("dragging");
        drag->exec(Qt::CopyAction);
    }

private:
    QString m_path;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    DragSource source(QString::fromLocal8Bit(argv[1]));
    source.setWindowTitle(QStringLiteral("drag source"));
    source.setGeometry(10, 10, 200, 100);
    source.show();
    return QApplication::exec();
}
