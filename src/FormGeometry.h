#pragma once

#include <QSize>

class QWidget;

/// Resizes window so that its outer size, frame included, is outer; the frame is known only once the
/// window manager has framed the window, so this runs after the first show.
void fitOuterSize(QWidget* window, QSize outer);

/// Moves box, whose outer size is outer, to the middle of over's outer frame, neither coordinate
/// below 0.
void centreOver(QWidget* box, QSize outer, const QWidget* over);

/// Sizes box to its contents and moves it to the middle of the primary screen's free area.
void centreOnScreen(QWidget* box);
