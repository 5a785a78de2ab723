#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

/// Where a window of outer size outer goes on a screen whose free area is available: at designed
/// where it fits there, else moved the least that makes it fit (to the area's left or top edge where
/// the window is wider or taller than the area).
QPoint placedOnScreen(QPoint designed, QSize outer, const QRect& available);

/// The free area of the screen that holds point, or of the primary screen where none does.
QRect availableAreaAt(QPoint point);

/// Resizes window so that its outer size, frame included, is outer; the frame is known only once the
/// window manager has framed the window, so this runs after the first show.
void fitOuterSize(QWidget* window, QSize outer);

/// Moves box, whose outer size is outer, to the middle of over's outer frame, neither coordinate
/// below 0.
void centreOver(QWidget* box, QSize outer, const QWidget* over);

/// Sizes box to its contents and moves it to the middle of the primary screen's free area.
void centreOnScreen(QWidget* box);
