#pragma once
// A network call of a window on a short-lived thread of its own: work runs
// there, done runs afterwards on the window's thread (a queued call). When
// the window is gone by then, done is dropped (the connection goes with the
// window); work must therefore own what it uses (shared pointers), and the
// window aborts it when it closes.
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace tarnhold::ui {

template <class T>
void runInBackground(QObject* window, std::function<T()> work, std::function<void(const T&)> done) {
  auto result = std::make_shared<T>();
  QThread* thread = QThread::create([work, result] { *result = work(); });
  QObject::connect(thread, &QThread::finished, window, [done, result] { done(*result); }, Qt::QueuedConnection);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace tarnhold::ui
