// The toolkit's floor for one key press: a window with nothing of its own to
// draw, which on each key refills a 708 x 333 image and asks for a repaint;
// the repaint draws the image. Beside trailplot in bench/trailplot_measure.sh,
// it shows what a press costs in Qt alone.
//
//   qt_floor [LEFT TOP]     (default 192 600, below trailplot's window)
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

namespace {

struct Floor : QWidget {
  QImage image{708, 333, QImage::Format_RGB32};
  int presses = 0;

  Floor(int left, int top) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle("Qt floor");
    image.fill(Qt::white);
    move(left, top);
    resize(image.size());
  }

  void keyPressEvent(QKeyEvent*) override {
    ++presses;
    image.fill(presses % 2 ? qRgb(255, 255, 255) : qRgb(240, 240, 240));
    update();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, image);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int left = argc > 2 ? std::atoi(argv[1]) : 192, top = argc > 2 ? std::atoi(argv[2]) : 600;
  Floor floor(left, top);
  floor.show();
  return QApplication::exec();
}
