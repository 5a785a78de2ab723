/*
 * Runs work on a new thread while a local event loop, excluding user input, spins until the
 * thread's finished signal quits it; whatever work throws is caught there and rethrown on the
 * caller's thread.
 */
#include "BusyWork.h"

#include "Dialogs.h"

#include <exception>
#include <memory>

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>

void runBusy(QWidget* owner, const QString& label, const std::function<void()>& work) {
    std::exception_ptr failure;
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    const std::unique_ptr<QProgressDialog> box = Dialogs::busyBox(owner, label);
    worker->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop can end before the thread is fully done, so this wait comes before the unique_ptr
    // destroys the QThread.
    worker->wait();
    if (failure)
        std::rethrow_exception(failure);
}
