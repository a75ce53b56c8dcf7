// Saves what an X display shows, cropped to the part that is not the bare
// black root window: `korvello_grab_screen <file.png>` on $DISPLAY; with a
// rectangle, exactly that part of the screen. Used by docs/make_screenshot.sh
// and the window tests under Xvfb.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: %s <file.png> [<x> <y> <width> <height>]\n", argv[0]);
    return 2;
  }
  QGuiApplication application(argc, argv);
  if (argc == 6) {
    // A region of the screen as it is, uncropped.
    const QPixmap region = application.primaryScreen()->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]),
                                                                   std::atoi(argv[4]), std::atoi(argv[5]));
    return region.toImage().save(argv[1]) ? 0 : 1;
  }
  QImage image = application.primaryScreen()->grabWindow(0).toImage();
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) box |= QRect(x, y, 1, 1);
    }
  }
  if (box.isEmpty()) {
    std::fprintf(stderr, "the screen is empty\n");
    return 1;
  }
  return image.copy(box).save(argv[1]) ? 0 : 1;
}
