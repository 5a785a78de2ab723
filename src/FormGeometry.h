#pragma once

#include <QSize>

class QWidget;

/// Resizes window so that its outer size, frame included, is outer; the frame is known only once the
/// window manager has framed the window, so this runs after the first show.
void fitOuterSize(QWidget* window, QSize outer);
