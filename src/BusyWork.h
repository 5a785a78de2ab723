#pragma once

#include <functional>

class QString;
class QWidget;

/// Runs work on a thread of its own while the window repaints (taking no input), with owner's busy
/// box saying label if it runs longer than a second; rethrows what work throws.
void runBusy(QWidget* owner, const QString& label, const std::function<void()>& work);
